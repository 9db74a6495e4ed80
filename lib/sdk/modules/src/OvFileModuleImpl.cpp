/*
 * Fetches versions of the program's files through the cache manager, copies files into other
 * folders and reports transfer counts and rates. requestFile registers an adapter in a map and
 * passes it to the cache manager; when the adapter is called back, it has removeAdapter take it
 * out of the map and then tells the program. Whoever takes an adapter out of the map, under
 * m_lock, becomes its owner and sees to its deletion, which has to wait for a callback still
 * running. Status changes come from the photos status manager and go on to the transfer listener
 * under a lock of their own.
 */
#include "OvFileModuleImpl.h"

#include <exception>
#include <utility>
#include <vector>

#include <ace/Guard_T.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvFileAdapter.h"
#include "OvFileCacheManager.h"
#include "OvFileCacheName.h"
#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFileInfo.h"
#include "OvFileTransferListener.h"
#include "OvFolder.h"
#include "OvFolderHelper.h"
#include "OvFolderViews.h"
#include "OvFsManager.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvObjectManager.h"
#include "OvPath.h"
#include "OvPhotosStatusManager.h"
#include "OvRecordImpl.h"
#include "OvResultSetSource.h"
#include "OvSessionImpl.h"
#include "OvStorageManager.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvTransferRate.h"

namespace OVIMPL {

// OvFileAdapter logs through this as well.
OvLogger* OvFileModuleImpl::s_plog = ovGetLogger(L"sdk.OvFileModuleImpl");

namespace {

using AdapterGuard = ACE_Guard<ACE_Thread_Mutex>;
using TransferGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Disposes of an adapter whose own callback asked for it, once that callback
// has returned. Owns the adapter, so a task dropped with its group still
// deletes it.
class OvAdapterDisposalTask : public OvTask {
public:
    OvAdapterDisposalTask(std::unique_ptr<OvFileAdapter> adapter, OvTaskManager* manager)
        : OvTask(0, manager), m_adapter(std::move(adapter))
    {
    }
    ~OvAdapterDisposalTask() override { dispose(); }
    void execute() override { dispose(); }

private:
    void dispose()
    {
        // Empty once the work is done: the destructor runs after execute and must not disable the
        // adapter a second time.
        if (!m_adapter)
            return;
        // Waits for the callback still running; nothing queued is delivered.
        m_adapter->disable();
        m_adapter.reset();
    }

    std::unique_ptr<OvFileAdapter> m_adapter;
};

// The file group a program's wrapper stands for; null for a foreign one.
::OvFileGroup* fileGroupOf(OV::OvFileGroup* file)
{
    return dynamic_cast<::OvFileGroup*>(OvRecordImpl::objectOf(file));
}

// Empty when there is no file system manager.
OvPath localWorkspace()
{
    OvFsManager* manager = OvFsManager::instance();
    return manager ? OvPath(manager->getWorkspace()) : OvPath();
}

} // namespace

OvFileModuleImpl::OvFileModuleImpl()
{
    formatTransferRate(0, m_uploadText);
    m_downloadText = m_uploadText;
    // Done last, because statusChanged may be called from this moment on and needs the members in
    // place.
    OvPhotosStatusManager::instance().setListener(this);
}

// First stops the status calls, then empties the map, then cancels and frees each adapter, and
// only then drops the disposal group.
OvFileModuleImpl::~OvFileModuleImpl()
{
    // Returns only once a status call into this module has finished.
    OvPhotosStatusManager::instance().clearListener(this);
    std::map<OvString, std::unique_ptr<OvFileAdapter>> pending;
    {
        AdapterGuard guard(m_lock);
        // Set in the same hold of the lock as the swap: a requestFile on another thread has either
        // registered its adapter, which is then in pending, or finds the flag and is refused. An
        // adapter whose callback ends now finds no entry in removeAdapter and is left to the loop
        // below.
        m_ending = true;
        pending.swap(m_adapters);
    }
    // Runs without m_lock, because disposeNow waits for a running callback, and that callback may
    // itself be waiting for m_lock in removeAdapter.
    for (auto& entry : pending) {
        try {
            OvFileCacheManager::instance().cancelFileRefListener(OvPath(entry.second->getRequestPath()),
                                                                 entry.second->getVersionKey(), entry.second.get());
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"~OvFileModuleImpl: cancelling " << entry.first << L": " << e);
        }
        // Reached even when the cancel threw, so each adapter is freed.
        disposeNow(std::move(entry.second));
    }
    // Runs no disposal left queued; each one's task still deletes its adapter.
    m_cleanup.reset();
}

