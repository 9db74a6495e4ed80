/*
 * Runs the named file caches that share one database, together with the datastore session that
 * keeps them in step with stored file groups. Starting reads the saved limits, which creates the
 * caches they name, fills those caches from the database, then opens two standing queries whose
 * listeners call back into the singleton. One callback evicts versions of removed groups, the
 * other unlinks local files kept until their upload once the server has them. Callbacks and public
 * calls share the books under m_lock, so closing a query or waiting for its callbacks during
 * shutdown happens with that lock released. Stop before cleanup: stop ends the callbacks, cleanup
 * then empties the books and closes the database.
 */
#include "OvFileCacheManager.h"

#include <utility>
#include <vector>

#include "OvAuditDump.h"
#include "OvAuthToken.h"
#include "OvCacheLimit.h"
#include "OvConfigElement.h"
#include "OvCountdown.h"
#include "OvDatabase.h"
#include "OvDatabaseManager.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileCache.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileRefListener.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvStorageManager.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"
#include "OvThreadTaskManager.h"
#include "OvVolume.h"

OvLogger* OvFileCacheManager::s_plog = ovGetLogger(L"datastore.file.cache_manager");

namespace {

// Identity under which start opens the manager's session; the limit records and file groups are
// read and saved through that session.
OvAuthToken fileCacheManagerToken()
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"FileCacheManager");
    return token;
}

// Applies each saved limit without saving it again.
class OvCacheLimitListener : public OvQueryListener {
public:
    // Keeps only a reference to the countdown, so the countdown must outlive the listener.
    // readSavedCacheLimits declares it first, which makes it the last of its locals to be
    // destroyed.
    OvCacheLimitListener(OvTaskManagerProvider* session, OvCountdown& done)
        : OvQueryListener(session), m_done(done)
    {
    }
    // Cancelling here, not in the base destructor, means a callback still running finds the
    // overrides and m_done intact.
    ~OvCacheLimitListener() override { cancel(); }
    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        // Calls applyCacheLimit without taking m_lock, because start holds it until the query has
        // finished; taking it from another thread would block both. The limit has just been read
        // from its record, so saving is turned off.
        if (auto* limit = dynamic_cast<OvCacheLimit*>(object.get()))
            OvFileCacheManager::instance().applyCacheLimit(limit->getName(), limit->getLimit(), false);
    }
    void updatesComplete() override { m_done.countDown(); }
    // An error ends the query as well, so a zero count means that it finished, not that it
    // succeeded.
    void handleError() override { m_done.countDown(); }

private:
    OvCountdown& m_done;
};

// Removed file groups whose versions are cached.
class OvFileCacheListener : public OvQueryListener {
public:
    explicit OvFileCacheListener(OvTaskManagerProvider* session) : OvQueryListener(session) {}
    ~OvFileCacheListener() override { cancel(); }
    void handleRemove(std::unique_ptr<OvDatastoreObject> object, bool) override
    {
        // purgeDeletedFileGroup takes m_lock, which is why stop must not hold that lock while it
        // waits for this listener.
        if (auto* group = dynamic_cast<OvFileGroup*>(object.get()))
            OvFileCacheManager::instance().purgeDeletedFileGroup(*group);
    }
};

// Live file groups with a version kept until its upload that the server has.
class OvEvictOnUploadListener : public OvQueryListener {
public:
    explicit OvEvictOnUploadListener(OvTaskManagerProvider* session) : OvQueryListener(session) {}
    ~OvEvictOnUploadListener() override { cancel(); }
    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        if (auto* group = dynamic_cast<OvFileGroup*>(object.get()))
            OvFileCacheManager::instance().evictOnUpload(*group);
    }
};

const OvObjectType& fileGroupType()
{
    // Filled from a temporary group on the first call and kept, so the returned reference stays
    // valid for both standing queries.
    static const OvObjectType type = OvFileGroup().OvObject::getObjectType();
    return type;
}

// Names that mark a version's state and can never be a cache.
bool isCacheableName(const OvString& name)
{
    return !name.empty() && name != OvFileInfo::kCacheNone && name != OvFileInfo::kCachePendingUpload;
}

} // namespace

