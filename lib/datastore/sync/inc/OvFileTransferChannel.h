// What the sync manager asks of a file channel to the sync server: push one
// version, request one version, describe itself in the status dump. The
// channel reports each push's outcome through
// OvSyncManager::notifyUploadComplete (statuses 0 and 6) or
// notifyUploadFailed (any other), from its event-loop thread.
#pragma once

#include <memory>

#include "OvPath.h"
#include "OvString.h"

class OvAuditDump;
class OvFileGroup;
class OvFileHash;
class OvFileInfo;

class OvFileTransferChannel {
public:
    enum PushStatus {
        PUSH_OK = 0,
        PUSH_QUOTA_EXCEEDED = 1,
        PUSH_ACCESS_DENIED = 2,
        PUSH_INVALID = 3,
        PUSH_TEMPORARY_ERROR = 4,
        PUSH_FATAL_ERROR = 5,
        PUSH_HASH_MATCH = 6,
        PUSH_HASH_MISMATCH = 7,
    };

    // "ok", "quota exceeded", ... ; "UNKNOWN STATUS CODE" for others.
    static const wchar_t* statusText(int status);

    virtual ~OvFileTransferChannel() = default;
    // Schedules the push of one version; takes the version and the hash
    // (null when none could be computed).
    virtual void initiateUpload(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info,
                                std::unique_ptr<OvFileHash> hash) = 0;
    // Schedules the request of one version; takes the group.
    virtual void initiateDownload(std::unique_ptr<OvFileGroup> group, const OvString& fileKey) = 0;
    virtual void dumpState(OvAuditDump& dump) = 0;
};