OV::OvModule::OvModuleStatus OvFileModuleImpl::start(OV::OvSession* session)
{
    auto* own = dynamic_cast<OvSessionImpl*>(session);
    if (!own)
        return OV_MODULE_FOREIGN_SESSION;
    // A start while ready skips this and only takes over the new session; one after a stop sets
    // the caches up again. A failure is logged and doesn't keep the module from becoming ready.
    if (!m_ready) {
        try {
            OvFileCacheName::setupFileCaches();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"start: setting up the file caches failed: " << e);
        }
    }
    AdapterGuard guard(m_lock);
    m_session = &own->getDatastoreSession();
    m_ready = true;
    return OV_MODULE_OK;
}

// Only lowers the flag. Requests under way stay in the map and still answer their listeners.
OV::OvModule::OvModuleStatus OvFileModuleImpl::stop()
{
    AdapterGuard guard(m_lock);
    m_ready = false;
    return OV_MODULE_OK;
}

bool OvFileModuleImpl::isReady()
{
    AdapterGuard guard(m_lock);
    return m_ready;
}

// Joins path and version key without a separator: path /7/photo and key x1 give /7/photox1.
// requestFile and cancelFileRequest must both build the key here, or a cancel would not find its
// request. A null path counts as empty.
OvString OvFileModuleImpl::requestKey(const OV::OvFileGroup& file, const OvString& versionKey)
{
    const wchar_t* path = const_cast<OV::OvFileGroup&>(file).getPath();
    return OvString(path ? path : L"") + versionKey;
}

// Returns true once the cache manager has accepted the request; from then on the adapter answers
// the listener. status is written only when the cache manager refuses, so after another failure it
// keeps the caller's value.
bool OvFileModuleImpl::requestFile(OV::OvFileGroup* file, OV::OvFileInfo* version, const wchar_t* targetPath,
                                   OV::OvFilesView* view, OV::OvFileRequestListener* listener, bool keepExisting,
                                   int* status)
{
    if (!file || !version || !targetPath || !view || !listener)
        return false;
    ::OvFileGroup* group = fileGroupOf(file);
    auto* source = dynamic_cast<OvResultSetSource*>(view);
    const wchar_t* versionKey = version->getKey();
    // Objects that aren't this SDK's own fail the casts above and are refused like null ones.
    if (!group || !source || !versionKey || !*versionKey)
        return false;
    const OvString key = requestKey(*file, versionKey);
    OvFileAdapter* adapter = nullptr;
    try {
        {
            AdapterGuard guard(m_lock);
            if (m_ending)
                return false;
            // The test and the insertion share one hold of the lock, so of two threads that ask
            // for the same version only one gets through.
            if (m_adapters.count(key)) {
                OV_LOG(s_plog, 6, L"requestFile: " << key << L" already downloading");
                return false;
            }
            auto made = std::make_unique<OvFileAdapter>(key, OvString(targetPath), source->getSourceResultSet(),
                                                        listener, this, keepExisting, OvPath(group->getPath()),
                                                        OvString(versionKey));
            adapter = made.get();
            // Registered before the request goes out: the callback may come before
            // getFileReference returns, and it has to find its entry. The map owns the adapter,
            // and the raw pointer is for the cache manager.
            m_adapters[key] = std::move(made);
        }
        const OvString cacheName = OvFileCacheName::getCacheName(*group, versionKey, false);
        int32_t refusal = 0;
        // After a true result the adapter must not be touched here, as its callback may already
        // have given it up for disposal.
        if (OvFileCacheManager::instance().getFileReference(OvPath(group->getPath()), adapter, versionKey, cacheName,
                                                            3, false, &refusal))
            return true;
        // A refusal of 10 is reported as too large; another value, such as the initial 0, as
        // refused.
        if (status)
            *status = refusal == 10 ? OV_REQUEST_TOO_LARGE : OV_REQUEST_REFUSED;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"requestFile: " << key << L": " << e);
    } catch (const std::exception& e) {
        OV_LOG(s_plog, 5, L"requestFile: " << key << L": " << e.what());
    }
    // Never reached the cache manager, or refused there: nothing calls it.
    if (adapter)
        removeAdapter(key, false);
    return false;
}