OvFileCacheManager& OvFileCacheManager::instance()
{
    // The pointer is never deleted, so no destructor runs at static teardown and a late caller on
    // another thread still finds a live object.
    static OvFileCacheManager* const s_instance = new OvFileCacheManager(); // kept until process exit
    return *s_instance;
}

// Puts the singleton back to an unconfigured state without replacing it, so references to it stay
// valid. stop and cleanup come before the guard because they wait for callbacks that may need
// m_lock. cleanup has also destroyed the caches by the time m_database is reset, so none is left
// with a pointer to a deleted database.
void OvFileCacheManager::resetInstance()
{
    OvFileCacheManager& manager = instance();
    manager.stop();
    manager.cleanup();
    Guard guard(manager.m_lock);
    manager.m_enabled = false;
    manager.m_database.reset();
    manager.m_released.clear();
    // One second: ACE_Time_Value takes whole seconds as its first argument.
    manager.m_retryUnit = ACE_Time_Value(1);
    manager.m_activeDownloadLimit = kOvTransferLanes;
}

// Only builds the retry group and the session; the session stays closed until start opens it.
OvFileCacheManager::OvFileCacheManager()
    : OvConfigListener(L"OvFileCacheManager"), OvLifecycleListener(L"OvFileCacheManager"),
      m_retryTasks(std::make_unique<OvTaskGroup>(OvThreadTaskManager::instance(), true, false)),
      m_session(std::make_unique<OvDatastoreSession>(OvThreadTaskManager::instance()))
{
}

OvFileCacheManager::~OvFileCacheManager() = default;

// Without a file_cache section the current settings stay as they are. A database element is
// honoured even when the cache is disabled, but an enabled cache without one is a configuration
// error. The database is only created here; start opens it.
void OvFileCacheManager::configure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    const OvConfigElement* section = root.getChild(L"file_cache");
    if (!section)
        return;
    setEnabled(section->getBoolAttribute(L"enabled", false, false));
    const OvConfigElement* database = section->getChild(L"database");
    if (m_enabled && !database)
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"file cache db not configured", L"default")));
    if (database) {
        // Built in a local first, so a throw from createDatabase leaves the previous m_database in
        // place.
        std::unique_ptr<OvDatabase> db;
        OvDatabaseManager::instance().createDatabase(*database, db);
        m_database = std::move(db);
    }
}

// Takes no lock itself; configure calls it with m_lock held. The flag is acted on by the next
// start, so changing it does not open or close anything by itself.
void OvFileCacheManager::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (enabled)
        OV_LOG(s_plog, 6, L"Enabling file cache");
}

// Takes ownership. Caches are handed the raw pointer when they are created, so set the database
// before the first getCache and before start.
void OvFileCacheManager::setDatabase(std::unique_ptr<OvDatabase> database)
{
    Guard guard(m_lock);
    m_database = std::move(database);
}

bool OvFileCacheManager::isOpened()
{
    Guard guard(m_lock);
    return m_opened;
}

void OvFileCacheManager::start()
{
    Guard guard(m_lock);
    // Set even when the cache is disabled, so isOpened tells whether start has run, not whether
    // caching is on.
    m_opened = true;
    if (!m_enabled)
        return;
    // Everything below reads or queries through this session, so it has to be open first.
    m_session->open(fileCacheManagerToken());
    if (m_database && !m_database->isOpen())
        m_database->open();
    // Must come before initializeCaches: applying a saved limit creates its cache, and
    // initializeCaches visits only caches already in the map. With limits saved for two names and
    // an empty map, two caches exist afterwards and both are then filled.
    readSavedCacheLimits();
    initializeCaches();
    listenForRemoves();
    openEvictOnUploadQuery();
    // Before the start-time requests: a download they start is reported here.
    OvDownloadListener::install(this);
    resetActiveDownloads();
    triggerResumableDownloads();
    m_retryTasks->start();
}

