// What the engine's parts ask of one another. The query manager, the retry
// manager and the roots manager are built before the sync engine, the roots
// manager and the download listener they hand work to, so each takes the
// other side as one of these small interfaces at construction. All of them
// are called on the engine's single "fs" thread.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "OvFsScanCanceller.h"
#include "OvString.h"

class OvDatastoreObject;
class OvDsId;
class OvFileReference;
class OvFolder;
class OvFsInfo;
class OvQueryListener;
class OvQuerySession;
class OvRootFolder;

// The datastore side of the sync engine: changes of the account that are to
// reach the disk.
class OvFsDsChangeHandler {
public:
    virtual ~OvFsDsChangeHandler() = default;

    // A changed object of the workspace (or one that left it); the object
    // passes to the engine.
    virtual void handleDsUpdate(std::unique_ptr<OvDatastoreObject> object) = 0;
    // An update that is the echo of the engine's own latest save of the
    // object: it tells the engine nothing new, and the disk may have moved
    // on since that save (a local change not handled yet).
    // By default an echo is handled as any update.
    virtual void handleDsEcho(std::unique_ptr<OvDatastoreObject> object);
    // An object removed from the datastore; the object passes to the engine.
    virtual void handleDsRemove(std::unique_ptr<OvDatastoreObject> object) = 0;
    // Remove the local entry of a record whose object is gone.
    virtual void removeLocalEntry(const OvFsInfo& record) = 0;
};

// The roots manager, as the query listeners reach it.
class OvFsRootUpdateHandler {
public:
    virtual ~OvFsRootUpdateHandler() = default;

    // A root folder record arrived or changed; the record passes on.
    virtual void handleRootUpdate(std::unique_ptr<OvRootFolder> root) = 0;
    // A root folder record was removed from the datastore; the record
    // passes on.
    virtual void handleRootRemove(std::unique_ptr<OvRootFolder> root) = 0;
    // The user's bucket finished its first sync: apply the root updates
    // that were held back until then.
    virtual void restoreDeferredRoots() = 0;
};

// The download listener, as the engine and the retry manager reach it.
class OvFsDownloadHandler {
public:
    virtual ~OvFsDownloadHandler() = default;

    // A reference to a cached file version to move into place; it passes on.
    virtual void handleFileRef(std::unique_ptr<OvFileReference> reference) = 0;
    // Cancel the pending download of a file; true when one was cancelled.
    virtual bool cancelDownload(const OvDsId& id) = 0;
    // The version key of the file's pending download into key; false when
    // none is pending.
    virtual bool getPendingDownload(const OvDsId& id, OvString& key)
    {
        (void)id;
        (void)key;
        return false;
    }
};

// The upload queue, as the sync engine hands it new and edited files.
class OvFsUploadHandler {
public:
    virtual ~OvFsUploadHandler() = default;

    // A file added, moved in or edited at path (its record in info).
    virtual void queueUpload(OvFsInfo& info, const OvString& path) = 0;
    // New files whose records were just saved, each with its path: their
    // versions may be made and saved together. By default one at a time.
    virtual void queueNewUploads(const std::vector<std::pair<OvFsInfo*, OvString>>& files)
    {
        for (const auto& file : files)
            queueUpload(*file.first, file.second);
    }
    // The file's record went with a local delete: an upload still waiting
    // for it could never find the record again and would be retried for ever.
    virtual void dropUpload(const OvDsId& id) = 0;
    // True while the file waits in the queue for its version to be made.
    virtual bool isUploadQueued(const OvDsId& id)
    {
        (void)id;
        return false;
    }
};

// The query manager, as the engine's datastore helpers reach it: its saves
// record the change id they leave, so the engine's own changes are dropped
// when they come back through the update query.
class OvFsDsSaveHandler {
public:
    virtual ~OvFsDsSaveHandler() = default;

    // Saves through the engine session; false when the save failed.
    virtual bool saveObject(OvDatastoreObject& object) = 0;
    // Saves the objects together, in one transaction of the engine
    // session's volume. False when the batch was not saved as a whole (then
    // none was; the caller saves each alone); true with saved[i] telling
    // each object's outcome. By default no batch is made.
    virtual bool saveObjects(const std::vector<OvDatastoreObject*>& objects, std::vector<bool>& saved)
    {
        (void)objects;
        saved.clear();
        return false;
    }
    // An object the engine removed from the datastore: its change id is
    // recorded as the object's latest, so the removal's echo is dropped.
    virtual void recordSave(const OvDsId& id, int64_t clch) = 0;
    // The session a one-shot query's listener is made on. Its callbacks run
    // off the fs thread, so the fs thread may wait for a one-shot run.
    virtual OvQuerySession* getSecondarySession() = 0;
    // Runs the one-shot by-name query into listener (made on the secondary
    // session): the folders and file groups of parent whose display name is
    // name. Returns once every result has reached the listener.
    virtual void queryByName(const OvDsId& parent, const OvString& name, OvQueryListener& listener) = 0;
};

// The scanner, as the roots manager reaches it: a new or re-linked root is
// scanned, a stopped root's or an excluded folder's queued scans are dropped
// (cancelScans, a full folded path).
class OvFsScanHook : public OvFsScanCanceller {
public:
    // Queue a scan of the folder (a full folded path) and what lies below it.
    virtual void scanPath(const OvString& path) = 0;
};

// The datastore side of a root's first merge: its direct children are
// enumerated into the engine ("fs-children" of the query manager).
class OvFsChildrenEnumerator {
public:
    virtual ~OvFsChildrenEnumerator() = default;
    virtual void enumerateChildren(const OvFolder& folder) = 0;
};
