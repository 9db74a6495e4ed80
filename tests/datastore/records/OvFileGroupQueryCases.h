// File group records for the query test table: each case a group (clean,
// deleted, over quota) with versions, and whether each of the four file
// group query tests selects it. Shared by the plain and the indexed runs.
#pragma once

#include <string>
#include <vector>

#include "OvFileGroup.h"
#include "OvRecord.h"

// Describes versions by a few properties, turns each case into a saved group record and lists
// which of the four queries should select it. A version starts with everything off and no cache or
// source, so a case names only what it depends on. The table builds its versions by copying one
// and changing a single property, which shows the property that flips a result.
struct GroupQueryVersion {
    bool inLocalMap = false;
    bool onServer = false;
    bool localCopy = false;
    bool downloadRequested = false;
    const wchar_t* cache = OvFileInfo::kCacheNone;
    const wchar_t* source = L"";
};

// fs is what the case names call clean. The last four fields are the expected answers, in the
// order upload, download, cached, pending upload.
struct GroupQueryCase {
    const char* name;
    bool fs;
    bool deleted;
    bool overQuota;
    std::vector<GroupQueryVersion> versions;
    bool upload, download, cached, pendingUpload;
};

// A run that needs several groups side by side can give each its own path.
inline OvRecord groupQueryRecord(const GroupQueryCase& c, const OvString& path = L"/ov/7/g")
{
    OvFileGroup group;
    group.setPath(OvDsId(path));
    group.setFs(c.fs);
    group.setDeleted(c.deleted);
    group.setOverQuota(c.overQuota);
    int n = 0;
    for (const GroupQueryVersion& v : c.versions) {
        OvFileInfo info;
        info.setPresentOnServer(v.onServer);
        info.setHaveLocalCopy(v.localCopy);
        info.setDownloadRequested(v.downloadRequested);
        info.setCacheName(v.cache);
        info.setSourceDsId(OvPath(v.source));
        // Numbers run over both maps together, so no key occurs twice in a group wherever its
        // versions are put.
        const OvString key = L"!1_" + std::to_wstring(++n);
        (v.inLocalMap ? group.getLocalMap() : group.getGlobalMap()).emplace(key, info);
    }
    OvRecord record;
    group.save(record);
    return record;
}

inline const std::vector<GroupQueryCase>& groupQueryCases()
{
    // Held here and not on the server, which is what the upload query looks for in a group that is
    // clean or deleted and not over quota.
    GroupQueryVersion upload;
    upload.localCopy = true;
    GroupQueryVersion download;
    download.onServer = true;
    download.downloadRequested = true;
    // Differs from the one above only by the local copy, and that alone ends the need to download.
    GroupQueryVersion downloadHere = download;
    downloadHere.localCopy = true;
    GroupQueryVersion copied = upload;
    copied.source = L"/ov/7/src";
    // The upload query passes over the local map, while the two cache queries look in both maps.
    GroupQueryVersion localUpload = upload;
    localUpload.inLocalMap = true;
    GroupQueryVersion cached = upload;
    cached.cache = L"small_file";
    GroupQueryVersion cachedLocal = cached;
    cachedLocal.inLocalMap = true;
    // A cache name is not enough for the cached query: this version is neither held here nor
    // requested.
    GroupQueryVersion cacheNamedOnly;
    cacheNamedOnly.cache = L"small_file";
    GroupQueryVersion pending = upload;
    pending.cache = OvFileInfo::kCachePendingUpload;
    // Once the server has the version, the group leaves the upload query and enters the pending
    // one. The cached query selects it before and after.
    GroupQueryVersion pendingDone = pending;
    pendingDone.onServer = true;
    GroupQueryVersion pendingDoneLocal = pendingDone;
    pendingDoneLocal.inLocalMap = true;

    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<GroupQueryCase> cases = {
        {"not clean, not deleted", false, false, false, {upload, download}, false, false, false, false},
        {"clean, to upload", true, false, false, {upload}, true, false, false, false},
        {"deleted with a local unuploaded version", false, true, false, {upload}, true, false, false, false},
        {"over quota", true, false, true, {upload}, false, false, false, false},
        {"copied from another group", true, false, false, {copied}, false, false, false, false},
        {"only in the local map", true, false, false, {localUpload}, false, false, false, false},
        {"requested, have_local_copy absent", true, false, false, {download}, false, true, false, false},
        {"requested, already here", true, false, false, {downloadHere}, false, false, false, false},
        {"Cache None", true, false, false, {upload}, true, false, false, false},
        {"cached in the global map", false, false, false, {cached}, false, false, true, false},
        {"cached in the local map", false, false, false, {cachedLocal}, false, false, true, false},
        {"cache named, nothing held or asked", false, false, false, {cacheNamedOnly}, false, false, false, false},
        {"pending upload before the server has it", true, false, false, {pending}, true, false, true, false},
        {"pending upload after the server has it", true, false, false, {pendingDone}, false, false, true, true},
        {"pending upload done, local map", false, false, false, {pendingDoneLocal}, false, false, true, true},
        {"no versions", true, false, false, {}, false, false, false, false},
    };
    return cases;
}