// May be called repeatedly, or without a start: the session is closed in any case, and the rest is
// skipped unless m_opened is set. After a start with the cache disabled the query pointers are
// null, which closeQuery accepts.
void OvFileCacheManager::stop()
{
    std::unique_ptr<OvQuery> removesQuery;
    std::unique_ptr<OvQueryListener> removesListener;
    std::unique_ptr<OvQuery> evictQuery;
    std::unique_ptr<OvQueryListener> evictListener;
    {
        Guard guard(m_lock);
        m_session->close();
        if (!m_opened)
            return;
        m_opened = false;
        // Moved into locals so they can be closed after the lock is released while the members are
        // already null for anyone who takes it next.
        removesQuery = std::move(m_removesQuery);
        removesListener = std::move(m_removesListener);
        evictQuery = std::move(m_evictQuery);
        evictListener = std::move(m_evictListener);
        // Uninstalls only itself; a listener that someone else has installed since stays in place.
        if (OvDownloadListener::get() == this)
            OvDownloadListener::install(nullptr);
    }
    // Unlocked: a retry task that is running takes the lock.
    m_retryTasks->stop();
    // Outside the lock: a callback still running takes it, and the
    // listeners wait for their callbacks when they go.
    closeQuery(removesQuery, removesListener);
    closeQuery(evictQuery, evictListener);
}

// Accepts null for either pointer and leaves both null. The query is closed before its listener is
// cancelled, and the listener is deleted before the query.
void OvFileCacheManager::closeQuery(std::unique_ptr<OvQuery>& query, std::unique_ptr<OvQueryListener>& listener)
{
    if (query)
        query->close();
    if (listener)
        listener->cancel();
    listener.reset();
    query.reset();
}

void OvFileCacheManager::cleanup()
{
    // References outlive the manager's run and are released on whatever
    // thread their holder lets go of them, which reads these books under
    // the lock. The listener and the caches leave the books under it too but
    // go outside it: closing them waits for callbacks that may take it.
    std::unique_ptr<OvFileRefListener> resumedListener;
    std::map<OvString, std::unique_ptr<OvFileCache>> caches;
    {
        Guard guard(m_lock);
        // The listeners belong to their callers; only the books of them go.
        m_listeners.clear();
        m_downloadQueue.clear();
        m_activeDownloads.clear();
        m_downloadRetries.clear();
        m_takenBack.clear();
        m_released.clear();
        {
            // m_pendingLock is taken inside m_lock here; code that needs both must keep this order
            // to avoid a deadlock.
            ACE_Guard<ACE_Thread_Mutex> pendingGuard(m_pendingLock);
            m_downloadsPending = false;
        }
        resumedListener = std::move(m_resumedListener);
        caches.swap(m_caches);
        // Closed but not deleted: the caches destroyed below were given a pointer to it, and a
        // later start can open it again.
        if (m_database && m_database->isOpen())
            m_database->close();
    }
    resumedListener.reset();
    caches.clear();
}

// Creates the cache on first use, unlike findCache. The result is null for a name that cannot be a
// cache; otherwise m_caches owns it and the pointer is good only until cleanup.
OvFileCache* OvFileCacheManager::getCache(const OvString& name)
{
    Guard guard(m_lock);
    return getCacheUnlocked(name);
}

// The caller must hold m_lock, since both the lookup and the insertion touch m_caches.
OvFileCache* OvFileCacheManager::getCacheUnlocked(const OvString& name)
{
    auto found = m_caches.find(name);
    if (found != m_caches.end())
        return found->second.get();
    if (!isCacheableName(name)) {
        OV_LOG(s_plog, 5, L"refusing \"" << name << L"\" as a cache name");
        return nullptr;
    }
    OV_LOG(s_plog, 8, L"Creating file cache: " << name);
    auto cache = std::make_unique<OvFileCache>(name, m_database.get());
    OvFileCache* raw = cache.get();
    m_caches.emplace(name, std::move(cache));
    return raw;
}

