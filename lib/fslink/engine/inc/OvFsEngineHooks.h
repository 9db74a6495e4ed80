// What the engine's parts ask of one another. The query manager, the retry
// manager and the roots manager are built before the sync engine, the roots
// manager and the download listener they hand work to, so each takes the
// other side as one of these small interfaces at construction. All of them
// are called on the engine's single "fs" thread.
#pragma once

#include <memory>

class OvDatastoreObject;
class OvDsId;
class OvFileReference;
class OvFsInfo;
class OvRootFolder;

// The datastore side of the sync engine: changes of the account that are to
// reach the disk.
class OvFsDsChangeHandler {
public:
    virtual ~OvFsDsChangeHandler() = default;

    // A changed object of the workspace (or one that left it); the object
    // passes to the engine.
    virtual void handleDsUpdate(std::unique_ptr<OvDatastoreObject> object) = 0;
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
};
