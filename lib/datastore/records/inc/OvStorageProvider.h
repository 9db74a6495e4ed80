// A back end that holds stored file content behind storage keys ("file://",
// "http://", "fssync://"): makes keys for new content, tells whether content
// exists, opens it through storage transactions, removes it, and where it can
// adds a second reference instead of a copy. The storage manager owns the
// registered providers and routes every call to the one whose scheme a key
// carries. Each implementation guards its own state; any thread.
//
// Failures come in one of two modes, chosen by setExceptions: exceptions on
// (after construction) throw OvStorageException with the status code and
// message; exceptions off log "<message>, status <code>" and return the code.
// Status codes: 0 success, 1 general failure, 2 input/output or unknown size,
// 3 not found, 4 no file server or provider, 5 bad key, 6 unknown storage
// class, 7 identical content already stored, 8 incomplete upload, 9 upload
// conflict, 10 upload data mismatch, 11 not supported.
#pragma once

#include <cstdint>
#include <memory>

#include "OvException.h"
#include "OvStorageException.h"
#include "OvString.h"

class OvDatastoreSession;
class OvDsId;
class OvFileGroup;
class OvFileHash;
class OvFileInfo;
class OvLogger;
class OvStorageTxn;

// A failure of the delta generator while it processes a file.
OV_DECLARE_EXCEPTION(OvFileProcessingException, OvException);

class OvStorageProvider {
public:
    enum Status : int {
        kOk = 0,
        kFailed = 1,
        kIoError = 2,
        kNotFound = 3,
        kNoProvider = 4,
        kBadKey = 5,
        kUnknownClass = 6,
        kMatchedFile = 7,
        kIncompleteUpload = 8,
        kUploadConflict = 9,
        kUploadMismatch = 10,
        kNotSupported = 11,
    };

    OvStorageProvider(const OvString& name, const OvString& scheme);
    virtual ~OvStorageProvider();
    OvStorageProvider(const OvStorageProvider&) = delete;
    OvStorageProvider& operator=(const OvStorageProvider&) = delete;

    // New content outside a file group: 11 unless a provider can.
    virtual int createStorageKey(OvString& key, const OvString& storageClass, const OvString& referenceTag,
                                 const OvFileHash* hash);
    // A print order's content.
    virtual int createStorageKey(int orderId, const OvDsId& photoDsId, OvString& key, OvString& storageClass) = 0;
    // A file version's content; the base drops the reference tag and calls
    // the form below.
    virtual int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                                 OvString& key, OvString& storageClass, const OvString& referenceTag,
                                 const OvFileHash* hash);
    virtual int createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey, OvDatastoreSession* session,
                                 OvString& key, OvString& storageClass, const OvFileHash* hash) = 0;
    virtual bool exists(const OvString& key) = 0;
    // txn receives the new transaction (the one it held is deleted), or null.
    virtual int createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn) = 0;
    // size: the total to be written, -1 when unknown.
    virtual int createWriteTxn(const OvString& key, const OvString& storageClass, int64_t offset, int64_t size,
                               std::unique_ptr<OvStorageTxn>& txn) = 0;
    virtual int removeFile(const OvString& key) = 0;
    // True when the key's scheme (its text up to and including the first
    // "://") is this provider's, exactly.
    virtual bool acceptKey(const OvString& key);
    virtual void setExceptions(bool exceptions);
    // Adds a reference to source's content for the new version instead of a
    // copy; the base refuses (false).
    virtual bool addFileReference(const OvFileInfo& source, const OvFileGroup& group, const OvString& fileInfoKey,
                                  OvDatastoreSession* session, OvString& key, OvString& storageClass);
    // Whether the key names content kept for the account that owns bucket,
    // so that a record of one account cannot name another's files (or any
    // other file). True where the provider cannot tell: its keys are opaque
    // names that only its own service resolves.
    virtual bool keyBelongsTo(const OvString& key, int32_t bucket);
    // Makes the content written behind the key durable (its bytes and its
    // name on the disk), before anything records it as held. The base has
    // nothing to do: such content is kept, and made durable, by its holder.
    virtual int syncContent(const OvString& key);

    // Whether reading or writing this provider's content waits on a peer
    // (a storage service), so that a connection hands those bytes to a task
    // thread instead of moving them itself; local storage does not.
    virtual bool waitsOnPeer() const { return false; }

    const OvString& getName() const { return m_name; }
    const OvString& getScheme() const { return m_scheme; }
    bool isNoExceptions() const { return m_noExceptions; }

    // The scheme part of a key ("file://"), empty when it has no "://".
    static OvString schemeOf(const OvString& key);

    static OvLogger* s_plog;

protected:
    // Throws OvStorageException (code, message), or with exceptions off logs
    // "<message>, status <code>" at error level and returns code.
    int fail(int code, const OvString& message);

private:
    OvString m_name;
    OvString m_scheme;
    bool m_noExceptions = false;
};
