// Keeps content on the HTTP storage service: new content is posted to a
// storage class's URL and its key is the URL the service answers; bytes move
// through "http://" URL handles; a second version of the same content gets a
// reference instead of a copy. Built by the storage configuration, owned by
// the storage manager. No lock of its own: the session pool and each session
// serialise their own use; any thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "OvStorageProvider.h"
#include "OvURL.h"

class OvStorageServiceSessionPool;

class OvStorageServiceProvider : public OvStorageProvider {
public:
    static constexpr size_t kSessions = 5;

    // classes: storage class name to the URL new content of it is posted to.
    // agent: sent as every request's user agent.
    OvStorageServiceProvider(std::map<OvString, OvURL> classes, const std::string& agent);
    ~OvStorageServiceProvider() override;

    static OvString getBasicFileStorageClass() { return L"basic-file"; }
    static OvString getPrintStorageClass() { return L"prints"; }
    // Throws OvStorageException 6 "Unknown storage class: <name>".
    OvURL getStorageClassUrl(const OvString& storageClass) const;

    // 0 for new content, 7 when the service already held identical content
    // (the key is set in both cases).
    int createStorageKey(OvString& key, const OvString& storageClass, const OvString& referenceTag,
                         const OvFileHash* hash) override;
    int createStorageKey(int orderId, const OvDsId& photoDsId, OvString& key, OvString& storageClass) override;
    int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                         OvString& key, OvString& storageClass, const OvString& referenceTag,
                         const OvFileHash* hash) override;
    int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                         OvString& key, OvString& storageClass, const OvFileHash* hash) override;
    // With exceptions off, false for any failure: content that cannot be
    // shown to exist is not taken as stored.
    bool exists(const OvString& key) override;
    int createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn) override;
    int createWriteTxn(const OvString& key, const OvString& storageClass, int64_t offset, int64_t size,
                       std::unique_ptr<OvStorageTxn>& txn) override;
    int removeFile(const OvString& key) override;
    // A reference for a "basic-file" source; false for other classes, whose
    // bytes the manager copies. Failures throw.
    bool addFileReference(const OvFileInfo& source, const OvFileGroup& group, const OvString& fileInfoKey,
                          OvDatastoreSession* session, OvString& key, OvString& storageClass) override;

    // Every read and write waits on the service.
    bool waitsOnPeer() const override { return true; }

    OvStorageServiceSessionPool& getSessionPool() { return *m_pool; }

    static OvLogger* s_plog;

private:
    // Runs an operation; an OvStorageException it raises becomes the mode's
    // answer (thrown again, or logged and returned as its code).
    template <class F>
    int wrap(F operation);

    std::map<OvString, OvURL> m_classes;
    std::unique_ptr<OvStorageServiceSessionPool> m_pool;
};
