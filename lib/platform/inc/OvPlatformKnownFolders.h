// The user's standard folders (desktop, documents, pictures, ...). The
// locations come from the user-dirs file, $XDG_CONFIG_HOME/user-dirs.dirs
// ($HOME/.config/user-dirs.dirs when the variable is unset or not absolute),
// read again on every call so that a folder the user moved is seen at its new
// place. Paths are UTF-8, absolute, without a trailing '/'. Any thread.
#pragma once

#include <string>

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

// Where the folder is, or empty when it has none: its entry is missing,
// malformed (such lines are skipped), or names the home folder itself, which
// is how the user turns a standard folder off.
std::string knownFolderPath(KnownFolder folder);

} // namespace ovplatform
