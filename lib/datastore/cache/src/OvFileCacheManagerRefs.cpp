// The file cache manager's front door for file content: references to
// present files, and the priority queue of downloads for missing ones, of
// which one at a time is marked for the file syncer to fetch.
#include "OvFileCacheManager.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <set>
#include <utility>

#include "OvDatastoreSession.h"
#include "OvFileCache.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileRefListener.h"
#include "OvFileReference.h"
#include "OvLog.h"
#include "OvObjectContainer.h"
#include "OvStorageManager.h"
#include "OvVolume.h"

namespace {

// The only failure getFileReference explains through errorCode: the file's total size exceeds the
// limit of the whole cache. Its other false returns leave errorCode as the caller set it.
constexpr int32_t kErrorFileTooLarge = 10;

// kCacheNone marks a version kept outside the caches. For such a version the manager reserves no
// room, counts no reference and evicts nothing.
bool isInACache(const OvString& cacheName) { return cacheName != OvFileInfo::kCacheNone; }

// The stored group at path; null (status set) when it cannot be read.
std::unique_ptr<OvFileGroup> fetchGroup(OvDatastoreSession& session, const OvPath& path, int32_t& status)
{
    std::unique_ptr<OvDatastoreObject> object;
    status = session.getObject(object, path);
    // The cast gives null when the object at path is not a file group, so status can be OK while
    // the result is null. Callers therefore test the pointer and use status only for their log
    // lines.
    auto* group = status == OvVolume::VOL_STATUS_OK ? dynamic_cast<OvFileGroup*>(object.get()) : nullptr;
    if (!group)
        return nullptr;
    // Ownership passes from object to the returned pointer only after the cast has succeeded; a
    // failed cast leaves object to destroy what it read.
    object.release();
    return std::unique_ptr<OvFileGroup>(group);
}

} // namespace

// Classes 0 and 1 become -2, then 2 to 5 become -1, 0, 1 and 2; a class outside that range keeps
// the listener's current priority. Only the listener object receives the mapped number: the
// listener lists and the download queue work with the unmapped priority.
int32_t OvFileCacheManager::listenerPriority(int32_t priorityClass, int32_t current)
{
    switch (priorityClass) {
    case 0:
    case 1:
        return -2;
    case 2:
        return -1;
    case 3:
        return 0;
    case 4:
        return 1;
    case 5:
        return 2;
    default:
        return current;
    }
}

// An empty list yields the smallest int32_t, so it ranks below any real priority. Entries at 2, 5
// and 3 give 5.
int32_t OvFileCacheManager::highestListenerPriority(const ListenerList& list) const
{
    int32_t highest = std::numeric_limits<int32_t>::min();
    for (const ListenerEntry& entry : list)
        highest = std::max(highest, entry.priority);
    return highest;
}

// The group moves into the reference and the reference goes to the listener, so a caller must not
// touch its group, or an OvFileInfo pointer taken from it, after this call.
void OvFileCacheManager::postReference(OvFileRefListener* listener, std::unique_ptr<OvFileGroup> group,
                                       const OvString& key)
{
    listener->postFileRef(std::make_unique<OvFileReference>(std::move(group), key));
}