// True only when the cache manager has let go of the listener. A request that has already finished
// has no entry left and gives false.
bool OvFileModuleImpl::cancelFileRequest(OV::OvFileGroup* file, OV::OvFileInfo* version)
{
    if (!file || !version || !version->getKey())
        return false;
    const OvString key = requestKey(*file, version->getKey());
    OvFileAdapter* adapter = nullptr;
    {
        AdapterGuard guard(m_lock);
        auto found = m_adapters.find(key);
        if (found != m_adapters.end())
            adapter = found->second.get();
    }
    if (!adapter) {
        OV_LOG(s_plog, 5, L"Couldn't find adapter for " << key);
        return false;
    }
    bool cancelled = false;
    try {
        cancelled = OvFileCacheManager::instance().cancelFileRefListener(OvPath(adapter->getRequestPath()),
                                                                         adapter->getVersionKey(), adapter);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"cancelFileRequest: " << key << L": " << e);
    }
    // The adapter stays registered in this case, so its own callback can still finish the request
    // and remove it.
    if (!cancelled) {
        OV_LOG(s_plog, 5, L"OvFileCacheManager::cancelFileRefListener failed");
        return false;
    }
    // This isn't the adapter's own callback, so it can be waited for and deleted right here.
    removeAdapter(key, false);
    return true;
}

// Of two calls for the same key only the first finds the entry, so an adapter is disposed of once.
// deferred must be true when the adapter's own callback calls: disposeNow would wait there for the
// very callback it runs in.
void OvFileModuleImpl::removeAdapter(const OvString& key, bool deferred)
{
    std::unique_ptr<OvFileAdapter> adapter;
    {
        AdapterGuard guard(m_lock);
        auto found = m_adapters.find(key);
        if (found == m_adapters.end())
            return;
        adapter = std::move(found->second);
        m_adapters.erase(found);
        if (deferred) {
            // Made at the first deferred removal, under m_lock, so that two callbacks ending
            // together don't each make a group.
            if (!m_cleanup) {
                // The shared pool outlives every session, so a disposal never
                // waits on a task manager that is going away.
                m_cleanup = std::make_unique<OvTaskGroup>(nullptr, true, true);
                m_cleanup->start();
            }
            // The task now owns the adapter. The key is already free, so the program can ask for
            // the same version again while the old adapter is still inside its callback.
            m_cleanup->addTask(new OvAdapterDisposalTask(std::move(adapter), m_cleanup->getManager()));
            return;
        }
    }
    // The lock has been released by now; holding it while waiting would block a callback that
    // needs it to finish.
    disposeNow(std::move(adapter));
}

// Waits for a running callback and then deletes. Must not be called from the adapter's own
// callback or with m_lock held.
void OvFileModuleImpl::disposeNow(std::unique_ptr<OvFileAdapter> adapter)
{
    if (!adapter)
        return;
    adapter->disable();
    adapter.reset();
}

// An adapter handed over for disposal no longer counts, even if its callback is still running.
size_t OvFileModuleImpl::pendingRequests()
{
    AdapterGuard guard(m_lock);
    return m_adapters.size();
}

// True only for status 0 from the cache manager. Another status gives false without a log entry;
// an exception is logged first.
bool OvFileModuleImpl::moveFileToCache(OV::OvFileGroup* file, const wchar_t* key)
{
    ::OvFileGroup* group = fileGroupOf(file);
    if (!group || !key || !*key)
        return false;
    try {
        const OvString cacheName = OvFileCacheName::getCacheName(*group, key, false);
        return OvFileCacheManager::instance().moveToCache(cacheName, *group, key, OvPath()) == 0;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"moveFileToCache: " << group->getPath() << L":" << key << L": " << e);
        return false;
    }
}

// --- copying a file into another folder

OV::OvFileGroup* OvFileModuleImpl::replicateFileGroup(OV::OvFileGroup* file, OV::OvFolder* folder, bool skipCache)
{
    ::OvFileGroup* source = fileGroupOf(file);
    if (!source || !folder || !folder->getPath() || !*folder->getPath())
        return nullptr;
    OV::OvFileGroup* result = nullptr;
    try {
        // A session of its own, with the superuser role added, serves the whole copy and is closed
        // before the result goes back.
        OvDatastoreSession session(OvThreadTaskManager::instance());
        OvAuthToken token;
        token.setUserId(0);
        token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
        token.setAgentName(L"OvFileModuleImpl::replicateFileGroup");
        session.open(token);
        const OvFileInfo* latest = source->getLatestFileInfo();
        if (latest) {
            // When the latest version is held locally, copyFileGroup makes a new group from that
            // version alone; otherwise doReplicateFileGroup takes over every version. skipCache
            // matters only in the first case. A group without a latest version gives null.
            result = latest->haveLocalCopy() ? copyFileGroup(*source, folder, session, skipCache)
                                             : doReplicateFileGroup(*source, folder, session);
        }
        session.close();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"replicateFileGroup " << source->getPath() << L": " << e);
        // close can throw after the copy was made, and the wrapper is then freed here. If the
        // copying itself threw, result is still null and delete does nothing.
        delete result;
        result = nullptr;
    }
    return result;
}

