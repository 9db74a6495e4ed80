// The stored record of one file: its versions ("global_map": the versions
// the service knows, "local_map": versions made here and not yet merged),
// the quota and temporary-monitoring flags (each with its own field index)
// and the per-entry download requests read by the download index. The file
// records layer builds the rest of it. One owner thread.
#pragma once

#include <map>
#include <memory>

#include "OvDatastoreObject.h"
#include "OvFileInfo.h"
#include "OvPath.h"
#include "OvString.h"

class OvTestOp;

class OvFileGroup : public OvDatastoreObject {
public:
    using VersionMap = std::map<OvString, OvFileInfo>;

    // Where nextFileInfo stands: the global map first, then the local one.
    struct Iterator {
        bool inLocal = false;
        bool started = false;
        OvString lastKey;
    };

    OvFileGroup();

    // The datastore-object fields, then "over_quota" and "mon_tmp"
    // (defaulted false), then the two version maps.
    void exchange(OvExchangeContext& context) override;

    bool isOverQuota() const { return m_overQuota; }
    void setOverQuota(bool overQuota) { m_overQuota = overQuota; }
    bool isTempMonitored() const { return m_tempMonitored; }
    void setTempMonitored(bool monitored) { m_tempMonitored = monitored; }

    VersionMap& getGlobalMap() { return m_globalMap; }
    const VersionMap& getGlobalMap() const { return m_globalMap; }
    VersionMap& getLocalMap() { return m_localMap; }
    const VersionMap& getLocalMap() const { return m_localMap; }

    // The version in the local map, else in the global map, else null.
    OvFileInfo* getFileInfo(const OvString& fileKey);
    // Steps over the global map's versions, then the local map's. False when
    // none is left.
    bool nextFileInfo(Iterator& it, OvFileInfo*& info, bool& fromGlobal, OvString& fileKey);

    // Calls f(fileKey, version) for every version, global map first.
    template <class F>
    void forEachFileInfo(F f)
    {
        Iterator it;
        OvFileInfo* info = nullptr;
        bool fromGlobal = false;
        OvString fileKey;
        while (nextFileInfo(it, info, fromGlobal, fileKey))
            if (!f(fileKey, *info))
                return;
    }

    // The path of one version, which keys every upload, retry, download and
    // status map: the group path with the file key as its last component.
    static OvString makeFileInfoPath(const OvPath& groupPath, const OvString& fileKey);
    // The inverse; false when the path has no component to split off.
    static bool splitFileInfoPath(const OvString& path, OvPath& groupPath, OvString& fileKey);

    // Selects groups with a version to upload (a local copy the server lacks,
    // not copied from another record), or to download (requested, on the
    // server, not held here).
    static std::unique_ptr<OvTestOp> createNeedsUploadTest();
    static std::unique_ptr<OvTestOp> createNeedsDownloadTest();

    // Sets the download flags of the "global_map" entry named key in a file
    // group's record, creating the map and the entry when needed.
    static void setEntryDownloadFlags(OvRecord& record, const OvString& key, bool downloadRequested,
                                      bool resumableRequested);

private:
    bool m_overQuota;
    bool m_tempMonitored;
    VersionMap m_globalMap;
    VersionMap m_localMap;
};