// True means the listener was either handed a reference during the call or registered to wait for
// a download; false means it was neither. The order of the tests matters: first others already
// waiting, then a download already marked, then a local copy, and only then a new download.
bool OvFileCacheManager::getFileReference(const OvPath& groupPath, OvFileRefListener* listener, const OvString& key,
                                          const OvString& cacheName, int32_t priority, bool resumable,
                                          int32_t* errorCode)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"getFileReference " << groupPath << L":" << key << L" with cache " << cacheName);
    if (!listener)
        return false;
    listener->setPriority(listenerPriority(priority, listener->getPriority()));
    const bool cached = isInACache(cacheName);
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    if (m_downloadRetries.count(versionPath))
        OV_LOG(s_plog, 8, L"requested file currently in retry queue");
    // While a version is in the released set, removeReference ignores it and
    // getCachedFileReference refuses it. A new request ends that state, so that references counted
    // from here on are also given back.
    if (m_released.erase(versionPath))
        OV_LOG(s_plog, 8, L"getFileReference: removing requested file from released set");

    std::unique_ptr<OvFileGroup> group;
    OvFileInfo* info = nullptr;
    // info points into group, so it lives no longer than group does and has to be looked up again
    // after each step that may prune versions.
    if (!lookupInfo(groupPath, key, group, info)) {
        OV_LOG(s_plog, 5, L"getFileReference: info lookup failed for " << groupPath << L":" << key);
        return false;
    }
    // The resumable flag and the cache name are stored before the request goes further. A later
    // resumable request finds the flag set and skips the save.
    if (resumable) {
        if (!info->isResumableDownloadRequested()) {
            OV_LOG(s_plog, 8, L"getFileReference: setting resumable flag");
            info->setResumableDownloadRequested(true);
            info->setCacheName(cacheName);
            const int32_t status = m_session->saveObject(*group, 0);
            if (status != OvVolume::VOL_STATUS_OK) {
                OV_LOG(s_plog, 5, L"getFileReference: setResumableDownloadRequested failed with status " << status);
                return false;
            }
            // Saving can prune versions from the group, which would leave the old pointer
            // dangling. A null result means this version is gone.
            info = group->getFileInfo(key);
            if (!info) {
                OV_LOG(s_plog, 8, L"getFileReference: info pruned after save");
                return false;
            }
        } else {
            OV_LOG(s_plog, 8, L"getFileReference: resumable flag already set");
        }
    } else {
        OV_LOG(s_plog, 8, L"getFileReference: file " << groupPath << L":" << key << L" is not resumable.");
    }

    // Somebody already waits for this version, so the listener joins that list instead of starting
    // a request of its own. This test must come before the addListener call below, which would
    // replace the existing list and lose its listeners.
    if (m_listeners.count(versionPath))
        return appendListener(groupPath, listener, key, cacheName, priority);
    if (info->isDownloadRequested()) {
        // Its download runs already (nobody waits for it yet): it serves
        // this listener when it completes.
        addListener(listener, groupPath, key, priority, cacheName);
        return true;
    }
    // The stored flag may no longer match the disk. The check can clear it, and the request then
    // carries on towards a download as if the file had never been here.
    if (info->haveLocalCopy()) {
        verifyLocalFiles(*group);
        info = group->getFileInfo(key);
        if (!info) {
            OV_LOG(s_plog, 8, L"getFileReference: info pruned after verifyLocalFiles");
            return false;
        }
    }
    if (cached) {
        OvFileCache* cache = getCacheUnlocked(cacheName);
        if (!cache)
            return false;
        // The reference is counted in the cache before the listener receives its object;
        // removeReference later gives that count back.
        if (cache->isCached(groupPath, key)) {
            OV_LOG(s_plog, 8, L"getFileReference: adding ref to cached file");
            cache->addReference(groupPath, key);
            postReference(listener, std::move(group), key);
            return true;
        }
        // The comparison is with the cache's limit, not its free room, because a larger file could
        // not fit even in an empty cache. With a limit of 100, a size of 120 fails here while a
        // size of 100 goes on.
        if (cache->getCacheLimit() < info->getTotalSize()) {
            OV_LOG(s_plog, 5, L"getFileReference: file too large (" << info->getTotalSize() << L") for cache "
                                                                    << cacheName << L" (" << cache->getCacheLimit()
                                                                    << L")");
            if (errorCode)
                *errorCode = kErrorFileTooLarge;
            return false;
        }
        if (info->haveLocalCopy()) {
            OV_LOG(s_plog, 5, L"getFileReference: file " << groupPath << L":" << key
                                                         << L" isn't in a cache but has a local copy, re-adding to cache");
            // This reservation only settles whether the cache can take the file. It is given back
            // at once, before insertReferenced enters the file itself, so no reservation outlives
            // this branch.
            if (!cache->reserveCapacity(groupPath, key, info->getTotalSize())) {
                OV_LOG(s_plog, 5, L"getFileReference failed - insufficient space in cache");
                return false;
            }
            cache->releaseReservedCapacity(groupPath, key);
            if (info->getCacheName() != cacheName) {
                // The reference drops its cache reference in the cache the
                // version names: it must name the one that now holds it.
                info->setCacheName(cacheName);
                // A failed save is logged but does not end the request: the group in memory, which
                // the reference will own, already names the right cache.
                const int32_t status = m_session->saveObject(*group, 0);
                if (status != OvVolume::VOL_STATUS_OK)
                    OV_LOG(s_plog, 5, L"getFileReference: could not record cache " << cacheName << L" for "
                                                                                   << groupPath << L":" << key
                                                                                   << L", status " << status);
                info = group->getFileInfo(key);
                if (!info) {
                    OV_LOG(s_plog, 8, L"getFileReference: info pruned after save");
                    return false;
                }
            }
            cache->insertReferenced(*group, key);
            postReference(listener, std::move(group), key);
            return true;
        }
    } else if (info->haveLocalCopy()) {
        // Outside the caches there is no limit to check and no reference to count, so the local
        // file is handed over directly.
        postReference(listener, std::move(group), key);
        return true;
    }
    // Both branches above return when a local copy exists, so from here on the server is the only
    // source left.
    if (!info->isPresentOnServer()) {
        OV_LOG(s_plog, 6, L"getFileReference: can't download file because it is not on the server " << groupPath
                                                                                                      << L":" << key);
        return false;
    }
    handleRefRequestViaDownload(priority, listener, std::move(group), key, cacheName);
    return true;
}