// On success the caller owns the wrapper, and the wrapper owns the copy. On each failure the
// result is null, and the unfinished copy is freed with its unique_ptr.
OV::OvFileGroup* OvFileModuleImpl::copyFileGroup(::OvFileGroup& source, OV::OvFolder* folder,
                                                 OvDatastoreSession& session, bool skipCache)
{
    OvFileInfo* latest = source.getLatestFileInfo();
    if (!latest)
        return nullptr;
    const OvString name = source.getDn();
    std::unique_ptr<::OvFileGroup> copy = OvFolderHelper().createFileGroup(OvPath(name));
    if (!copy)
        return nullptr;
    copy->setDn(name);
    ::OvFolder::setParentFolder(*copy, OvPath(folder->getPath()));
    OvDsId id;
    // The id comes from the signed-in user's bucket, whereas doReplicateFileGroup takes one from
    // the source's bucket.
    const int32_t status = session.reserveDsId(OvLoginManager::instance().getBucketId(), id);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"copyFileGroup (" << name << L")" << L" failed reserving dsid (OvVolume::Status: "
                                              << status << L")");
        return nullptr;
    }
    copy->setPath(id);
    copy->setResultSet(source.getResultSet());
    OvFileInfo version(localWorkspace());
    OvString cacheName;
    // The name is set on the version before the copy takes it over, and the same name is used
    // again when the file is put into the cache below. With skipCache it stays empty.
    if (!skipCache) {
        cacheName = OvFileCacheName::getCacheName(source, source.getLastKey(), false);
        version.setCacheName(cacheName);
    }
    OvString key;
    bool copied = false;
    try {
        OvString storageKey;
        OvString storageClass;
        // Fills in key, which names the new version in the steps that follow.
        copied = copy->updateFileFromLatest(version, key);
        // The caller reads the copy's latest version before any save could
        // name it.
        if (copied)
            copy->setLastKey(key);
        // Tried only if the step before succeeded, since copied is tested first.
        copied = copied && OvStorageManager::instance().copyFileAndLink(*copy, *latest, key, &session, storageKey,
                                                                        storageClass);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"copyFileGroup (" << name << L"): " << e);
        copied = false;
    }
    if (!copied) {
        OV_LOG(s_plog, 5, L"copyFileGroup (" << name << L"): copying the stored file failed");
        return nullptr;
    }
    if (!skipCache) {
        // A copy that can't be cached counts as failed, and the caller gets null.
        const int cached = OvFileCacheManager::instance().cacheLocalFile(*copy, key, cacheName);
        if (cached != 0) {
            OV_LOG(s_plog, 5, L"copyFileGroup: failed to add newly copied file to the cache with status " << cached);
            return nullptr;
        }
    }
    return new OvFileGroupImpl(std::move(copy));
}

// Makes a group of the source's own type under a new id, gives it all versions, copies the files
// held locally and adds it to the folder. Until the last line a unique_ptr owns the new group, so
// an early return frees it.
OV::OvFileGroup* OvFileModuleImpl::doReplicateFileGroup(::OvFileGroup& source, OV::OvFolder* folder,
                                                        OvDatastoreSession& session)
{
    // The source's own class: OvDatastoreObject's static getObjectType would
    // name the base type, of which no file group is made.
    std::unique_ptr<OvObject> made(OvObjectManager::instance().createObject(source.OvObject::getObjectType()));
    // For a moment both pointers hold the same object, so nothing but the null test may stand
    // between here and the release. If the cast fails, made is the only owner and frees the
    // object.
    std::unique_ptr<::OvFileGroup> copy(dynamic_cast<::OvFileGroup*>(made.get()));
    if (!copy)
        return nullptr;
    made.release();
    const int bucket = OvPath(source.getPath()).getBucketNumber();
    OvDsId id;
    if (session.reserveDsId(bucket, id) != 0) {
        OV_LOG(s_plog, 5, L"doReplicateFileGroup: reserveDsId for " << bucket << L" failed");
        return nullptr;
    }
    ::OvFileGroup::replicateAllVersions(source, id, *copy);
    copy->setResultSet(source.getResultSet());
    // The copy joins only the destination folder.
    copy->removeMembership(OvString(), OvPath());
    // A file that can't be copied doesn't stop the replication: the failure is logged, and the
    // group is still added to the folder.
    copyReplicatedFiles(source, *copy);
    auto wrapper = std::make_unique<OvFileGroupImpl>(std::move(copy));
    if (folder->moveFile(wrapper.get(), nullptr) != 0) {
        OV_LOG(s_plog, 5, L"doReplicateFileGroup: adding " << wrapper->getPath() << L" to " << folder->getPath()
                                                            << L" failed");
        return nullptr;
    }
    // Released only after the move has succeeded; the caller now has to delete it.
    return wrapper.release();
}

