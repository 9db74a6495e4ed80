// The storage part of the client's datastore start: the client's local
// volume, the file cache manager enabled over its own database in the data
// directory, the client's file group rules on its own volume, and the local
// storage provider of the data directory. Run by the client once its
// configuration is read and before the services start, on the starting
// thread.
#pragma once

#include <cstdint>

#include "OvPath.h"

class OvLocalVolume;

class OvClientFileStart {
public:
    // The start failed: an unknown start mode.
    static constexpr int32_t kStatusBadStartMode = 104;
    // The local volume's and the file cache's databases: Berkeley DB (0) or
    // memory (1).
    static constexpr int32_t kStartModeBerkeleyDb = 0;
    static constexpr int32_t kStartModeMemory = 1;

    // All of it, in this order: cache manager, callbacks, storage. 0, or
    // kStatusBadStartMode (nothing changed), or 4 when the directory cannot
    // hold stored files.
    static int32_t start(const OvPath& dataDirectory, int32_t startMode, OvLocalVolume& volume);

    // The client's local volume mounted at "/", as the desktop program keeps
    // it: "default_db.bdb" in the environment "lvol.db" of the data directory
    // with the store's default options (a commit's log written, not synced
    // to disk; checkpoints flush it), cache 16000000 bytes, page 0x10000,
    // 4000 locks and the client's indexes, or a memory database; the client's
    // file group callbacks on it, and the volume manager serving as a client
    // volume. 0, or kStatusBadStartMode (nothing changed). A volume already
    // mounted at "/" (from a configuration) makes the mount throw.
    static int32_t setupLocalVolume(const OvPath& dataDirectory, int32_t startMode);

    // Enables the cache manager with "default_db.bdb" in the environment
    // "filecache.db" of the data directory (cache 4000000 bytes, page
    // 0x8000), or with a memory database, replacing the one it held.
    static int32_t enableFileCache(const OvPath& dataDirectory, int32_t startMode);
    // The volume's file-group callbacks become exactly the client's: after
    // the merge client pruning, localizing, verification; before it the
    // client filter.
    static void registerFileGroupCallbacks(OvLocalVolume& volume);
    // The local provider with the data directory as its only file-server
    // path; nothing when one already serves it.
    static int32_t registerLocalStorage(const OvPath& dataDirectory);
};
