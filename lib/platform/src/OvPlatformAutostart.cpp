/*
 * Keeps desktop entries in the autostart folder below the user's configuration folder, where a
 * desktop session finds what to start at login. Writing, removing and looking up share one path
 * builder, so they agree on the file for a given name. Writing and removing leave their outcome in
 * the last error, on success too, while the lookup just answers yes or no.
 */
#include "OvPlatformAutostart.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "OvPlatformError.h"
#include "OvPlatformKnownFolders.h"

namespace ovplatform {
namespace {

bool autostartFail(uint32_t code)
{
    setLastError(code);
    return false;
}

// A line break inside a value would end its line and start another key in the entry. The unsigned
// comparison lets bytes from 0x80 up, as in UTF-8 names, pass.
bool hasControlCharacter(const std::string& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

std::string autostartEntryPath(const std::string& fileName)
{
    const std::string config = configFolder();
    if (config.empty())
        return std::string();
    return config + "/autostart/" + fileName;
}

// For a$b the first pass gives "a\$b" and the second "a\\$b", quotes included; a single backslash
// ends as four. A percent sign is doubled because Exec reads a lone one as the start of a field
// code.
std::string desktopExecArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The Exec value is a string value too, whose own escapes are undone
    // before the quoting is read.
    std::string text;
    for (char c : quoted) {
        if (c == '\\')
            text += '\\';
        text += c;
    }
    return text;
}

bool writeAutostartEntry(const std::string& fileName, const std::string& name, const std::string& program,
                         const std::string& arguments)
{
    if (program.empty() || program[0] != '/' || hasControlCharacter(program) || hasControlCharacter(name)
        || hasControlCharacter(arguments) || fileName.empty() || fileName.find('/') != std::string::npos)
        return autostartFail(kErrInvalidParameter);
    const std::string path = autostartEntryPath(fileName);
    if (path.empty())
        return autostartFail(kErrFileNotFound);
    std::error_code code;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), code);
    if (code)
        return autostartFail(errnoToError(code.value()));
    std::string exec = desktopExecArgument(program);
    // The arguments go in as given, so the caller must have quoted them already.
    if (!arguments.empty())
        exec += " " + arguments;
    // Written beside the entry and renamed over it, so that a session that
    // starts meanwhile reads the old entry or the new one, never half of one.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "[Desktop Entry]\n"
               "Type=Application\n"
               "Name="
            << name << "\nExec=" << exec << "\nTerminal=false\n";
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return autostartFail(errnoToError(errno ? errno : EIO));
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since removing the temporary file may change errno.
        const int error = errno;
        std::remove(temporary.c_str());
        return autostartFail(errnoToError(error));
    }
    setLastError(kErrSuccess);
    return true;
}

bool removeAutostartEntry(const std::string& fileName)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos)
        return autostartFail(kErrInvalidParameter);
    const std::string path = autostartEntryPath(fileName);
    if (path.empty())
        return autostartFail(kErrFileNotFound);
    // An entry that is already absent counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return autostartFail(errnoToError(errno));
    setLastError(kErrSuccess);
    return true;
}

bool autostartEntryExists(const std::string& fileName)
{
    const std::string path = autostartEntryPath(fileName);
    return !path.empty() && fileName.find('/') == std::string::npos && ::access(path.c_str(), F_OK) == 0;
}

} // namespace ovplatform
