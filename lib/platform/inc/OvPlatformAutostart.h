// Starting a program when the user logs in: a desktop entry of the user's
// own in the autostart folder, <configFolder>/autostart (see
// OvPlatformKnownFolders.h), which the desktop session runs at login. Only
// the entry named by the caller is ever written or removed. Paths are UTF-8.
// Failures return false with the thread's last error set. Any thread.
#pragma once

#include <string>

namespace ovplatform {

// Where the entry fileName ("Product.desktop") lies; empty when the user has
// no configuration folder.
std::string autostartEntryPath(const std::string& fileName);

// Writes (or replaces) the entry so that the session runs program, an
// absolute path, followed by arguments, words the caller has already made
// safe for a desktop entry's Exec line ("-startInTray"). The program path is
// quoted and escaped so that blanks, quotes, '$', '%' and backslashes in it
// reach the program's start unchanged. A path holding a control character
// cannot be written that way and is refused (kErrInvalidParameter).
bool writeAutostartEntry(const std::string& fileName, const std::string& name, const std::string& program,
                         const std::string& arguments);

// Removes the entry; true also when there was none.
bool removeAutostartEntry(const std::string& fileName);

// True when the entry exists.
bool autostartEntryExists(const std::string& fileName);

// One argument of an Exec line as the file holds it: in double quotes, with
// '"', '`', '$' and '\' escaped inside them, '%' doubled, and then every
// backslash doubled as the file's string values require.
std::string desktopExecArgument(const std::string& argument);

} // namespace ovplatform
