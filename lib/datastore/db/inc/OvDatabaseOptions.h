// The creation options every database carries. Its creator fills them before
// open (OvDatabaseManager::createDatabase from configuration, or
// applyDefaultOptions and then code); only the Berkeley DB database and its
// environment read them, the memory and SQLite databases ignore them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "OvString.h"

enum OvDatabaseMode : int32_t {
    OV_DB_MODE_DEFAULT = 0,
    OV_DB_MODE_SERVER = 1,
    OV_DB_MODE_CLIENT = 2,
    OV_DB_MODE_MOBILE = 3,
    OV_DB_MODE_TEST = 4,
};

// Ids of the secondary indexes a Berkeley DB database can be given. Those
// configuration can name map from the "index" element's type; the others are
// added by code only. 12 has no index.
enum OvDatabaseIndexId : int32_t {
    OV_DB_INDEX_CHANGEID = 1,
    OV_DB_INDEX_OBJECT_TYPE = 2,
    OV_DB_INDEX_SYNC = 3,
    OV_DB_INDEX_DOWNLOAD = 4,
    OV_DB_INDEX_FS_SINGLE_PARENT = 5,
    OV_DB_INDEX_FS_DN_SINGLE_PARENT = 6,
    OV_DB_INDEX_DSID = 7,
    OV_DB_INDEX_FSID = 8,
    OV_DB_INDEX_SYNC_CHID = 9,
    OV_DB_INDEX_TEMP_MONITORED = 10,
    OV_DB_INDEX_OVER_QUOTA = 11,
    OV_DB_INDEX_RECO_CHID = 13,
};

struct OvDatabaseOptions {
    // Appends the id to the index list and maps it to the file name: a
    // repeated id stands twice in the list, the map keeps the last name.
    void addIndex(int32_t indexId, const OvString& fileName);

    int32_t mode = OV_DB_MODE_DEFAULT;
    bool verify = false;
    std::vector<int32_t> indexIds;
    std::map<int32_t, OvString> indexFiles;
    bool join = false;
    bool enableIndices = true;
    bool logAutoremove = false;
    // txnWriteNoSync, recover and the two checkpoint intervals are always set
    // by the creator; until then they hold what applyDefaultOptions gives.
    bool txnWriteNoSync = true;
    // Tests only: commits stay in the process's log buffer (a large one)
    // until a flush or a checkpoint, so that killing the process loses what
    // a power loss would lose under txnWriteNoSync.
    bool txnNoSync = false;
    bool recover = true;
    bool privateEnv = false;
    bool enableLocks = true;
    bool logInMemory = false;
    // Readers read on snapshots and never wait for a writer; writers keep
    // the page versions those snapshots need (a copy of each page a
    // transaction first dirties). A database that nobody reads while it is
    // written, such as a migration's target, does without both.
    bool snapshotReads = true;
    int64_t cacheSize = 0;
    int64_t pageSize = 0;
    // The page size of index files created at open (0: the backend's
    // default); an existing index file keeps the size it was made with.
    int64_t indexPageSize = 0;
    int32_t logSize = 0;
    int32_t locks = 0;
    // Minutes since the last checkpoint before another is written.
    int32_t checkpointTimeInterval = 1;
    // Kilobytes of log since the last checkpoint before another is written.
    int32_t checkpointSizeInterval = 1;
};
