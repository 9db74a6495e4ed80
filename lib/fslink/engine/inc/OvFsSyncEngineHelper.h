// Forgets the local file database's records of a path and everything below
// it, deciding per record what becomes of its datastore object, and publishes
// the progress as OvFsSyncStatusEvent for the application. Sync roots nested
// below the path are spared: they keep syncing on their own. Called on the
// engine's "fs" thread.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvDsId;
class OvFileGroup;
class OvFsDb;
class OvFsDownloadHandler;
class OvFsInfo;
class OvFsRootFolderMap;
class OvFsSyncDsUtil;
class OvLogger;

class OvFsSyncEngineHelper {
public:
    // What happens to the datastore object of each removed record.
    enum RemovalType : int32_t {
        // A root stops syncing: as kLocalDelete.
        kRootStopped = 0,
        // Groups with a version on the server are detached from this
        // computer, other groups removed; folders and others left alone.
        // Every value but 2, 3 and 4 acts so.
        kLocalDelete = 1,
        // Objects removed (failures logged); the path's own record only
        // leaves the local file database.
        kRemoveBelowPath = 2,
        // As kRemoveBelowPath, the path's own object removed too.
        kRemoveAll = 3,
        // As kRemoveAll, failed removals not logged.
        kRemoveAllQuietly = 4,
    };

    // All not owned. downloads may be null: no download is cancelled then.
    OvFsSyncEngineHelper(OvFsSyncDsUtil& util, OvFsDb& db, OvFsRootFolderMap& roots, OvFsDownloadHandler* downloads);
    OvFsSyncEngineHelper(const OvFsSyncEngineHelper&) = delete;
    OvFsSyncEngineHelper& operator=(const OvFsSyncEngineHelper&) = delete;

    // Removes the records of path and its descendants. Always ends with a
    // status event of 0, so a waiting listener learns that the removal is
    // over; root names the removal in that event when the path has no
    // record. False when the path's record could not be read.
    bool removeFiles(const OvString& path, const OvDsId& root, int32_t type);

    static OvLogger* s_plog;

private:
    void removeFsInfo(const OvFsInfo& record, int32_t type);
    // Whether the group holds a version made on another computer whose
    // bytes the server has not stored yet.
    bool holdsOthersUnstoredVersion(const OvFileGroup& group, const OvDsId& id);
    void removeFromDatastore(const OvFsInfo& record, int32_t type);
    void removeFromFsDb(const OvFsInfo& record);
    static void publishStatus(const OvString& path, const OvDsId& root, int32_t status);

    OvFsSyncDsUtil& m_util;
    OvFsDb& m_db;
    OvFsRootFolderMap& m_roots;
    OvFsDownloadHandler* m_downloads;
};
