// The user's standard folders (desktop, documents, pictures, ...). The
// locations come from the user-dirs file, $XDG_CONFIG_HOME/user-dirs.dirs
// ($HOME/.config/user-dirs.dirs when the variable is unset or not absolute),
// read again on every call so that a folder the user moved is seen at its new
// place. Paths are UTF-8, absolute, without a trailing '/'. Any thread.
#pragma once

#include <string>
#include <vector>

namespace ovplatform {

enum class KnownFolder {
    kDesktop,
    kDocuments,
    kDownload,
    kMusic,
    kPictures,
    kPublicShare,
    kTemplates,
    kVideos,
};

// The user's home folder: $HOME when it is set and absolute, else the home
// folder of the password database; empty when neither gives one.
std::string homeFolder();

// The user's configuration folder: $XDG_CONFIG_HOME when it is set and
// absolute, else $HOME/.config; empty when there is no home folder either.
std::string configFolder();

// Where the folder is, or empty when it has none: its entry is missing,
// malformed (such lines are skipped), or names the home folder itself, which
// is how the user turns a standard folder off.
std::string knownFolderPath(KnownFolder folder);

// True for "/" and for the system's own top-level folders by name, whether
// they exist here or not: "/bin", "/boot", "/dev", "/etc", "/proc", "/run",
// "/sbin", "/sys", "/usr", "/var" and any top-level "lib..." folder (lib32,
// lib64, libx32 and the like). No user data belongs there, so neither the
// engine nor the user interface lets one become a synced folder.
bool isSystemFolderName(const std::string& path);

// The system folders of this machine: "/" first, then the named ones above,
// then the "lib..." folders that exist at the top level, each once.
std::vector<std::string> systemFolders();

} // namespace ovplatform
