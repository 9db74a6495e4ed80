#include "OvFsRootPathCheck.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "OvFileNameHandler.h"
#include "OvPlatformDrives.h"
#include "OvPlatformKnownFolders.h"

namespace fs = std::filesystem;

namespace {

std::string quotedRootPath(const std::string& path)
{
    std::string text = "\"";
    for (char c : path) {
        if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text + "\"";
}

// The components after the leading '/'; false when one is empty, "." or "..".
bool splitRootPath(const std::string& path, std::vector<std::string>& components)
{
    size_t start = 1;
    for (;;) {
        const size_t end = path.find('/', start);
        std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        components.push_back(std::move(component));
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The path with the links of its existing part resolved and the part that
// does not exist yet (the roots manager creates it) appended as it is;
// existing is the resolved existing part. False, with the reason, when the
// existing part cannot be resolved (a dangling link, a loop of links, a
// folder that may not be searched): nothing can tell where such a path leads.
bool resolveRootPath(const std::vector<std::string>& components, std::string& resolved, std::string& existing,
                     std::string& error)
{
    fs::path prefix("/");
    size_t present = 0;
    for (; present < components.size(); ++present) {
        const fs::path next = prefix / components[present];
        std::error_code code;
        const fs::file_status status = fs::symlink_status(next, code);
        if (status.type() == fs::file_type::not_found)
            break;
        if (code) {
            error = code.message();
            return false;
        }
        prefix = next;
    }
    std::error_code code;
    fs::path real = fs::canonical(prefix, code);
    if (code) {
        error = code.message();
        return false;
    }
    existing = real.string();
    for (size_t i = present; i < components.size(); ++i)
        real /= components[i];
    resolved = real.string();
    return true;
}

// Why path may not be a root when it is the data directory or lies inside
// it (viaLinks: once its links are resolved); empty otherwise.
std::string dataDirectoryClash(const std::string& path, const std::string& data, bool viaLinks)
{
    if (data.empty())
        return std::string();
    if (path == data)
        return viaLinks ? " leads to the data directory" : " is the data directory";
    const std::string prefix = data == "/" ? data : data + "/";
    if (path.compare(0, prefix.size(), prefix) == 0)
        return (viaLinks ? " leads into the data directory " : " lies in the data directory ") + quotedRootPath(data);
    return std::string();
}

bool isInside(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder == "/" || path[folder.size()] == '/');
}

// Where removable drives are mounted below "/run", which is otherwise the
// system's own.
constexpr const char* kRemovableMedia = "/run/media";

// System folders beside those the platform names, whose contents are the
// system's or its packages', never a user's documents.
constexpr const char* kMoreSystemTrees[] = {"/opt", "/snap"};

// The path as its links lead (a part not there yet kept as named), folded
// as the engine folds paths; the path itself, folded, when it does not
// resolve.
std::string foldedRealPath(const std::string& path)
{
    std::string real = path;
    std::vector<std::string> components;
    std::string resolved, existing, error;
    if (!path.empty() && path[0] == '/' && path != "/" && splitRootPath(path, components) &&
        resolveRootPath(components, resolved, existing, error))
        real = resolved;
    OvString folded = ovFromOsString(real);
    OvFileNameHandler::toUpperCase(folded);
    return ovToOsString(folded);
}

} // namespace

OvFsRootPathCheck::OvFsRootPathCheck(const OvString& dataDirectory)
    : OvFsRootPathCheck(dataDirectory, [](const std::string& path) { return ovplatform::isOnNetworkFileSystem(path); })
{
}

OvFsRootPathCheck::OvFsRootPathCheck(const OvString& dataDirectory, NetworkTest isNetwork)
    : OvFsRootPathCheck(dataDirectory, std::move(isNetwork), ovplatform::homeFolder())
{
}

OvFsRootPathCheck::OvFsRootPathCheck(const OvString& dataDirectory, NetworkTest isNetwork, const std::string& home)
    : m_isNetwork(std::move(isNetwork))
{
    std::error_code code;
    if (!dataDirectory.empty()) {
        const fs::path data = fs::absolute(fs::path(ovToOsString(dataDirectory)), code).lexically_normal();
        // The folder itself, without the trailing '/' a normal form may keep.
        m_dataDirectory = data.has_filename() || data == data.root_path() ? data.string() : data.parent_path().string();
        const fs::path real = fs::canonical(m_dataDirectory, code);
        if (!code)
            m_dataDirectory = real.string();
    }
    // What the system folders are as their links resolve here, so that a
    // link to "/bin" is refused where "/bin" leads to "/usr/bin".
    for (const std::string& path : ovplatform::systemFolders()) {
        m_systemFolders.insert(path);
        const fs::path real = fs::canonical(path, code);
        if (!code)
            m_systemFolders.insert(real.string());
    }
    for (const std::string& folder : m_systemFolders) {
        if (folder != "/")
            m_systemTrees.insert(folder);
    }
    for (const char* folder : kMoreSystemTrees) {
        m_systemTrees.insert(folder);
        const fs::path real = fs::canonical(folder, code);
        if (!code)
            m_systemTrees.insert(real.string());
    }
    if (!home.empty() && home[0] == '/') {
        const fs::path named = fs::path(home).lexically_normal();
        const std::string text = named.has_filename() || named == named.root_path() ? named.string()
                                                                                    : named.parent_path().string();
        if (text != "/") {
            m_homes.insert(text);
            const fs::path real = fs::canonical(text, code);
            if (!code && real != "/")
                m_homes.insert(real.string());
        }
    }
}

OvString OvFsRootPathCheck::check(const OvString& path) const
{
    const std::string text = ovToOsString(path);
    const std::string named = quotedRootPath(text);
    if (text.empty() || text[0] != '/')
        return ovFromOsString(named + " is not an absolute path");
    if (text.find('\0') != std::string::npos)
        return ovFromOsString(named + " holds a NUL character");
    if (ovplatform::isSystemFolderName(text))
        return ovFromOsString(named + " is a system folder");
    std::vector<std::string> components;
    if (!splitRootPath(text, components))
        return ovFromOsString(named + " has an empty, \".\" or \"..\" component");
    if (m_systemFolders.count(text))
        return ovFromOsString(named + " is a system folder");
    std::string clash = dataDirectoryClash(text, m_dataDirectory, false);
    if (!clash.empty())
        return ovFromOsString(named + clash);

    std::string resolved, existing, error;
    if (!resolveRootPath(components, resolved, existing, error))
        return ovFromOsString(named + " cannot be resolved: " + error);
    if (ovplatform::isSystemFolderName(resolved) || m_systemFolders.count(resolved))
        return ovFromOsString(named + " leads to the system folder " + quotedRootPath(resolved));
    clash = dataDirectoryClash(resolved, m_dataDirectory, true);
    if (!clash.empty())
        return ovFromOsString(named + clash);
    if (m_isNetwork && m_isNetwork(existing))
        return ovFromOsString(named + " lies on a network file system");
    return OvString();
}

std::string OvFsRootPathCheck::notChosenHere(const std::string& path) const
{
    for (const std::string& home : m_homes) {
        if (path == home)
            return " is the home folder";
        if (isInside(path, home) && path.size() > home.size() + 1 && path[home.size() + 1] == '.') {
            const size_t end = path.find('/', home.size() + 1);
            return " lies in the hidden folder " + quotedRootPath(path.substr(0, end));
        }
    }
    if (!m_dataDirectory.empty() && isInside(m_dataDirectory, path))
        return " holds the data directory " + quotedRootPath(m_dataDirectory);
    // Wherever the data directory lies: such a root would take in the whole
    // home, its hidden folders with it.
    for (const std::string& home : m_homes) {
        if (isInside(home, path))
            return " holds the home folder " + quotedRootPath(home);
    }
    if (!isInside(path, kRemovableMedia) && path != kRemovableMedia) {
        for (const std::string& system : m_systemTrees) {
            if (isInside(path, system))
                return " lies in the system folder " + quotedRootPath(system);
        }
    }
    return std::string();
}

OvString OvFsRootPathCheck::checkChosenElsewhere(const OvString& path) const
{
    const OvString why = check(path);
    if (!why.empty())
        return why;
    // check has accepted it: an absolute path of names whose existing part
    // resolves.
    const std::string text = ovToOsString(path);
    const std::string named = quotedRootPath(text);
    std::vector<std::string> components;
    std::string resolved, existing, error;
    if (!splitRootPath(text, components) || !resolveRootPath(components, resolved, existing, error))
        return ovFromOsString(named + " cannot be resolved: " + error);
    std::string clash = notChosenHere(text);
    if (clash.empty() && resolved != text) {
        clash = notChosenHere(resolved);
        if (!clash.empty())
            clash = " leads to " + quotedRootPath(resolved) + ", which" + clash;
    }
    if (!clash.empty())
        return ovFromOsString(named + clash + "; it was chosen on another computer");
    return OvString();
}

OvString OvFsRootPathCheck::checkApartFrom(const OvString& path, const std::vector<OvString>& linked) const
{
    std::string text = ovToOsString(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const std::string real = foldedRealPath(text);
    for (const OvString& root : linked) {
        std::string rootText = ovToOsString(root);
        while (rootText.size() > 1 && rootText.back() == '/')
            rootText.pop_back();
        const std::string rootReal = foldedRealPath(rootText);
        std::string clash;
        if (real == rootReal)
            clash = " is";
        else if (isInside(real, rootReal))
            clash = " lies inside";
        else if (isInside(rootReal, real))
            clash = " holds";
        if (!clash.empty())
            return ovFromOsString(quotedRootPath(text) + clash + " the folder " + quotedRootPath(rootText) +
                                  " of a sync root linked here; it was chosen on another computer");
    }
    return OvString();
}

OvString OvFsRootPathCheck::dataDirectoryWithin(const OvString& root) const
{
    if (m_dataDirectory.empty())
        return OvString();
    std::string text = ovToOsString(root);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::vector<std::string> candidates{text};
    std::error_code code;
    const fs::path real = fs::canonical(text, code);
    if (!code && real.string() != text)
        candidates.push_back(real.string());
    // The engine keys a root by its folded path, so root may come folded.
    OvString data = ovFromOsString(m_dataDirectory);
    OvFileNameHandler::toUpperCase(data);
    const std::string foldedData = ovToOsString(data);
    for (const std::string& candidate : candidates) {
        OvString folded = ovFromOsString(candidate);
        OvFileNameHandler::toUpperCase(folded);
        const std::string foldedRoot = ovToOsString(folded);
        if (isInside(foldedData, foldedRoot))
            return ovFromOsString(foldedData.substr(foldedRoot == "/" ? 1 : foldedRoot.size() + 1));
    }
    return OvString();
}
