// The sync engine as the receiver of consolidated local changes: the
// watcher's dispatch calls one of these for every event that reaches the
// engine. Paths are full local paths; the new record is filled from a status
// of the entry made just before the call, the stored record is the local file
// database's record of the path (null when there is none). The caller owns
// all of them. Called on the consolidator's serial task group (the fs task
// manager), and for a folder synced again on the thread that changed the
// exclusions.
#pragma once

#include <memory>

#include "OvString.h"

class OvFsInfo;
class OvXattrSet;

class OvFsWatcherListener {
public:
    virtual ~OvFsWatcherListener() = default;

    virtual void handleAdd(const OvString& path, OvFsInfo& info, OvFsInfo* stored) = 0;
    virtual void handleDelete(const OvString& path, OvFsInfo* stored) = 0;
    // info describes the destination, stored is the source's record.
    virtual void handleMove(const OvString& source, const OvString& destination, OvFsInfo& info,
                            OvFsInfo* stored) = 0;
    virtual void handleEdit(const OvString& path, OvFsInfo& info, OvFsInfo* stored) = 0;
    // The entry's extended attributes changed; the listener takes xattrs.
    virtual void freeXattrs(const OvString& path, OvFsInfo& info, std::unique_ptr<OvXattrSet> xattrs,
                            OvFsInfo* stored) = 0;

    // Changes on the volume were lost (its queue overflowed, a folder could
    // not be watched, a file system went): every root on volumeKey must be
    // scanned again. Called on the volume's monitor lane.
    virtual void rescanVolume(const OvString& volumeKey) = 0;

    // The adds dispatched between these two came together (one consolidated
    // burst, one scanned folder): the listener may make their saves together
    // and has made them when endBurst returns. A change other than an add is
    // dispatched outside such a pair, since its record is looked up before
    // the call. Both on the dispatching thread; pairs may nest.
    virtual void beginBurst() {}
    virtual void endBurst() {}
};
