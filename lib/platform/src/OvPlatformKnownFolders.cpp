/*
 * Resolves the user's home, configuration and well-known folders from the environment, the
 * password database and the user-dirs.dirs file, and recognises top-level system folders. A
 * known-folder lookup first finds the home and configuration folders, then scans the file line by
 * line for the folder's key. The lookups report failure as an empty string, so callers must test
 * for that before building on the result. Nothing is cached: each call reads the environment, and
 * where needed the disk, afresh.
 */
#include "OvPlatformKnownFolders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>

#include <pwd.h>
#include <unistd.h>

namespace ovplatform {
namespace {

const char* const kNamedSystemFolders[] = {"/bin", "/boot", "/dev", "/etc", "/proc", "/run",
                                           "/sbin", "/sys", "/usr", "/var"};

const char* knownFolderKey(KnownFolder folder)
{
    switch (folder) {
    case KnownFolder::kDesktop: return "XDG_DESKTOP_DIR";
    case KnownFolder::kDocuments: return "XDG_DOCUMENTS_DIR";
    case KnownFolder::kDownload: return "XDG_DOWNLOAD_DIR";
    case KnownFolder::kMusic: return "XDG_MUSIC_DIR";
    case KnownFolder::kPictures: return "XDG_PICTURES_DIR";
    case KnownFolder::kPublicShare: return "XDG_PUBLICSHARE_DIR";
    case KnownFolder::kTemplates: return "XDG_TEMPLATES_DIR";
    case KnownFolder::kVideos: return "XDG_VIDEOS_DIR";
    }
    return "";
}

// The size check keeps the root intact: "/home/u//" becomes "/home/u", while "//" stops at "/".
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The value of a line KEY="$HOME/rest" or KEY="/absolute", the only forms the
// file takes; a backslash escapes the next character. False for anything else.
bool userDirsValue(const std::string& line, const std::string& key, const std::string& home, std::string& out)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0)
        return false;
    at += key.size();
    // The '=' must follow the key directly, so a longer key that merely starts with this one is
    // refused. The increment sits between two bounds checks, so a line ending at '=' is never read
    // past its end.
    if (at >= line.size() || line[at] != '=' || ++at >= line.size() || line[at] != '"')
        return false;
    ++at;
    std::string value;
    bool closed = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '\\') {
            if (++at >= line.size())
                return false;
            value += line[at];
        } else if (c == '"') {
            closed = true;
            ++at;
            break;
        } else {
            value += c;
        }
    }
    // Only blanks may follow the closing quote; even a trailing shell comment makes the line
    // invalid.
    if (!closed || line.find_first_not_of(" \t", at) != std::string::npos)
        return false;
    static const std::string kHomePrefix = "$HOME";
    // $HOME counts only as a whole path component. With home "/home/u", "$HOME/Music/" gives
    // "/home/u/Music", but "$HOMEX/Music" falls through to the next branch and is refused as not
    // absolute.
    if (value.compare(0, kHomePrefix.size(), kHomePrefix) == 0
        && (value.size() == kHomePrefix.size() || value[kHomePrefix.size()] == '/')) {
        if (home.empty())
            return false;
        value = home + value.substr(kHomePrefix.size());
    } else if (value.empty() || value[0] != '/') {
        return false;
    }
    out = withoutTrailingSlashes(value);
    return true;
}

} // namespace

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return withoutTrailingSlashes(home);
    // The strings in entry point into this buffer, so the result is copied out before it goes
    // away.
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null found tells that case
    // apart.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return withoutTrailingSlashes(found->pw_dir);
    return std::string();
}

std::string configFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as if the variable were unset.
    if (config && config[0] == '/')
        return withoutTrailingSlashes(config);
    const std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return home + "/.config";
}

std::string knownFolderPath(KnownFolder folder)
{
    const std::string home = homeFolder();
    const std::string config = configFolder();
    if (config.empty())
        return std::string();
    const std::string file = config + "/user-dirs.dirs";
    // A file that cannot be opened ends the loop at once, leaving path empty.
    std::ifstream in(file);
    const std::string key = knownFolderKey(folder);
    std::string line;
    std::string path;
    // The last valid line for the key counts, as it would in the shell that
    // the file is written for.
    while (std::getline(in, line)) {
        std::string value;
        if (userDirsValue(line, key, home, value))
            path = value;
    }
    // By the xdg-user-dirs convention, an entry pointing at the home folder itself means that the
    // folder is disabled.
    if (path == home)
        return std::string();
    return path;
}

bool isSystemFolderName(const std::string& path)
{
    if (path == "/")
        return true;
    // Only direct children of the root pass: "/usr" goes on, "/usr/bin" and "/usr/" do not.
    if (path.size() < 2 || path[0] != '/' || path.find('/', 1) != std::string::npos)
        return false;
    // Matches by prefix, so "/lib", "/lib64" and "/lib32" all count; systemFolders() uses the same
    // prefix, and the two must change together.
    if (path.compare(1, 3, "lib") == 0)
        return true;
    for (const char* folder : kNamedSystemFolders) {
        if (path == folder)
            return true;
    }
    return false;
}

std::vector<std::string> systemFolders()
{
    std::vector<std::string> folders{"/"};
    folders.insert(folders.end(), std::begin(kNamedSystemFolders), std::end(kNamedSystemFolders));
    std::vector<std::string> libs;
    if (DIR* dir = ::opendir("/")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "lib", 3) == 0)
                libs.push_back(std::string("/") + entry->d_name);
        }
        ::closedir(dir);
    }
    // readdir gives no fixed order, so sorting keeps the result stable between calls.
    std::sort(libs.begin(), libs.end());
    folders.insert(folders.end(), libs.begin(), libs.end());
    return folders;
}

} // namespace ovplatform
