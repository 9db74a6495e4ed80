#include "OvFsSyncStorageProvider.h"

#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <ace/Guard_T.h>

#include "OvDatabaseStatus.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileURLDevice.h"
#include "OvFsDb.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsPathResolver.h"
#include "OvFsScanner.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvURL.h"
#include "OvURLHandle.h"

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
                                          bool throwNotFound, std::unique_ptr<OvFsInfo>* found)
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
        if (found)
            *found = std::move(record);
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

int OvFsSyncStorageProvider::openLinkedFile(const OvFsInfo& record, const OvPath& path, int64_t offset,
                                            std::unique_ptr<OvStorageTxn>& txn)
{
    const std::string native = ovToOsString(path.getPath());
    ovplatform::EntryStatus opened;
    const int descriptor = ovplatform::openReadNoFollow(native, opened);
    if (descriptor < 0) {
        const uint32_t code = ovplatform::getLastError();
        if (code == ovplatform::kErrCantAccessFile) {
            refuseChanged(record, path, L"a link");
            return kBadKey;
        }
        OV_LOG(s_plog, 6, L"OvFsSyncStorageProvider: cannot open \"" << path.getPath() << L"\" for "
                                                                      << record.getDsId() << L": error " << code);
        return kNotFound;
    }
    // Only the regular file the record was made for holds the version: a
    // FIFO or a device would block the transfer or feed it other bytes, and
    // another file (put in its place, or reached through a folder replaced
    // by a link) holds bytes that are not this version's.
    const wchar_t* changed = nullptr;
    ovplatform::EntryStatus folder;
    const size_t slash = native.rfind('/');
    if (!S_ISREG(static_cast<mode_t>(opened.mode)))
        changed = S_ISFIFO(static_cast<mode_t>(opened.mode)) ? L"a FIFO" : L"no regular file";
    else if (record.getFsId() != 0 && opened.inode != static_cast<uint64_t>(record.getFsId()))
        changed = L"another file";
    else if (slash == std::string::npos ||
             ovplatform::statNoFollow(slash == 0 ? std::string("/") : native.substr(0, slash), folder) != 0 ||
             folder.device != opened.device)
        changed = L"a file on another device than its folder";
    if (changed) {
        ::close(descriptor);
        refuseChanged(record, path, changed);
        return kBadKey;
    }
    auto device = std::make_unique<OvFileURLDevice>(OvURL(OvURL::fileUrlText(path)), descriptor, offset);
    auto handle = std::make_unique<OvURLHandle>(OvURL(OvURL::fileUrlText(path)), std::move(device), isNoExceptions());
    txn = std::make_unique<OvStorageTxn>(std::move(handle), isNoExceptions());
    return kOk;
}

void OvFsSyncStorageProvider::refuseChanged(const OvFsInfo& record, const OvPath& path, const wchar_t* what)
{
    OV_LOG(s_plog, 5, L"OvFsSyncStorageProvider: \"" << path.getPath() << L"\" is now " << what << L", not the file "
                                                      << record.getDsId() << L" was linked to: not read");
    // The scan of its folder brings the record in line with what stands
    // there now.
    OvFsScanner::rescanFolderOf(record.getFsPath());
}

int OvFsSyncStorageProvider::createReadTxn(const OvString& key, int64_t offset, std::unique_ptr<OvStorageTxn>& txn)
{
    OvPath groupPath;
    OvString fileKey;
    int status = kOk;
    if (!OvFileGroup::splitFileInfoPath(OvURL(key).getPath(), groupPath, fileKey)) {
        status = fail(kBadKey, L"OvFsSyncStorageProvider: malformed key " + key);
    } else {
        OvPath path;
        std::unique_ptr<OvFsInfo> record;
        status = getLocalPath(groupPath, fileKey, path, true, &record);
        // Read here rather than through the local provider, which would
        // open the path again (following links); it is still the one
        // "file://" keys go to, and a setup without it is as broken.
        if (status == kOk && !getLocalProvider())
            status = kNoProvider;
        if (status == kOk)
            status = openLinkedFile(*record, path, offset, txn);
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
