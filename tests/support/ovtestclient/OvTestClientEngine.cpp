#include "OvTestClientEngine.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "OvDsId.h"
#include "OvRootFolder.h"
#include "OvString.h"
#include "OvTestClientRecords.h"
#include "OvWorkspace.h"

using ovtestclient::loadObject;
using ovtestclient::pathOf;
using ovtestclient::saveObject;
using ovtestclient::waitUntil;
using ovtestclient::workingPath;

bool OvTestClientEngine::handle(const std::string& command, std::istream& in)
{
    std::string name, v;
    if (command == "bindworkspace" && (in >> name)) {
        std::cout << bindWorkspace(name) << std::endl;
    } else if (command == "fsworkspace" && (in >> name)) {
        const std::string answer = bindWorkspace(name);
        if (answer == "ok")
            m_workspace = OvPath(pathOf(name));
        std::cout << answer << std::endl;
    } else if (command == "fsroot" && (in >> name >> v)) {
        if (m_workspace.isEmpty()) {
            std::cout << "error no workspace" << std::endl;
            return true;
        }
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          return root.addToWorkspace(OvDsId(m_workspace.getPath()), ovFromOsString(v))
                                                     ? std::string()
                                                     : std::string("error mapped already");
                                      })
                  << std::endl;
    } else if (command == "rootfolder" && (in >> name >> v)) {
        std::string local;
        in >> local;
        std::vector<std::string> excluded;
        for (std::string sub; in >> sub;)
            excluded.push_back(sub);
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          if (!root.addToWorkspace(OvDsId(pathOf(v)), ovFromOsString(local)))
                                              return std::string("error mapped already");
                                          for (const std::string& sub : excluded)
                                              root.setExcluded(ovFromOsString(sub), true);
                                          return std::string();
                                      })
                  << std::endl;
    } else if (command == "rootunmap" && (in >> name >> v)) {
        std::cout << changeRootFolder(name,
                                      [&](OvRootFolder& root) {
                                          return root.removeFromWorkspace(OvDsId(pathOf(v))) ? std::string()
                                                                                             : std::string("error not mapped");
                                      })
                  << std::endl;
    } else if (command == "rootinfo" && (in >> name)) {
        size_t mappings = 0;
        double seconds = 0;
        if (in >> mappings >> seconds)
            printRootFolder(name, mappings, seconds);
        else
            printRootFolder(name, std::numeric_limits<size_t>::max(), 0);
    } else {
        return false;
    }
    return true;
}

std::string OvTestClientEngine::bindWorkspace(const std::string& name)
{
    // The stored workspace keeps what it holds (its root folders, its name);
    // only its binding changes.
    OvWorkspace workspace;
    if (!loadObject(name, workspace)) {
        workspace = OvWorkspace();
        workspace.setPath(OvPath(pathOf(name)));
        workspace.setDn(ovFromOsString(name));
    }
    if (!workspace.bindToThisComputer())
        return "error no identity";
    return saveObject(workspace, OvString()) == "ok " ? "ok" : "error not saved";
}

std::string OvTestClientEngine::changeRootFolder(const std::string& name,
                                                 const std::function<std::string(OvRootFolder&)>& change)
{
    OvRootFolder root;
    if (!loadObject(name, root)) {
        root.setPath(OvPath(pathOf(name)));
        root.setDn(ovFromOsString(name));
    }
    const std::string changed = change(root);
    if (!changed.empty())
        return changed;
    const std::string saved = saveObject(root, OvString());
    return saved == "ok " ? "ok" : saved;
}

void OvTestClientEngine::printRootFolder(const std::string& name, size_t mappings, double seconds)
{
    OvRootFolder root;
    const bool anyMappings = mappings == std::numeric_limits<size_t>::max();
    const bool found = waitUntil(
        seconds,
        [&] { return loadObject(name, root) && (anyMappings || root.getWorkspaceMap().size() == mappings); }, 20);
    if (!found) {
        std::cout << (anyMappings ? "error not found" : "error time-out") << std::endl;
        return;
    }
    // Workspaces by their names under the working path; a portable text's
    // lines joined with '|'.
    const OvString base = workingPath() + L"/";
    const auto shortName = [&](const OvString& id) {
        return ovToOsString(id.compare(0, base.size(), base) == 0 ? id.substr(base.size()) : id);
    };
    std::unique_ptr<OvRootFolder::MappingCursor> cursor = root.createMappingCursor();
    while (cursor->next()) {
        const OvString display = cursor->getDisplayPath();
        std::cout << "map_ws " << shortName(cursor->getWorkspaceId().getPath()) << " "
                  << ovToOsString(cursor->getLocalPath()) << " " << (display.empty() ? "-" : ovToOsString(display))
                  << "\n";
    }
    for (const auto& entry : root.getPortableMap()) {
        std::string text = ovToOsString(entry.second);
        std::replace(text.begin(), text.end(), '\n', '|');
        std::cout << "map_ap " << shortName(entry.first) << " " << text << "\n";
    }
    for (const OvString& excluded : root.getExclusions(false))
        std::cout << "vec_sf " << ovToOsString(excluded) << "\n";
    std::cout << "ok" << std::endl;
}
