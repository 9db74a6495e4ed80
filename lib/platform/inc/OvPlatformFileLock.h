// Whether another process holds a byte-range lock on a file that a write
// would conflict with. Linux has no sharing modes: an application that wants
// a file to itself takes a write lock on it (fcntl or open-file-description
// locks), so that is what "in use elsewhere" means here. The probe asks
// with F_OFD_GETLK for a write lock over the whole file and takes none.
// Paths are UTF-8. Any thread.
#pragma once

#include <string>

namespace ovplatform {

enum class FileLockProbe {
    kFree,        // no conflicting lock, or not a regular file (a folder, a link)
    kLocked,      // another holder's lock conflicts with writing the whole file
    kUnreadable,  // the entry cannot be examined; the last error says why
};

// A symbolic link is judged as the link (never its target): nothing locks a
// link itself, so it is free. A folder is free when it can be opened.
FileLockProbe probeFileLock(const std::string& path);

} // namespace ovplatform
