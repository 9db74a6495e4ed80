// Hashes one queued version ahead of its upload on the sync manager's
// background thread and hands the hash (null when it could not be
// computed) to the manager.
#pragma once

#include <memory>

#include "OvString.h"
#include "OvTask.h"

class OvFileHash;
class OvSyncManager;

class OvFileHashTask : public OvTask {
public:
    OvFileHashTask(OvSyncManager& owner, OvTaskManager* manager, const OvString& key, const OvString& storageKey);
    void execute() override;

    // The Merkle hash of the stored file, null (logged) when the file cannot
    // be read or hashed.
    static std::unique_ptr<OvFileHash> hashStoredFile(const OvString& storageKey);
    // The plain SHA-1 of the stored file, null (logged) as above.
    static std::unique_ptr<OvFileHash> sha1OfStoredFile(const OvString& storageKey);

private:
    OvSyncManager& m_owner;
    OvString m_key;
    OvString m_storageKey;
};
