#include "OvFsSyncStorageProvider.h"

#include <memory>

#include <ace/Guard_T.h>

#include "OvDatabaseStatus.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFsDb.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsPathResolver.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvStorageManager.h"
#include "OvURL.h"

const wchar_t* const OvFsSyncStorageProvider::kName = L"FsSync";
const wchar_t* const OvFsSyncStorageProvider::kScheme = L"fssync://";
OvLogger* OvFsSyncStorageProvider::s_plog = ovGetLogger(L"storage.fssync_provider");

OvFsSyncStorageProvider::OvFsSyncStorageProvider() : OvStorageProvider(kName, kScheme) {}

OvFsSyncStorageProvider::~OvFsSyncStorageProvider() = default;

void OvFsSyncStorageProvider::setFsDb(OvFsDb* db)
{
    m_db.store(db);
}

OvFsSyncStorageProvider& OvFsSyncStorageProvider::install(OvFsDb* db)
{
    OvStorageManager& storage = OvStorageManager::instance();
    auto* provider = dynamic_cast<OvFsSyncStorageProvider*>(storage.getProvider(kName));
    if (!provider) {
        auto made = std::make_unique<OvFsSyncStorageProvider>();
        provider = made.get();
        storage.addProvider(std::move(made));
    }
    provider->setFsDb(db);
    return *provider;
}

int OvFsSyncStorageProvider::createStorageKey(int, const OvDsId&, OvString&, OvString&)
{
    return fail(kFailed, L"OvFsSyncStorageProvider::createStorageKey: unimplemented for prints");
}

int OvFsSyncStorageProvider::createStorageKey(const OvFileGroup& group, const OvString& fileInfoKey,
                                              OvDatastoreSession*, OvString& key, OvString& storageClass,
                                              const OvFileHash*)
{
    key = kScheme + OvFileGroup::makeFileInfoPath(group.getPath(), fileInfoKey);
    storageClass.clear();
    return kOk;
}

OvLocalStorageProvider* OvFsSyncStorageProvider::getLocalProvider()
{
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        if (m_local)
            return m_local;
    }
    // Looked up without the lock: the storage manager calls in here while it
    // holds its own, so taking its lock under ours would invert the order.
    auto* local = dynamic_cast<OvLocalStorageProvider*>(OvStorageManager::instance().getProvider(L"local"));
    if (local) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        if (!m_local)
            m_local = local;
        return m_local;
    }
    fail(kNoProvider, L"getLocalProvider: no local provider configured");
    return nullptr;
}

int OvFsSyncStorageProvider::getLocalPath(const OvPath& groupPath, const OvString& fileKey, OvPath& out,
                                          bool throwNotFound)
{
    OvFsDb* db = m_db.load();
    if (!db)
        return fail(kFailed, L"getLocalPath: no sync engine set");
    std::unique_ptr<OvFsInfo> record;
    OvString onDisk;
    if (db->getByDsId(OvDsId(groupPath), record) != OV_DB_SUCCESS || !record) {
        OV_LOG(s_plog, 6, L"OvFsSyncStorageProvider::getLocalPath: file not found - " << groupPath.getPath());
    } else if (record->getFileKey() != fileKey) {
        // The file moved on to a newer version: its bytes are not this one's.
        OV_LOG(s_plog, 6, L"OvFsSyncStorageProvider::getLocalPath: version " << fileKey << L" of "
                                                                          << groupPath.getPath()
                                                                          << L" superseded by "
                                                                          << record->getFileKey());
    } else if (OvFsPathResolver::instance().resolve(record->getFsPath(), onDisk, record->getFsId()) != 0) {
        // The record keeps the folded path; on a case-sensitive disk only the
        // spelling found there opens the file. Of two names that fold equal,
        // the version holds the bytes of the file the record was made for:
        // a case twin created later must never be read in its place.
        OV_LOG(s_plog, 6, L"OvFsSyncStorageProvider::getLocalPath: file not found - " << groupPath.getPath()
                                                                                   << L" at \""
                                                                                   << record->getFsPath() << L"\"");
    } else {
        out = OvPath(onDisk, L'/');
        return kOk;
    }
    if (throwNotFound && !isNoExceptions())
        OV_THROW(OvStorageException(L"OvFsSyncStorageProvider::getLocalPath: file not found", kBadKey));
    return kBadKey;
}

int OvFsSyncStorageProvider::createLocalKey(const OvString& key, OvString& localKey, bool throwNotFound)
{
    OvPath groupPath;
    OvString fileKey;
    if (!OvFileGroup::splitFileInfoPath(OvURL(key).getPath(), groupPath, fileKey))
        return fail(kBadKey, L"OvFsSyncStorageProvider: malformed key " + key);
    OvPath path;
    const int status = getLocalPath(groupPath, fileKey, path, throwNotFound);
    if (status != kOk)
        return status;
    return OvLocalStorageProvider::buildStorageKey(localKey, path);
}

bool OvFsSyncStorageProvider::exists(const OvString& key)
{
    try {
        // A file that is unknown or moved on is an answer here, not an
        // error: no throw, no error line.
        OvString localKey;
        const int status = createLocalKey(key, localKey, false);
        if (status == kBadKey)
            return false;
        if (status != kOk) {
            OV_LOG(s_plog, 5,
                   L"OvFsSyncStorageProvider::exists - createLocalKey returned unexpected error " << status);
            return false;
        }
        OvLocalStorageProvider* local = getLocalProvider();
        return local && local->exists(localKey);
    } catch (const OvStorageException& e) {
        if (e.getCode() == kBadKey)
            return false;
        OV_LOG(s_plog, 5, L"OvFsSyncStorageProvider::exists - caught unexpected exception " << e.getMessage());
        throw;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"OvFsSyncStorageProvider::exists - caught unexpected exception " << e.getMessage());
        throw;
    }
}

int OvFsSyncStorageProvider::createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn)
{
    OvString localKey;
    int status = createLocalKey(key, localKey, true);
    if (status == kOk) {
        OvLocalStorageProvider* local = getLocalProvider();
        status = local ? local->createReadTxn(localKey, offset, txn) : static_cast<int>(kNoProvider);
    }
    if (status == kOk)
        return kOk;
    if (!isNoExceptions())
        OV_THROW(OvStorageException(L"OvFsSyncStorageProvider::createReadTxn failed for key " + key, status));
    return status;
}

int OvFsSyncStorageProvider::createWriteTxn(const OvString& key, const OvString& storageClass, int64_t offset,
                                            int64_t size, std::unique_ptr<OvStorageTxn>& txn)
{
    OvString localKey;
    const int status = createLocalKey(key, localKey, true);
    if (status != kOk)
        return status;
    OvLocalStorageProvider* local = getLocalProvider();
    return local ? local->createWriteTxn(localKey, storageClass, offset, size, txn) : static_cast<int>(kNoProvider);
}

int OvFsSyncStorageProvider::removeFile(const OvString&)
{
    return fail(kFailed, L"OvFsSyncStorageProvider::removeFile unimplemented");
}
