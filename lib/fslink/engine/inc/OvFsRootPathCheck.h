// Whether the local path a root folder maps to on this computer may become a
// sync root here. The mapping arrives with the account's records and any
// computer of the account can set it, so before the roots manager creates,
// links or removes anything at such a path it asks this check: the path must
// be absolute without empty, "." or ".." components, and neither it nor what
// its links lead to may be a system folder, the data directory or a folder
// inside the data directory, or lie on a network file system. A mapping that
// this computer did not make itself passes a stricter test (chosenElsewhere).
// Any thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "OvString.h"

class OvFsRootPathCheck {
public:
    // True when the file system holding the existing path (UTF-8) is reached
    // over the network.
    using NetworkTest = std::function<bool(const std::string& path)>;

    // dataDirectory: the engine's data directory. The network test is the
    // platform's unless one is given.
    // home: the user's home folder (UTF-8), the platform's unless given.
    explicit OvFsRootPathCheck(const OvString& dataDirectory);
    OvFsRootPathCheck(const OvString& dataDirectory, NetworkTest isNetwork);
    OvFsRootPathCheck(const OvString& dataDirectory, NetworkTest isNetwork, const std::string& home);

    // Empty when path may be a root here; otherwise one line that names the
    // path and says why it may not, for the caller to log.
    OvString check(const OvString& path) const;

    // As check, for a mapping that arrived from another computer: it is
    // linked only where the user could have chosen it here. Also refused,
    // as named and as its links lead: the home folder itself, a folder that
    // holds it, a hidden folder of the home and anything in one, a folder
    // that holds the data directory, and anything in a system folder ("/bin", "/boot", "/dev",
    // "/etc", "/lib...", "/opt", "/proc", "/run" but for the removable media
    // mounted under "/run/media", "/sbin", "/snap", "/sys", "/usr", "/var").
    OvString checkChosenElsewhere(const OvString& path) const;

    // For a mapping that arrived from another computer, beside the folders
    // linked here for other roots (spelt as on disk): why path may not be
    // linked when, as its links lead, it is one of them, lies inside one or
    // holds one (each followed through its links too, compared as the
    // engine folds paths); empty otherwise. Its files would be synced into
    // the other computer's root as well as the one linked here.
    OvString checkApartFrom(const OvString& path, const std::vector<OvString>& linked) const;

    // The data directory relative to root (folded the way the engine folds
    // paths) when it lies strictly inside root, as named or as its links
    // lead; empty otherwise. A root that holds the data directory leaves it
    // out: the engine's own databases are never synced.
    OvString dataDirectoryWithin(const OvString& root) const;

private:
    // Why the existing absolute path (no trailing '/') could not have been
    // chosen here; empty when it could.
    std::string notChosenHere(const std::string& path) const;

    std::string m_dataDirectory;
    // The home folder as named and as its links resolve.
    std::set<std::string> m_homes;
    // Top-level folders nothing below which a user keeps data to sync.
    std::set<std::string> m_systemTrees;
    NetworkTest m_isNetwork;
    // The system folders as named and as their links resolve here ("/bin"
    // is "/usr/bin" on a merged system).
    std::set<std::string> m_systemFolders;
};