// For names read from stored versions: an unknown name gives null and a log line instead of a new,
// empty cache.
OvFileCache* OvFileCacheManager::findCache(const OvString& name)
{
    Guard guard(m_lock);
    auto found = m_caches.find(name);
    if (found != m_caches.end())
        return found->second.get();
    OV_LOG(s_plog, 5, L"unknown file cache \"" << name << L"\"");
    return nullptr;
}

// The caller must hold m_lock. Zero is accepted, negative limits are not. The cache gets the limit
// first and the record follows only if save is set, so a failed read or save leaves the new limit
// in force in memory. For example, saving 1000 for a name without a record creates one at the
// name's id; saving 2000 later finds that record and changes it in place.
void OvFileCacheManager::applyCacheLimit(const OvString& name, int64_t limit, bool save)
{
    if (limit < 0) {
        OV_LOG(s_plog, 5, L"refusing the negative limit " << limit << L" for cache \"" << name << L"\"");
        return;
    }
    OvFileCache* cache = getCacheUnlocked(name);
    if (!cache)
        return;
    cache->setCacheLimit(limit);
    if (!save)
        return;
    OvDsId dsid;
    OvDsIdManager::instance().getFileCacheDsId(name, dsid);
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, dsid);
    std::unique_ptr<OvCacheLimit> record;
    // An object of another type at this id fails the cast and, its status being OK, falls through
    // to the last branch, so it is not overwritten.
    if (status == OvVolume::VOL_STATUS_OK && dynamic_cast<OvCacheLimit*>(object.get())) {
        // The cast was checked above, so ownership can pass from the general pointer to the typed
        // one.
        record.reset(static_cast<OvCacheLimit*>(object.release()));
        record->setLimit(limit);
    } else if (status == OvVolume::VOL_STATUS_NOT_FOUND) {
        record = std::make_unique<OvCacheLimit>(name, limit);
        record->setPath(dsid);
    } else {
        OV_LOG(s_plog, 5, L"Could not retrieve saved cache limit");
        return;
    }
    if (m_session->saveObject(*record, 0) != OvVolume::VOL_STATUS_OK)
        OV_THROW(OvVolumeException(L"Could not save cache limit"));
}

void OvFileCacheManager::setCacheLimit(const OvString& name, int64_t limit)
{
    Guard guard(m_lock);
    applyCacheLimit(name, limit, true);
}