// Pairs the versions by key, which works because the copy's keys are looked up unchanged in the
// source.
void OvFileModuleImpl::copyReplicatedFiles(::OvFileGroup& source, ::OvFileGroup& copy)
{
    try {
        // The keys are gathered first so that the loop doesn't walk the map while
        // copyReplicatedFile, which is handed the group itself, is at work on it.
        std::vector<OvString> keys;
        for (const auto& entry : copy.getGlobalMap())
            keys.push_back(entry.first);
        for (const OvString& key : keys) {
            const OvFileInfo* original = source.getFileInfo(key);
            if (!original) {
                OV_LOG(s_plog, 5, L"Failed to find file with key " << key << L" in file group " << source.getPath());
                continue;
            }
            // Without a local file there is nothing to copy, so this version is passed over
            // without a log entry.
            if (!original->haveLocalCopy())
                continue;
            const OvString cacheName = OvFileCacheName::getCacheName(copy, key, false);
            const int status = OvFileCacheManager::instance().copyReplicatedFile(copy, key, *original, cacheName);
            // A failed status costs only this version, and the loop goes on; an exception ends the
            // loop for the rest.
            if (status != 0) {
                OV_LOG(s_plog, 5, L"copyReplicatedFile from " << source.getPath() << L":" << key << L" to "
                                                              << copy.getPath() << L" in cache " << cacheName
                                                              << L" failed with status " << status);
            }
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"copyFileGroup failed: " << e);
    }
}

// --- transfer status

void OvFileModuleImpl::setTransferListener(OV::OvFileTransferListener* listener)
{
    // Taken while a status call runs, so an old listener is not called after
    // this returns.
    TransferGuard guard(m_listenerLock);
    // Null is accepted and ends the calls.
    m_transferListener = listener;
}

void OvFileModuleImpl::statusChanged(const OvString&)
{
    // The mutex is recursive, so the program can call setTransferListener from inside its own
    // callback without blocking itself.
    TransferGuard guard(m_listenerLock);
    if (m_transferListener)
        m_transferListener->transferStatusChanged();
}

int OvFileModuleImpl::getRemainingUploadCount()
{
    return OvPhotosStatusManager::instance().getRemainingUploadCount();
}

// The shift divides by 8 and drops the remainder: 1000 and 1007 both give 125, and a rate below 8
// gives 0. getDownloadRate does the same.
unsigned int OvFileModuleImpl::getUploadRate() { return OvPhotosStatusManager::instance().getUploadRate() >> 3; }

unsigned int OvFileModuleImpl::getDownloadRate()
{
    return OvPhotosStatusManager::instance().getDownloadRate() >> 3;
}

// The manager's text is read before the module's lock is taken: a status
// call holds the manager's lock while it waits for the listener's.
const wchar_t* OvFileModuleImpl::getUploadRateText()
{
    const OvString text = OvPhotosStatusManager::instance().getUploadRateText();
    AdapterGuard guard(m_textLock);
    m_uploadText = text;
    // Points into the member, so the text is valid only until the next call here replaces it; a
    // caller that needs it longer must copy it.
    return m_uploadText.c_str();
}

const wchar_t* OvFileModuleImpl::getDownloadRateText()
{
    const OvString text = OvPhotosStatusManager::instance().getDownloadRateText();
    AdapterGuard guard(m_textLock);
    // Kept apart from the upload text, so asking for one leaves a pointer to the other intact.
    m_downloadText = text;
    return m_downloadText.c_str();
}

} // namespace OVIMPL
