/*
 * Implements the storage provider interface on top of an HTTP storage service, where a storage key
 * is the URL the service gave the file. Key creation looks up the URL of a storage class, takes a
 * session from the pool and posts to that URL. Most operations run inside wrap, which turns a
 * session's exception into the provider's own failure reporting. Reads and writes are not done
 * here: they are handed to a transaction object built from the key.
 */
#include "OvStorageServiceProvider.h"

#include "OvDatastoreObject.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvStorageServiceSessionPool.h"
#include "OvStorageTxn.h"

OvLogger* OvStorageServiceProvider::s_plog = ovGetLogger(L"datastore.storage.service");

OvStorageServiceProvider::OvStorageServiceProvider(std::map<OvString, OvURL> classes, const std::string& agent)
    : OvStorageProvider(L"orvantide-storage-service", L"http://"), m_classes(std::move(classes)),
      m_pool(std::make_unique<OvStorageServiceSessionPool>(kSessions))
{
    m_pool->setUserAgent(agent);
}

OvStorageServiceProvider::~OvStorageServiceProvider() = default;

// Throws for an unknown class whatever the exception setting is; createStorageKey calls it inside
// wrap, which applies that setting.
OvURL OvStorageServiceProvider::getStorageClassUrl(const OvString& storageClass) const
{
    const auto it = m_classes.find(storageClass);
    if (it == m_classes.end())
        OV_THROW(OvStorageException(L"Unknown storage class: " + storageClass, kUnknownClass));
    return it->second;
}

// Runs an operation that returns a status and routes any OvStorageException through fail. Other
// exception types pass straight through. Output arguments that the operation assigns after its
// last throwing call keep their old value on failure.
template <class F>
int OvStorageServiceProvider::wrap(F operation)
{
    try {
        return operation();
    } catch (const OvStorageException& e) {
        // fail throws a fresh exception of the same code and message, or
        // logs and returns the code.
        return fail(e.getCode(), e.getMessage());
    }
}

int OvStorageServiceProvider::createStorageKey(OvString& key, const OvString& storageClass,
                                               const OvString& referenceTag, const OvFileHash* hash)
{
    return wrap([&] {
        const OvURL classUrl = getStorageClassUrl(storageClass);
        const auto created = m_pool->nextSession().createFile(classUrl, hash, referenceTag);
        // Reached only once the service has answered with a location, so key is left alone when
        // creation fails.
        key = created.first.getURL();
        // The second member is true for a newly created file. False means the service matched an
        // existing one, which callers must treat as success too, since key is valid in both cases.
        return created.second ? kOk : kMatchedFile;
    });
}

int OvStorageServiceProvider::createStorageKey(int, const OvDsId&, OvString& key, OvString& storageClass)
{
    const int status = createStorageKey(key, getPrintStorageClass(), OvString(), nullptr);
    // A matched file counts as success here, because the key is usable. On any other status
    // storageClass is left as the caller had it.
    if (status == kOk || status == kMatchedFile)
        storageClass = getPrintStorageClass();
    return status;
}

int OvStorageServiceProvider::createStorageKey(const OvFileGroup&, const OvString&, OvDatastoreSession*,
                                               OvString& key, OvString& storageClass, const OvString& referenceTag,
                                               const OvFileHash* hash)
{
    const int status = createStorageKey(key, getBasicFileStorageClass(), referenceTag, hash);
    if (status == kOk || status == kMatchedFile)
        storageClass = getBasicFileStorageClass();
    return status;
}

// Without a tag from the caller an empty one is passed on, and the session then sends no reference
// tag header.
int OvStorageServiceProvider::createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey,
                                               OvDatastoreSession* session, OvString& key, OvString& storageClass,
                                               const OvFileHash* hash)
{
    return createStorageKey(group, fileInfoKey, session, key, storageClass, OvString(), hash);
}

bool OvStorageServiceProvider::exists(const OvString& key)
{
    bool found = false;
    const int status = wrap([&] {
        found = m_pool->nextSession().exists(OvURL(key));
        return kOk;
    });
    // With exceptions off, a failed request yields a status other than kOk and is reported as
    // false, the same as a missing file. With exceptions on, the failure is thrown from wrap
    // instead.
    return status == kOk && found;
}

int OvStorageServiceProvider::createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn)
{
    return wrap([&] {
        // A read has no size to announce, so -1 goes where createWriteTxn passes the size. The
        // transaction also gets the exception setting as it is now; a later setExceptions on the
        // provider is not passed on from here.
        txn = std::make_unique<OvStorageTxn>(key, offset, -1, isNoExceptions());
        return kOk;
    });
}

int OvStorageServiceProvider::createWriteTxn(const OvString& key, const OvString&, int64_t offset, int64_t size,
                                             std::unique_ptr<OvStorageTxn>& txn)
{
    return wrap([&] {
        txn = std::make_unique<OvStorageTxn>(key, offset, size, isNoExceptions());
        return kOk;
    });
}

int OvStorageServiceProvider::removeFile(const OvString& key)
{
    return wrap([&] {
        m_pool->nextSession().removeFile(OvURL(key));
        return kOk;
    });
}

// Shares an existing stored file with another owner instead of storing its content again. False
// means that no request was made and that key and storageClass are untouched, so the caller has to
// create a key in the ordinary way.
bool OvStorageServiceProvider::addFileReference(const OvFileInfo& source, const OvFileGroup& group,
                                                const OvString& fileInfoKey, OvDatastoreSession*, OvString& key,
                                                OvString& storageClass)
{
    if (source.getStorageClass() != getBasicFileStorageClass())
        return false;
    // The tag is built from the group path and the file info key, so the service is told which
    // record holds the new reference.
    const OvString tag = OvFileGroup::makeFileInfoPath(group.getPath(), fileInfoKey);
    const OvURL created = m_pool->nextSession().addFileReference(OvURL(source.getStorageKey()), tag);
    // The key comes from the service's reply and need not equal the source's key, so the new
    // record must store this one.
    key = created.getURL();
    storageClass = getBasicFileStorageClass();
    return true;
}