// The caller must have checked that a list exists for this version: the subscript below would
// otherwise create a null entry and dereference it. If the list's highest priority is 2 and the
// newcomer brings 5, a second entry is queued at 5 while the one at 2 stays. An entry whose turn
// comes when nobody waits any more is dropped by checkQueuedListeners.
bool OvFileCacheManager::appendListener(const OvPath& groupPath, OvFileRefListener* listener, const OvString& key,
                                        const OvString& cacheName, int32_t priority)
{
    OV_LOG(s_plog, 8, L"appending listener " << static_cast<const void*>(listener) << L" to previously queued download");
    ListenerList& list = *m_listeners[OvFileGroup::makeFileInfoPath(groupPath, key)];
    const int32_t highest = highestListenerPriority(list);
    if (highest < priority) {
        OV_LOG(s_plog, 8, L"appendListener: raising priority of queued download from " << highest << L" to "
                                                                                         << priority);
        // The group is fetched before the listener is added, so a false return leaves the list as
        // it was and the listener unregistered.
        int32_t status = 0;
        std::unique_ptr<OvFileGroup> group = fetchGroup(*m_session, groupPath, status);
        if (!group) {
            OV_LOG(s_plog, 8, L"appendListener: object retrieval failed with status " << status);
            return false;
        }
        queueDownload(priority, std::move(group), key, cacheName);
    }
    list.push_back({listener, priority, cacheName});
    return true;
}

// Starts a new list and replaces whatever was stored for the version. Both callers get here only
// after getFileReference found no list for it.
void OvFileCacheManager::addListener(OvFileRefListener* listener, const OvPath& groupPath, const OvString& key,
                                     int32_t priority, const OvString& cacheName)
{
    OV_LOG(s_plog, 8, L"adding listener " << static_cast<const void*>(listener));
    auto list = std::make_unique<ListenerList>();
    list->push_back({listener, priority, cacheName});
    m_listeners[OvFileGroup::makeFileInfoPath(groupPath, key)] = std::move(list);
}

// Adds an entry without looking for an older one for the same version, so a version can be queued
// at several priorities at once. Which of them still count is decided when they are dequeued. It
// starts nothing itself: serviceDownloadQueue has to run afterwards.
void OvFileCacheManager::queueDownload(int32_t priority, std::unique_ptr<OvFileGroup> group, const OvString& key,
                                       const OvString& cacheName)
{
    auto entry = std::make_unique<QueuedDownload>();
    entry->group = std::move(group);
    entry->key = key;
    entry->cacheName = cacheName;
    // Worked out in its own statement, while entry still owns the group; inside the push call the
    // entry might already have been moved from.
    const OvString source = ovObjectContainer(*entry->group);
    m_downloadQueue[priority].push(source, std::move(entry));
}

void OvFileCacheManager::handleRefRequestViaDownload(int32_t priority, OvFileRefListener* listener,
                                                     std::unique_ptr<OvFileGroup> group, const OvString& key,
                                                     const OvString& cacheName)
{
    const OvPath groupPath = group->getPath();
    OV_LOG(s_plog, 8, L"handleRefRequestViaDownload: queueing download for " << groupPath << L":" << key);
    // The listener must be registered before the queue is serviced, because serviceDownloadQueue
    // discards an entry whose version has no listeners.
    addListener(listener, groupPath, key, priority, cacheName);
    queueDownload(priority, std::move(group), key, cacheName);
    serviceDownloadQueue();
}

