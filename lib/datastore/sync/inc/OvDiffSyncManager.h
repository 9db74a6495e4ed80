// The differential upload service as the upload queue sees it: whether a
// version qualifies for a delta upload, and taking one over. The delta
// machinery installs itself; without it no version qualifies.
#pragma once

#include "OvPath.h"
#include "OvString.h"

class OvFileGroup;

// Hears the end of a differential upload.
class OvDiffSyncListener {
public:
    virtual ~OvDiffSyncListener() = default;
    virtual void diffSyncComplete(bool success, const OvPath& groupPath, const OvString& fileKey) = 0;
};

class OvDiffSyncManager {
public:
    virtual ~OvDiffSyncManager() = default;
    virtual bool isEligible(const OvString& fileKey, const OvFileGroup& group) = 0;
    // True when it queued the delta upload; the group stays the caller's.
    virtual bool queueDifferentialUpload(const OvFileGroup& group, const OvString& fileKey,
                                         OvDiffSyncListener* listener) = 0;

    // The installed service (not owned), null when none; install returns the
    // one it replaces.
    static OvDiffSyncManager* get();
    static OvDiffSyncManager* install(OvDiffSyncManager* manager);
};
