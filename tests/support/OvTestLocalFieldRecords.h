// Records of each type whose exchange writes fields as this computer's own,
// with every such top-level field set to something other than its default,
// as this computer writes them (flags as the exchange gives them). Shared by
// the local-field tests and by ovtestclient, which saves them as a peer that
// marks nothing local would. Header-only: ovtestclient links no test support.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "OvFileGroup.h"
#include "OvFileRemovalRequest.h"
#include "OvFolder.h"
#include "OvImg.h"
#include "OvPath.h"
#include "OvPhoto.h"
#include "OvRecord.h"
#include "OvRootFolder.h"
#include "OvWorkspace.h"

struct OvTestLocalFieldRecord {
    // The wire type name.
    const char* type;
    // The record at path, display name dn.
    std::function<OvRecord(const OvPath& path, const OvString& dn)> make;
};

namespace ovtestlocalfields {

template <class T>
OvRecord recordOf(T& object, const OvPath& path, const OvString& dn)
{
    object.setPath(path);
    object.setDn(dn);
    return object.getRecord();
}

// The group's own local fields that need no version behind them.
inline void fillFileGroup(OvFileGroup& group)
{
    group.setLocalReplica(true);
    group.setTempMonitored(true);
    group.setCanDiffSync(true);
    group.setLfn(L"peer_local_name");
}

} // namespace ovtestlocalfields

// One entry per record type the local-field table names (file versions are
// sub-records, set through their groups elsewhere), and the types derived
// from one that a peer saves on its own.
inline const std::vector<OvTestLocalFieldRecord>& ovTestLocalFieldRecords()
{
    using namespace ovtestlocalfields;
    static const std::vector<OvTestLocalFieldRecord> records = {
        {"OvWorkspace",
         [](const OvPath& path, const OvString& dn) {
             OvWorkspace workspace;
             workspace.setLocal(true);
             return recordOf(workspace, path, dn);
         }},
        {"OvFolder",
         [](const OvPath& path, const OvString& dn) {
             OvFolder folder;
             folder.setLfn(L"peer_local_name");
             return recordOf(folder, path, dn);
         }},
        {"OvRootFolder",
         [](const OvPath& path, const OvString& dn) {
             OvRootFolder root;
             root.setLfn(L"peer_local_name");
             // Its mapping as the peer's own choice: "map_here".
             root.addToWorkspace(OvDsId(OvPath(L"/ov/1/ws_peer")), L"/peer/chosen");
             return recordOf(root, path, dn);
         }},
        {"OvFileGroup",
         [](const OvPath& path, const OvString& dn) {
             OvFileGroup group;
             fillFileGroup(group);
             return recordOf(group, path, dn);
         }},
        {"OvImg",
         [](const OvPath& path, const OvString& dn) {
             OvImg image;
             fillFileGroup(image);
             image.setLocalEditHash(L"peer_edit_hash");
             return recordOf(image, path, dn);
         }},
        {"OvPhoto",
         [](const OvPath& path, const OvString& dn) {
             OvPhoto photo;
             fillFileGroup(photo);
             photo.setLocalEditHash(L"peer_edit_hash");
             return recordOf(photo, path, dn);
         }},
        {"OvFileRemovalRequest",
         [](const OvPath& path, const OvString& dn) {
             OvFileRemovalRequest request;
             request.setStorageKey(L"file:///etc/passwd");
             request.setGroupDsId(OvDsId(OvPath(L"/ov/1/peer_group")));
             request.setFileInfoKey(L"!1_1");
             return recordOf(request, path, dn);
         }},
    };
    return records;
}

// The entry of that type; null when there is none.
inline const OvTestLocalFieldRecord* ovTestLocalFieldRecord(const std::string& type)
{
    for (const OvTestLocalFieldRecord& entry : ovTestLocalFieldRecords())
        if (type == entry.type)
            return &entry;
    return nullptr;
}