// Each pass takes one entry and either marks its version for download and counts it as active, or
// discards it. The loop ends when the slots are full, when no entry may start, or when the cache
// has no room for the next one. Callers already hold m_lock when they come here, so that lock has
// to be recursive.
void OvFileCacheManager::serviceDownloadQueue()
{
    Guard guard(m_lock);
    // Must run before the loop: with every slot busy the loop would not be entered, and a more
    // urgent entry could not displace a running download.
    validateActiveDownloadPriority();
    DownloadQueue::iterator fifo;
    const std::unique_ptr<QueuedDownload>* next = nullptr;
    while (static_cast<int>(m_activeDownloads.size()) < m_activeDownloadLimit &&
           (next = nextQueuedDownload(fifo)) != nullptr) {
        // Room is reserved while the entry is still queued, so on failure it keeps its place.
        // Stopping here, rather than trying the next entry, keeps later and perhaps smaller files
        // from taking the room it waits for.
        if (!reserveQueuedDownloadSpace(**next))
            break;
        // Copied now because fifo becomes invalid if its queue runs empty and is erased below.
        const int32_t priority = fifo->first;
        // Its folder has had its turn.
        std::unique_ptr<QueuedDownload> entry;
        // The entry is matched by its address in the queue, not by its path, so a second entry for
        // the same version is not taken by mistake. next must not be used after this.
        fifo->second.take([next](const std::unique_ptr<QueuedDownload>& queued) { return &queued == next; }, &entry);
        if (fifo->second.empty())
            m_downloadQueue.erase(fifo);
        // The entry holds the group as it was when requested: a download of
        // another of its versions may have saved it since, and marking that
        // old copy would undo what the other download recorded.
        {
            std::unique_ptr<OvFileGroup> current;
            OvFileInfo* currentInfo = nullptr;
            // If the lookup fails, the entry keeps the copy it was queued with, and the outcome of
            // the save below decides whether the download starts.
            if (lookupInfo(entry->group->getPath(), entry->key, current, currentInfo))
                entry->group = std::move(current);
        }

        OvFileGroup& group = *entry->group;
        const OvPath groupPath = group.getPath();
        const OvString& key = entry->key;
        const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
        OvFileInfo* info = group.getFileInfo(key);
        OV_LOG(s_plog, 8, L"Dequeued download " << groupPath << L":" << key << L" with priority " << priority);
        if (!info) {
            // The group held no such version when it was queued.
            OV_LOG(s_plog, 5, L"serviceDownloadQueue: no version " << key << L" in " << groupPath << L". Skipping");
            // This repeats the conditions under which reserveQueuedDownloadSpace turns to a cache,
            // so room is given back only where it may have been set aside.
            if (m_listeners.count(versionPath) && isInACache(entry->cacheName))
                if (OvFileCache* cache = getCacheUnlocked(entry->cacheName))
                    cache->releaseReservedCapacity(groupPath, key);
            continue;
        }
        // Looked up before info's cache name is overwritten and before a save can prune info. It
        // serves as the fallback in the failure path when the entry itself names no cache.
        OvFileCache* versionCache = isInACache(info->getCacheName()) ? getCacheUnlocked(info->getCacheName()) : nullptr;
        // Without listeners reserveQueuedDownloadSpace reserves nothing, so this tells the discard
        // path below whether there can be room to give back.
        const bool hadListeners = m_listeners.count(versionPath) != 0;
        const bool go = checkQueuedListeners(*entry, priority);
        if (go) {
            // The mark, the cache name and a cleared local-copy flag all go into the single save
            // below, so the file syncer does not see the version half prepared.
            info->setDownloadRequested(true);
            info->setCacheName(entry->cacheName);
            OvString storageKey;
            OvString storageClass;
            OvStorageManager::instance().createStorageKeyForFile(key, group, storageKey, storageClass);
            info = group.getFileInfo(key);
            OV_LOG(s_plog, 8, groupPath << L":" << key << L", key: " << storageKey << L", class: " << storageClass);
            // A version about to be fetched must not also claim to be present, so the flag is
            // dropped in the same save that stores the mark.
            if (info->haveLocalCopy()) {
                OV_LOG(s_plog, 5, L"file with local copy in download queue: " << groupPath << L":" << key
                                                                              << L", key: " << storageKey);
                info->setHaveLocalCopy(false);
            }
            OV_LOG(s_plog, 8, L"marking " << groupPath << L":" << key << L" for download");
            const int32_t status = m_session->saveObject(group, 0);
            // A successful save is not enough, since it may have pruned this very version. Only a
            // version that is still in the group takes a slot; otherwise its reservation is
            // returned and the loop tries the next entry.
            if (status == OvVolume::VOL_STATUS_OK && group.getFileInfo(key)) {
                // The entry's priority is kept with the active download:
                // validateActiveDownloadPriority compares against it, and a displaced download is
                // queued again at it.
                m_activeDownloads[versionPath] = priority;
                updateDownloadsPending();
            } else {
                if (status == OvVolume::VOL_STATUS_OK)
                    OV_LOG(s_plog, 8, L"serviceDownloadQueue: info was pruned while download queued.  discarding");
                else if (status == OvVolume::VOL_STATUS_NOT_FOUND)
                    OV_LOG(s_plog, 8, L"queued download deleted from datastore.  skipping.");
                else
                    OV_LOG(s_plog, 5, L"serviceDownloadQueue: failed to save object at " << groupPath
                                                                                         << L".  Skipping");
                // The reservation was made in the cache the entry names.
                if (OvFileCache* cache = isInACache(entry->cacheName) ? getCacheUnlocked(entry->cacheName) : versionCache)
                    cache->releaseReservedCapacity(groupPath, key);
            }
            continue;
        }
        // A discarded entry that reserved room gives it back: another entry
        // for the version reserves again when it reaches the front, and
        // until then nothing else could use that room.
        if (hadListeners && isInACache(entry->cacheName))
            if (OvFileCache* cache = getCacheUnlocked(entry->cacheName))
                cache->releaseReservedCapacity(groupPath, key);
        // Only when nobody waits any more: an entry discarded because its
        // own listeners went leaves the others' download resumable.
        if (!m_listeners.count(versionPath) && info->isResumableDownloadRequested() &&
            !m_downloadRetries.count(versionPath)) {
            OV_LOG(s_plog, 6, L"serviceDownloadQueue: all listeners cancelled, clearing resumable flag for "
                                  << groupPath << L":" << key);
            info->setResumableDownloadRequested(false);
            m_session->saveObject(group, 0);
        }
    }
    // Discarded entries may have emptied the queue since the flag was last
    // set: it must not report a download that nothing will start.
    updateDownloadsPending();
    OV_LOG(s_plog, 8, L"finished servicing download queue: pending download=" << getActiveDownload()
                                                                              << L", active=" << m_activeDownloads.size()
                                                                              << L", Queue.empty="
                                                                              << (m_downloadQueue.empty() ? 1 : 0));
}

