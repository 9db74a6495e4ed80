// The differential upload service as the upload queue sees it: whether a
// version qualifies for a delta upload, and taking one over. The delta
// machinery installs itself; without it no version qualifies.
#pragma once

#include "OvPath.h"
#include "OvString.h"

class OvFileGroup;
class OvTaskGroup;

// Hears the end of a differential upload.
class OvDiffSyncListener {
public:
    virtual ~OvDiffSyncListener() = default;
    virtual void diffSyncComplete(bool success, const OvPath& groupPath, const OvString& fileKey) = 0;
    // The task group the outcome is delivered on (not owned); null: on the
    // caller's thread.
    virtual OvTaskGroup* getCallbackGroup() { return nullptr; }
};

class OvDiffSyncManager {
public:
    virtual ~OvDiffSyncManager() = default;
    virtual bool isEligible(const OvString& fileKey, const OvFileGroup& group) = 0;
    // True when it queued the delta upload; the group stays the caller's.
    virtual bool queueDifferentialUpload(const OvFileGroup& group, const OvString& fileKey,
                                         OvDiffSyncListener* listener) = 0;
    // Progress of the transfer of a request's "signature" (down) or "delta"
    // (up); groupPath is the request's path. Called on the file channel's
    // threads.
    virtual void notifyFileTransferProgress(const OvPath&, const OvString&) {}

    // The installed service (not owned), null when none; install returns the
    // one it replaces.
    static OvDiffSyncManager* get();
    static OvDiffSyncManager* install(OvDiffSyncManager* manager);
};
