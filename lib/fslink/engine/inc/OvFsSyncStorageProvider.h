// The storage provider ("FsSync", keys "fssync://<group DsId>/<file key>")
// behind the versions of files that lie inside the sync folders: their
// content is not copied anywhere, so a key names the version, not a path,
// and stays valid when the user moves or renames the file. Each use finds
// the file's current place through the local file database, resolves its
// spelling on disk and hands the call to the "local" provider.
//
// A key is served only while the file's record names its version: the file
// holds the newest bytes, so an older version read through it would go up
// with content that is not its own. Any thread: the cached local provider is
// guarded by the provider's lock, the rest relies on the local file
// database's own locking. Logs on "storage.fssync_provider".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <ace/Thread_Mutex.h>

#include "OvStorageProvider.h"

class OvFsDb;
class OvFsInfo;
class OvLocalStorageProvider;
class OvPath;

class OvFsSyncStorageProvider : public OvStorageProvider {
public:
    static const wchar_t* const kName;
    static const wchar_t* const kScheme;

    OvFsSyncStorageProvider();
    ~OvFsSyncStorageProvider() override;

    // The engine's local file database (not owned; it outlives the
    // provider's use). Null, as after construction: no sync engine, every
    // lookup fails with 1.
    void setFsDb(OvFsDb* db);
    // The process's provider, registered with the storage manager on first
    // use, serving db from now on (null: none).
    static OvFsSyncStorageProvider& install(OvFsDb* db);

    using OvStorageProvider::createStorageKey;
    // Prints are not kept in sync folders: 1.
    int createStorageKey(int orderId, const OvDsId& photoDsId, OvString& key, OvString& storageClass) override;
    // "fssync://" + the version's path; the storage class is empty.
    int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                         OvString& key, OvString& storageClass, const OvFileHash* hash) override;
    // False for a version whose file is unknown or no longer holds it,
    // without an error line.
    bool exists(const OvString& key) override;
    int createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn) override;
    // The status of the key's resolution, logging nothing, else the local
    // provider's answer.
    int createWriteTxn(const OvString& key, const OvString& storageClass, int64_t offset, int64_t size,
                       std::unique_ptr<OvStorageTxn>& txn) override;
    // The user's file is never deleted through a version: 1.
    int removeFile(const OvString& key) override;

    static OvLogger* s_plog;

private:
    // The "local" provider, looked up once; 4 when none is registered.
    OvLocalStorageProvider* getLocalProvider();
    // The file's path on disk while its record names fileKey: 0; 5 when it
    // does not (or the file is unknown), thrown when throwNotFound is set
    // and exceptions are on; 1 without an engine.
    // found, when given, takes the record.
    int getLocalPath(const OvPath& groupPath, const OvString& fileKey, OvPath& out, bool throwNotFound,
                     std::unique_ptr<OvFsInfo>* found = nullptr);
    // A read of the file at path, opened without following a link and
    // without waiting on a FIFO, once it shows to be the regular file the
    // record was made for (its id, on its folder's device); else 5 (the
    // file changed: its folder is scanned again) or 3.
    int openLinkedFile(const OvFsInfo& record, const OvPath& path, int64_t offset,
                       std::unique_ptr<OvStorageTxn>& txn);
    void refuseChanged(const OvFsInfo& record, const OvPath& path, const wchar_t* what);
    // The "file://" key the fssync key stands for now; its status.
    int createLocalKey(const OvString& key, OvString& localKey, bool throwNotFound);

    ACE_Thread_Mutex m_lock;
    OvLocalStorageProvider* m_local = nullptr;
    std::atomic<OvFsDb*> m_db{nullptr};
};