// False means only that the cache refused the room. True also covers entries with nothing to
// reserve: no listeners, no cache, or no such version in the group. Those must not block the
// queue, and serviceDownloadQueue sorts them out once they are dequeued.
bool OvFileCacheManager::reserveQueuedDownloadSpace(const QueuedDownload& entry)
{
    const OvPath groupPath = entry.group->getPath();
    if (!m_listeners.count(OvFileGroup::makeFileInfoPath(groupPath, entry.key)) || !isInACache(entry.cacheName))
        return true;
    const OvFileInfo* info = entry.group->getFileInfo(entry.key);
    OvFileCache* cache = getCacheUnlocked(entry.cacheName);
    if (!info || !cache)
        return true;
    if (!cache->reserveCapacity(groupPath, entry.key, info->getTotalSize())) {
        OV_LOG(s_plog, 8, L"cache space not available for queued download");
        return false;
    }
    return true;
}

// Active downloads are keyed by version path, so each path is split to compare its group part.
// While one version of a group is downloading, the group's other queued versions wait, but entries
// of other groups can go ahead. This keeps two downloads from working on the same stored group.
bool OvFileCacheManager::isGroupDownloading(const OvPath& groupPath) const
{
    for (const auto& active : m_activeDownloads) {
        OvPath activeGroup;
        OvString activeKey;
        if (OvFileGroup::splitFileInfoPath(active.first, activeGroup, activeKey) &&
            activeGroup.getPath() == groupPath.getPath())
            return true;
    }
    return false;
}

// On success the result points into the queue and fifo names the priority level it came from; both
// hold only until that level is changed. On null, fifo is at the end.
const std::unique_ptr<OvFileCacheManager::QueuedDownload>* OvFileCacheManager::nextQueuedDownload(
    DownloadQueue::iterator& fifo)
{
    // The queue is walked from its highest priority down, and a lower level is reached only when
    // everything above it is skipped.
    for (fifo = m_downloadQueue.begin(); fifo != m_downloadQueue.end(); ++fifo) {
        const auto* found = fifo->second.find([this](const std::unique_ptr<QueuedDownload>& queued) {
            // The condition reads as: nothing is active, or this group is not downloading, then
            // Pick, else Skip. The first test merely avoids the path comparison when there is
            // nothing to compare with.
            return m_activeDownloads.empty() || !isGroupDownloading(queued->group->getPath()) ? OvTurnVerdict::Pick
                                                                                               : OvTurnVerdict::Skip;
        });
        if (found)
            return found;
    }
    return nullptr;
}

// Frees the slot and refreshes the pending flag but starts nothing; the next run of
// serviceDownloadQueue fills the slot. It does not lock before the erase, so m_lock must already
// be held. False means the version was not active.
bool OvFileCacheManager::endActiveDownload(const OvString& versionPath)
{
    if (!m_activeDownloads.erase(versionPath))
        return false;
    updateDownloadsPending();
    return true;
}

// An entry is valid only while some listener still wants at least its priority. If it was queued
// at 5 and that listener has left, with others waiting at 2, then 2 is below 5 and it is
// discarded; the entry queued at 2 serves the rest. An entry at 2 with a listener at 5 passes.
bool OvFileCacheManager::checkQueuedListeners(const QueuedDownload& entry, int32_t priority)
{
    const OvPath groupPath = entry.group->getPath();
    auto found = m_listeners.find(OvFileGroup::makeFileInfoPath(groupPath, entry.key));
    if (found == m_listeners.end()) {
        OV_LOG(s_plog, 8, L"all listeners cancelled for queued download " << groupPath << L":" << entry.key
                                                                           << L" - discarding");
        return false;
    }
    const int32_t highest = highestListenerPriority(*found->second);
    if (highest >= priority)
        return true;
    OV_LOG(s_plog, 8, L"listeners at priority " << priority << L" cancelled - will re-process at priority "
                                                << highest);
    return false;
}

