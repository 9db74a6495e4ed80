/*
 * Hashes a stored file as a queued task and reports the result to the sync manager. Both public
 * hash functions share one helper, which opens a read transaction on the storage key, passes it to
 * the chosen digest and turns failures into a logged null. The task's execute() uses the Merkle
 * tree variant and passes on whatever comes back, null included.
 */
#include "OvFileHashTask.h"

#include <exception>
#include <memory>

#include "OvFileHash.h"
#include "OvLog.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvSHA1FileHash.h"
#include "OvStorageAccess.h"
#include "OvStorageManager.h"
#include "OvSyncManager.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"

OvFileHashTask::OvFileHashTask(OvSyncManager& owner, OvTaskManager* manager, const OvString& key,
                               const OvString& storageKey)
    : OvTask(0, manager), m_owner(owner), m_key(key), m_storageKey(storageKey)
{
}

void OvFileHashTask::execute()
{
    OV_LOG(OvSyncManager::s_plog, 8, L"hashing " << m_key << L" at " << m_storageKey);
    std::unique_ptr<OvFileHash> hash = hashStoredFile(m_storageKey);
    // Called after a failure too, with a null hash, so the owner learns that the task has ended.
    // The storage key goes along to show which stored copy was hashed.
    m_owner.notifyHashComplete(m_key, m_storageKey, std::move(hash));
}

namespace {

// The hash that digest takes of the stored file's bytes; null (logged) when
// the file cannot be read or hashed.
std::unique_ptr<OvFileHash> hashStoredBytes(const OvString& storageKey,
                                            std::unique_ptr<OvFileHash> (*digest)(OvURLHandle&))
{
    OvLogger* log = OvSyncManager::s_plog;
    try {
        std::unique_ptr<OvURLHandle> txn;
        const int32_t status = OvStorageManager::instance().createReadTxn(storageKey, 0, txn);
        // A zero status without a transaction also counts as failure, because the digest
        // dereferences it.
        if (status != 0 || !txn) {
            OV_LOG(log, 5, L"OvFileHashTask::execute: createReadTxn for " << storageKey << L" failed with status "
                                                                          << status);
            return nullptr;
        }
        // Inside the try block because reading happens here: an error halfway through the file
        // gives null, not a partial hash.
        std::unique_ptr<OvFileHash> hash = digest(*txn);
        OV_LOG(log, 8, L"hash succeeded");
        return hash;
    } catch (const OvStorageException& e) {
        OV_LOG(log, 5, L"OvFileHashTask::execute: hash of " << storageKey << L" failed with storage exception "
                                                            << e.getMessage());
    } catch (const OvException& e) {
        OV_LOG(log, 5, L"OvFileHashTask::execute: hash of " << storageKey << L" failed with exception "
                                                            << e.getMessage());
    } catch (const std::exception& e) {
        OV_LOG(log, 5, L"OvFileHashTask::execute: hash of " << storageKey << L" failed with runtime error "
                                                            << utf8ToWide(e.what()));
    }
    return nullptr;
}

} // namespace

std::unique_ptr<OvFileHash> OvFileHashTask::hashStoredFile(const OvString& storageKey)
{
    // The lambda captures nothing, which is what lets it convert to the plain function pointer the
    // helper takes.
    return hashStoredBytes(storageKey, [](OvURLHandle& handle) -> std::unique_ptr<OvFileHash> {
        return OvMerkleTreeFileHasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>()).hash(handle);
    });
}

// A plain SHA-1 over the bytes, not the tree hash of hashStoredFile; the two differ in kind and
// must not be compared with each other.
std::unique_ptr<OvFileHash> OvFileHashTask::sha1OfStoredFile(const OvString& storageKey)
{
    return hashStoredBytes(storageKey, [](OvURLHandle& handle) -> std::unique_ptr<OvFileHash> {
        return OvSHA1FileHash::ofBytes(handle);
    });
}
