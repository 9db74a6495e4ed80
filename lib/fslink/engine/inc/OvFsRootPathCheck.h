// Whether the local path a root folder maps to on this computer may become a
// sync root here. The mapping arrives with the account's records and any
// computer of the account can set it, so before the roots manager creates,
// links or removes anything at such a path it asks this check: the path must
// be absolute without empty, "." or ".." components, and neither it nor what
// its links lead to may be a system folder, the data directory or a folder
// inside the data directory, or lie on a network file system. Any thread.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "OvString.h"

class OvFsRootPathCheck {
public:
    // True when the file system holding the existing path (UTF-8) is reached
    // over the network.
    using NetworkTest = std::function<bool(const std::string& path)>;

    // dataDirectory: the engine's data directory. The network test is the
    // platform's unless one is given.
    explicit OvFsRootPathCheck(const OvString& dataDirectory);
    OvFsRootPathCheck(const OvString& dataDirectory, NetworkTest isNetwork);

    // Empty when path may be a root here; otherwise one line that names the
    // path and says why it may not, for the caller to log.
    OvString check(const OvString& path) const;

private:
    std::string m_dataDirectory;
    NetworkTest m_isNetwork;
    // The system folders as named and as their links resolve here ("/bin"
    // is "/usr/bin" on a merged system).
    std::set<std::string> m_systemFolders;
};