// Displaces at most one download per call, and only when all slots are taken and the front of the
// queue is strictly more urgent. With one slot, an active download at 2 and a queued one at 5, the
// active one is cancelled and queued again at 2. A queued one at 2 would wait.
void OvFileCacheManager::validateActiveDownloadPriority()
{
    if (m_activeDownloads.empty()) {
        OV_LOG(s_plog, 8, L"validateActiveDownloadPriority: no active download");
        return;
    }
    if (m_downloadQueue.empty()) {
        OV_LOG(s_plog, 8, L"validateActiveDownloadPriority: queue empty");
        return;
    }
    if (static_cast<int>(m_activeDownloads.size()) < m_activeDownloadLimit) {
        OV_LOG(s_plog, 8, L"validateActiveDownloadPriority: a download slot is free");
        return;
    }
    // Every slot is busy: the lowest-priority download under way is the one
    // a higher queued entry may take the place of.
    auto lowest = m_activeDownloads.begin();
    for (auto active = m_activeDownloads.begin(); active != m_activeDownloads.end(); ++active)
        if (active->second < lowest->second)
            lowest = active;
    // A copy, because cancelActiveDownload erases the map entry that owns this path.
    const OvString activePath = lowest->first;
    auto front = m_downloadQueue.begin();
    if (front->first <= lowest->second) {
        OV_LOG(s_plog, 8, L"validateActiveDownloadPriority: active download is of greater/equal priority than "
                          L"queued download");
        return;
    }
    const QueuedDownload& entry = **front->second.front();
    const OvPath groupPath = entry.group->getPath();
    // A running download can have a second, more urgent entry, since appendListener queues one
    // when a higher listener joins. Cancelling in that case would stop a transfer only to start
    // the same one again.
    if (m_activeDownloads.count(OvFileGroup::makeFileInfoPath(groupPath, entry.key))) {
        OV_LOG(s_plog, 8, L"Entry at front of download queue is the same as the active download, skipping "
                          L"cancellation.");
        return;
    }
    OV_LOG(s_plog, 8, L"validateActiveDownloadPriority: active download "
                          << activePath << L" has lower priority than queued download " << groupPath << L":"
                          << entry.key << L" - deactivating and re-queueing active download");
    cancelActiveDownload(activePath, true);
}

// Gives back the reserved room, clears the stored mark, frees the slot and, if asked, queues the
// version again at the priority it ran at. False means nothing was changed: the version was not
// active or its record could not be looked up. It starts no other download, which is left to
// serviceDownloadQueue.
bool OvFileCacheManager::cancelActiveDownload(const OvString& versionPath, bool requeue)
{
    auto active = m_activeDownloads.find(versionPath);
    if (active == m_activeDownloads.end())
        return false;
    const int32_t activePriority = active->second;
    OvPath groupPath;
    OvString key;
    OvFileGroup::splitFileInfoPath(versionPath, groupPath, key);
    OV_LOG(s_plog, 8, L"cancelActiveDownload: " << groupPath << L":" << key);
    std::unique_ptr<OvFileGroup> group;
    OvFileInfo* info = nullptr;
    if (!lookupInfo(groupPath, key, group, info)) {
        OV_LOG(s_plog, 8, L"cancelActiveDownload: record not found");
        return false;
    }
    if (isInACache(info->getCacheName()))
        if (OvFileCache* cache = getCacheUnlocked(info->getCacheName()))
            cache->releaseReservedCapacity(groupPath, key);
    // Clearing the mark is what stops the transfer: the file syncer sees the
    // version stop needing a download and cancels it on its channel, before
    // it sees the next version marked. The partial file stays for the next
    // attempt.
    info->setDownloadRequested(false);
    const int32_t status = m_session->saveObject(*group, 0);
    if (status == OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 8, L"cancelActiveDownload: file group deleted from datastore - not requeueing");
        requeue = false;
    } else if (status != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 5, L"cancelActiveDownload: file group save failed with status " << status);
        requeue = false;
    } else {
        // Noted only once the cleared mark has really been stored.
        m_takenBack.insert(versionPath);
    }
    m_activeDownloads.erase(versionPath);
    // The save may have pruned the version, so the earlier pointer is replaced. Without a version
    // there is nothing to queue again.
    info = status == OvVolume::VOL_STATUS_OK ? group->getFileInfo(key) : nullptr;
    if (status == OvVolume::VOL_STATUS_OK && !info) {
        OV_LOG(s_plog, 8, L"cancelActiveDownload: file info pruned");
        requeue = false;
    }
    if (requeue) {
        OV_LOG(s_plog, 8, L"cancelActiveDownload: requeueing");
        // Copied before the group is moved into the queue, since info points into that group. The
        // name was set from the entry when the download was marked, so the new entry will reserve
        // room in the same cache.
        const OvString cacheName = info->getCacheName();
        queueDownload(activePriority, std::move(group), key, cacheName);
    }
    return true;
}

// Matches the listener by address and removes one registration, so a listener registered twice for
// a version needs two calls. True means a registration was removed.
bool OvFileCacheManager::cancelFileRefListener(const OvPath& groupPath, const OvString& key,
                                               OvFileRefListener* listener)
{
    Guard guard(m_lock);
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    auto found = m_listeners.find(versionPath);
    if (found != m_listeners.end()) {
        OV_LOG(s_plog, 8, L"canceling file ref listener " << static_cast<const void*>(listener) << L" for "
                                                          << groupPath << L":" << key);
        ListenerList& list = *found->second;
        auto entry = std::find_if(list.begin(), list.end(),
                                  [&](const ListenerEntry& e) { return e.listener == listener; });
        if (entry != list.end()) {
            list.erase(entry);
            // An empty list must not stay in the map, because the mere presence of the version
            // there is read everywhere as somebody waiting. A queued entry left without listeners
            // is not searched for here; it is discarded when its turn comes.
            if (list.empty())
                m_listeners.erase(found);
            // The transfer goes on as long as one other listener waits. When the last one leaves
            // it is stopped without being queued again, and the freed slot is offered to the
            // queue.
            if (m_activeDownloads.count(versionPath) && !m_listeners.count(versionPath)) {
                OV_LOG(s_plog, 8, L"cancelFileRefListener: all listeners cancelled for active download: "
                                      << versionPath);
                cancelActiveDownload(versionPath, false);
                serviceDownloadQueue();
            }
            return true;
        }
    }
    OV_LOG(s_plog, 8, L"cancelFileRefListener - listener " << static_cast<const void*>(listener) << L" not found for "
                                                          << groupPath << L":" << key);
    return false;
}