void OvFileCacheManager::readSavedCacheLimits()
{
    // Locals go in reverse order: the listener cancels first, then the query, and the countdown
    // last.
    OvCountdown done(1);
    OvQuery query(m_session.get());
    query.setName(L"readSavedCacheLimits");
    OvDsId root;
    OvDsIdManager::instance().getRootDsId(root);
    query.setPath(root);
    query.addTypeTestSpec(OvCacheLimit().OvObject::getObjectType(), nullptr, -1, 0);
    OvCacheLimitListener listener(m_session.get(), done);
    query.execute(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
    // execute returns once every callback it queued has run, the completion
    // among them: nothing is left to wait for.
    if (done.getCount() != 0)
        OV_LOG(s_plog, 5, L"readSavedCacheLimits: the query did not complete");
}

void OvFileCacheManager::initializeCaches()
{
    OV_LOG(s_plog, 8, L"initializing caches from filecache db");
    for (auto& item : m_caches)
        item.second->initFromDb();
}

void OvFileCacheManager::listenForRemoves()
{
    // Both are null on a first start and after stop; this matters only when start is called again
    // without a stop between.
    closeQuery(m_removesQuery, m_removesListener);
    m_removesQuery = std::make_unique<OvQuery>(m_session.get());
    m_removesListener = std::make_unique<OvFileCacheListener>(m_session.get());
    m_removesQuery->setName(L"listenForRemoves");
    // The test limits the query to groups with cached versions, so removing other groups causes no
    // callback.
    m_removesQuery->addTypeTestSpec(fileGroupType(), OvFileGroup::createCachedFilesTest(), -1, 0);
    m_removesQuery->setPath(OvPath(L"/"));
    m_removesQuery->open(m_removesListener.get(), OvQuery::NOTIFY_DELETED_CHANGES, false);
}

void OvFileCacheManager::openEvictOnUploadQuery()
{
    closeQuery(m_evictQuery, m_evictListener);
    m_evictQuery = std::make_unique<OvQuery>(m_session.get());
    m_evictListener = std::make_unique<OvEvictOnUploadListener>(m_session.get());
    m_evictQuery->setName(L"evictOnUpload");
    m_evictQuery->addTypeTestSpec(fileGroupType(), OvFileGroup::createCachePendingUploadTest(), -1, 0);
    m_evictQuery->setPath(OvPath(L"/"));
    m_evictQuery->open(m_evictListener.get(), OvQuery::NOTIFY_LIVE_NO_SCAN, false);
}

// Handles each version of a removed group by its state: one with a local copy in a named cache is
// evicted, one still waiting for its download from the server is reported as failed, and others
// are left alone.
void OvFileCacheManager::purgeDeletedFileGroup(OvFileGroup& group)
{
    Guard guard(m_lock);
    const OvPath& path = group.getPath();
    OV_LOG(s_plog, 8, L"purgeDeletedFileGroup: " << path);
    group.forEachFileInfo([&](const OvString& key, OvFileInfo& info) {
        if (info.haveLocalCopy() && info.getCacheName() != OvFileInfo::kCacheNone) {
            OV_LOG(s_plog, 8, L"purgeDeletedFileGroup: evicting " << path << L":" << key << L" from cache");
            // findCache takes m_lock again on this thread, so the lock has to be recursive.
            if (OvFileCache* cache = findCache(info.getCacheName()))
                cache->evictFile(path, key);
        } else if (info.isDownloadRequested() && info.isPresentOnServer()) {
            OV_LOG(s_plog, 8, L"purgeDeletedFileGroup: " << path << L":" << key << L" pending download");
            // handleFailedDownload takes ownership of the group it is given, while this one
            // belongs to the caller and is still being walked. Each waiting version therefore gets
            // its own clone.
            std::unique_ptr<OvDatastoreObject> copy = group.clone();
            auto* copied = dynamic_cast<OvFileGroup*>(copy.get());
            if (copied) {
                // Released only after the cast succeeded; otherwise copy still owns the clone and
                // frees it.
                copy.release();
                handleFailedDownload(key, std::unique_ptr<OvFileGroup>(copied), true);
            }
        }
        return true;
    });
}

// Uses the group from the query only to find a candidate, then reads the stored group again,
// because the state may have changed before this callback got the lock. Handles one version per
// call: with versions A (not cached) and B (pending upload, on the server), the walk ends at B and
// only B is cleared.
void OvFileCacheManager::evictOnUpload(OvFileGroup& group)
{
    Guard guard(m_lock);
    OvString pendingKey;
    group.forEachFileInfo([&](const OvString& key, OvFileInfo& info) {
        if (info.getCacheName() == OvFileInfo::kCachePendingUpload && info.isPresentOnServer()) {
            pendingKey = key;
            return false;
        }
        return true;
    });
    if (pendingKey.empty())
        return;
    std::unique_ptr<OvFileGroup> stored;
    OvFileInfo* info = nullptr;
    if (!lookupInfo(group.getPath(), pendingKey, stored, info)) {
        OV_LOG(s_plog, 5, L"evictOnUpload: group not found");
        return;
    }
    // Repeats the check on the fresh copy; without it, a version since moved into a real cache
    // would lose its file.
    if (info->getCacheName() != OvFileInfo::kCachePendingUpload) {
        OV_LOG(s_plog, 8, L"evictOnUpload: file no longer pending eviction");
        return;
    }
    // info points into stored, so the save below writes the cleared fields.
    unlinkAndClearCacheState(*info);
    m_session->saveObject(*stored, 0);
}

// Changes only the given version in memory; the caller saves its group. A file that cannot be
// removed is logged and not reported, so the record is cleared all the same.
void OvFileCacheManager::unlinkAndClearCacheState(OvFileInfo& info)
{
    // Taken as a copy because the key is blanked below but still needed to remove the file.
    const OvString storageKey = info.getStorageKey();
    OV_LOG(s_plog, 8, L"unlinkAndClearCacheState: " << storageKey);
    info.setCacheName(OvFileInfo::kCacheNone);
    info.setHaveLocalCopy(false);
    info.setStorageKey(OvString());
    info.setLocalSize(0);
    OV_LOG(s_plog, 8, L"unlinking file at " << storageKey);
    try {
        OvStorageManager::instance().removeFile(storageKey);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 8, L"could not unlink " << storageKey << L": " << e);
    }
}