// For an active download only its recorded priority changes. For a waiting one the listeners'
// priorities are adjusted and a further entry is queued at the new priority, while the older entry
// stays where it is.
void OvFileCacheManager::reprioritizeDownload(const OvPath& groupPath, const OvString& key, int32_t priority)
{
    Guard guard(m_lock);
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    OV_LOG(s_plog, 8, L"reprioritizing download of " << versionPath << L" with priority " << priority);
    auto active = m_activeDownloads.find(versionPath);
    if (active != m_activeDownloads.end()) {
        active->second = priority;
        // A lowered priority can make this download the one to give way, so the queue is serviced
        // at once to compare it with what is waiting.
        serviceDownloadQueue();
        return;
    }
    auto found = m_listeners.find(versionPath);
    if (found == m_listeners.end()) {
        OV_LOG(s_plog, 7, L"reprioritizeDownload: " << versionPath << L" not found in listener map");
        return;
    }
    ListenerList& list = *found->second;
    if (list.empty()) {
        OV_LOG(s_plog, 7, L"reprioritizeDownload: " << versionPath << L" has no active listeners");
        return;
    }
    const int32_t highest = highestListenerPriority(list);
    if (priority == highest)
        return;
    // Taken from the first listener at the highest priority, and before the loop below rewrites
    // the priorities by which that listener is recognised.
    OvString cacheName;
    for (const ListenerEntry& entry : list)
        if (entry.priority == highest) {
            cacheName = entry.cacheName;
            break;
        }
    // Lowering caps every listener above the new value, while raising lifts only those at the top.
    // From 5, 3 and 1, a new priority of 2 gives 2, 2 and 1; a new priority of 7 gives 7, 3 and 1.
    // Either way the highest now equals the new priority, so checkQueuedListeners accepts the
    // entry queued below, and after a lowering it rejects the old one at 5.
    for (ListenerEntry& entry : list) {
        if (priority < highest && entry.priority > priority)
            entry.priority = priority;
        else if (priority > highest && entry.priority == highest)
            entry.priority = priority;
    }
    OV_LOG(s_plog, 8, L"reprioritizeDownload: adjusting priority of queued download from " << highest << L" to "
                                                                                            << priority);
    int32_t status = 0;
    std::unique_ptr<OvFileGroup> group = fetchGroup(*m_session, groupPath, status);
    if (!group) {
        OV_LOG(s_plog, 8, L"reprioritizeDownload: object retrieval failed with status " << status);
        return;
    }
    queueDownload(priority, std::move(group), key, cacheName);
    serviceDownloadQueue();
}

// Answers at once from what is on disk and never queues a download or registers a listener.
// reference is set only when the result is true. cached then says whether the version names a
// cache, in which case a reference is counted there if that cache is found.
bool OvFileCacheManager::getCachedFileReference(const OvPath& groupPath, std::unique_ptr<OvFileReference>& reference,
                                                const OvString& key, bool& cached)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"getCachedFileReference " << groupPath << L":" << key);
    cached = false;
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    if (m_listeners.count(versionPath)) {
        OV_LOG(s_plog, 8, L"getCachedFileReference: listener pending, returning false");
        return false;
    }
    if (m_downloadRetries.count(versionPath)) {
        OV_LOG(s_plog, 8, L"getCachedFileReference: prior download failed, in retry queue");
        return false;
    }
    // Unlike getFileReference, this call does not lift the released state; the version stays
    // refused until it is requested there.
    if (m_released.count(versionPath)) {
        OV_LOG(s_plog, 8, L"getCachedFileReference: file released from cache");
        return false;
    }
    std::unique_ptr<OvFileGroup> group;
    OvFileInfo* info = nullptr;
    if (!lookupInfo(groupPath, key, group, info)) {
        OV_LOG(s_plog, 8, L"getCachedFileReference: info lookup failed for " << groupPath << L":" << key);
        return false;
    }
    if (info->isDownloadRequested()) {
        OV_LOG(s_plog, 8, L"getCachedFileReference: file currently marked for download");
        return false;
    }
    if (!info->haveLocalCopy()) {
        OV_LOG(s_plog, 8, L"file not available locally");
        return false;
    }
    // The check can clear the local-copy flag or, through its save, prune the version, so both
    // tests are made again on a freshly looked-up info.
    verifyLocalFiles(*group);
    info = group->getFileInfo(key);
    if (!info) {
        OV_LOG(s_plog, 8, L"getCachedFileReference: info pruned during verifyFiles ()");
        return false;
    }
    if (!info->haveLocalCopy()) {
        OV_LOG(s_plog, 8, L"file not available locally");
        return false;
    }
    OV_LOG(s_plog, 8, L"file available locally");
    if (isInACache(info->getCacheName())) {
        cached = true;
        if (OvFileCache* cache = getCacheUnlocked(info->getCacheName()))
            cache->addReference(groupPath, key);
    }
    reference = std::make_unique<OvFileReference>(std::move(group), key);
    return true;
}