// Sets group and info only on success. info points inside group, so it is valid only as long as
// the caller keeps that group.
bool OvFileCacheManager::lookupInfo(const OvPath& groupPath, const OvString& key, std::unique_ptr<OvFileGroup>& group,
                                    OvFileInfo*& info)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, groupPath);
    if (status != OvVolume::VOL_STATUS_OK || !object) {
        OV_LOG(s_plog, 8, L"lookupInfo - could not retrieve object at " << groupPath << L" due to volume error "
                                                                         << status);
        return false;
    }
    auto* found = dynamic_cast<OvFileGroup*>(object.get());
    if (!found) {
        OV_LOG(s_plog, 5, L"invalid FileGroup at " << groupPath);
        return false;
    }
    OvFileInfo* version = found->getFileInfo(key);
    if (!version) {
        OV_LOG(s_plog, 8, L"FileGroup at " << groupPath << L" does not contain member with key " << key);
        return false;
    }
    // Ownership moves only now, after the last check that can fail; until then an early return
    // frees the object.
    object.release();
    group.reset(found);
    info = version;
    return true;
}

// Waits for the callbacks of both standing queries. Before start and after stop there are no
// listeners, so it returns at once.
void OvFileCacheManager::drainStandingQueries()
{
    std::vector<OvTaskGroup*> groups;
    {
        Guard guard(m_lock);
        for (OvQueryListener* listener : {m_removesListener.get(), m_evictListener.get()})
            if (listener)
                groups.push_back(listener->getTaskGroup());
    }
    // Unlocked: the callbacks take the lock. stop, which deletes the
    // listeners, runs on the same thread as the tests that call this.
    for (OvTaskGroup* group : groups)
        group->waitForAllTasks();
}

// Holds m_lock throughout, so the counts and lists describe one moment. Each beginElement needs
// its endElement, or later elements end up nested in the wrong parent.
void OvFileCacheManager::auditDump(OvAuditDump& dump)
{
    Guard guard(m_lock);
    dump.beginElement(L"cachemanager");
    dump.addAttribute(L"enabled", m_enabled);
    dump.addAttribute(L"opened", m_opened);
    dump.addAttribute(L"listeners_number", static_cast<uint32_t>(m_listeners.size()));
    dump.beginElement(L"active_download");
    dump.addAttribute(L"path", getActiveDownload());
    dump.addAttribute(L"priority", getActivePriority());
    dump.addAttribute(L"active", hasPendingDownloads());
    dump.endElement();
    // The full list is written only for two or more downloads; a single one already appears in the
    // active_download element above.
    if (m_activeDownloads.size() > 1) {
        dump.beginElement(L"active_downloads");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_activeDownloads.size()));
        for (const auto& entry : m_activeDownloads) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            dump.addAttribute(L"priority", entry.second);
            dump.endElement();
        }
        dump.endElement();
    }
    for (auto& item : m_caches)
        item.second->auditDump(dump);
    if (!m_downloadRetries.empty()) {
        dump.beginElement(L"download_retries");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_downloadRetries.size()));
        for (const auto& retry : m_downloadRetries) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", retry.first);
            // The first member of the pair is the number of tries; the second is not written to
            // the dump.
            dump.addAttribute(L"trycount", retry.second.first);
            dump.endElement();
        }
        dump.endElement();
    }
    if (!m_released.empty()) {
        dump.beginElement(L"released");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_released.size()));
        for (const OvString& path : m_released) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", path);
            dump.endElement();
        }
        dump.endElement();
    }
    dump.endElement();
}