// Checks every version in the group that claims a local copy, not just the one requested. The size
// on disk must equal the recorded one, so a truncated file counts as missing: recorded 500 and
// found 320 clears the flag and evicts the file from its cache. Callers must look up their info
// pointer again afterwards.
void OvFileCacheManager::verifyLocalFiles(OvFileGroup& group)
{
    const OvPath& groupPath = group.getPath();
    bool changed = false;
    group.forEachFileInfo([&](const OvString& key, OvFileInfo& info) {
        if (!info.haveLocalCopy())
            return true;
        const int64_t size = OvStorageManager::instance().getFileSize(info.getStorageKey());
        if (size == info.getLocalSize())
            return true;
        OV_LOG(s_plog, 6, L"File marked as present locally not found on disk: " << groupPath << L":" << key << L" @ "
                                                                                 << info.getStorageKey());
        info.setHaveLocalCopy(false);
        info.setLocalSize(0);
        if (isInACache(info.getCacheName()))
            if (OvFileCache* cache = getCacheUnlocked(info.getCacheName()))
                cache->evictFile(groupPath, key);
        changed = true;
        return true;
    });
    if (!changed)
        return;
    // One save covers all corrected versions. If it fails, the group in memory still carries the
    // corrections, and the callers continue with those.
    const int32_t status = m_session->saveObject(group, 0);
    if (status != OvVolume::VOL_STATUS_OK)
        OV_LOG(s_plog, 5, L"Could not save file group at " << groupPath);
}

void OvFileCacheManager::removeReference(const OvPath& groupPath, const OvString& key, const OvString& cacheName)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"removeReference: " << groupPath << L":" << key << L" from cache " << cacheName);
    // A reference dropped late, after its file was released, must not reach the cache's count.
    if (m_released.count(OvFileGroup::makeFileInfoPath(groupPath, key))) {
        OV_LOG(s_plog, 8, L"removeReference: file released from cache");
        return;
    }
    if (OvFileCache* cache = findCache(cacheName))
        cache->removeReference(groupPath, key);
}

// Takes m_lock first and m_pendingLock second; code that needs both must keep that order to avoid
// a deadlock. Queueing alone does not refresh the flag, which is why serviceDownloadQueue calls
// this at its end.
void OvFileCacheManager::updateDownloadsPending()
{
    Guard guard(m_lock);
    const bool pending = !m_activeDownloads.empty() || !m_downloadQueue.empty();
    ACE_Guard<ACE_Thread_Mutex> pendingGuard(m_pendingLock);
    m_downloadsPending = pending;
}

// Reads only the flag under its own small lock, so a caller does not wait while m_lock is held
// during datastore work. The answer is as of the last updateDownloadsPending.
bool OvFileCacheManager::hasPendingDownloads()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_pendingLock);
    return m_downloadsPending;
}

// With several downloads active this names the one of highest priority, and among equals the first
// in map order. With none active, begin equals end, the loop is skipped and a default string is
// returned.
OvString OvFileCacheManager::getActiveDownload()
{
    Guard guard(m_lock);
    auto highest = m_activeDownloads.begin();
    for (auto active = m_activeDownloads.begin(); active != m_activeDownloads.end(); ++active)
        if (active->second > highest->second)
            highest = active;
    return highest == m_activeDownloads.end() ? OvString() : highest->first;
}

// Gives 0 when nothing is active, but 0 can also be a real priority, so the result alone does not
// tell whether a download is running.
int32_t OvFileCacheManager::getActivePriority()
{
    Guard guard(m_lock);
    auto active = m_activeDownloads.find(getActiveDownload());
    return active == m_activeDownloads.end() ? 0 : active->second;
}

// Returns a copy, which the caller can walk after the lock is released without the downloads
// changing underneath it.
std::set<OvString> OvFileCacheManager::getActiveDownloads()
{
    Guard guard(m_lock);
    std::set<OvString> paths;
    for (const auto& active : m_activeDownloads)
        paths.insert(active.first);
    return paths;
}

void OvFileCacheManager::setActiveDownloadLimit(int limit)
{
    Guard guard(m_lock);
    // At least one slot is kept, since with a limit of 0 the loop in serviceDownloadQueue would
    // never start anything. Lowering the limit cancels nothing here, and raising it starts nothing
    // until the queue is next serviced.
    m_activeDownloadLimit = std::max(1, limit);
}
