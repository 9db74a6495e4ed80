// How a download ends for the file cache manager: the file channel reports
// completion, failure or an obsolete version; the manager frees the
// download's active slot, books the file, answers the waiting listeners and starts the next
// download. Resumable downloads are retried after a growing delay and
// requested again at the next start.
#include "OvFileCacheManager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "OvCompOp.h"
#include "OvDatastoreSession.h"
#include "OvFileCache.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileRefListener.h"
#include "OvFileReference.h"
#include "OvLog.h"
#include "OvMapOp.h"
#include "OvQuery.h"
#include "OvResultAggregator.h"
#include "OvStorageManager.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvValue.h"
#include "OvVolume.h"

namespace {

// Ceiling for retryDelaySeconds, counted in units of m_retryUnit because scheduleRetry multiplies
// the two: with a unit of one second the longest wait is two hours, with a shorter unit it shrinks
// in proportion.
constexpr int64_t kMaxRetryDelaySeconds = 7200;
constexpr int32_t kRetryTaskPriority = -2;
// The delayed retry and the resumption at start both pass this to getFileReference, so the two
// kinds of request the manager makes for itself stay alike.
constexpr int32_t kRetryPriorityClass = 0;


// Asks again for a resumable download once its delay has passed; the
// request goes through every check of a new one.
class OvDownloadRetryTask : public OvTask {
public:
    // Path, key and cache name are held by value because the group that scheduleRetry's caller
    // works on is handed to the listeners long before the delay is over. The listener stays a bare
    // pointer and has to be alive when execute runs.
    OvDownloadRetryTask(const ACE_Time_Value& delay, const OvPath& groupPath, const OvString& key,
                        const OvString& cacheName, OvFileRefListener* listener)
        : OvTask(kRetryTaskPriority, nullptr, delay), m_groupPath(groupPath), m_key(key), m_cacheName(cacheName),
          m_listener(listener)
    {
    }
    void execute() override
    {
        OV_LOG(OvFileCacheManager::s_plog, 8, L"OvDownloadRetryTask::execute " << m_groupPath << L":" << m_key);
        OvFileCacheManager::instance().getFileReference(m_groupPath, m_listener, m_key, m_cacheName,
                                                        kRetryPriorityClass, true, nullptr);
    }

private:
    OvPath m_groupPath;
    OvString m_key;
    OvString m_cacheName;
    OvFileRefListener* m_listener; // the manager's resumed-download listener
};

// The file groups with a version whose flag is true, by the query named
// name with the index hints; logs "<caller>: found <n> result(s)". Throws
// what the aggregator throws.
std::vector<std::unique_ptr<OvFileGroup>> markedVersions(OvDatastoreSession* session, const wchar_t* caller,
                                                         const wchar_t* hints, const char* flag)
{
    OvQuery query(session);
    query.setName(OvString(L"OvFileCacheManager::") + caller);
    query.setPath(OvPath(L"/"));
    query.setHints(hints);
    // A group matches as soon as one of its versions carries the flag, and it comes back whole,
    // with its unflagged versions too. Both callers therefore test the flag again on each version
    // before they act on it.
    query.addTypeTestSpec(OvFileGroup().OvObject::getObjectType(),
                          std::make_unique<OvMapOp>("global_map", std::make_unique<OvEqualOp>(flag, OvValue(true), false)),
                          -1, 0);
    OvResultAggregator<OvFileGroup> results(session);
    query.execute(&results, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
    // The aggregator ends with this function, so the groups are moved out of it and belong to the
    // caller, which can change and save them without the query still being open.
    std::vector<std::unique_ptr<OvFileGroup>> found = std::move(results.getResults());
    OV_LOG(OvFileCacheManager::s_plog, 8, caller << L": found " << found.size() << L" result(s)");
    return found;
}

} // namespace

// Receives the references of downloads that the manager itself asked for
// (retries and resumptions) and drops them: the file stays in its cache,
// unreferenced.
class OvFileCacheManager::OvResumedDlListener : public OvFileRefListener {
public:
    explicit OvResumedDlListener(OvTaskManagerProvider* session) : OvFileRefListener(session) {}
    // Before this part goes: a callback may still be running.
    ~OvResumedDlListener() override { cancel(); }
    // Takes ownership of the reference, which is destroyed when the method returns. Logging is the
    // one use made of it.
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        OV_LOG(OvFileCacheManager::s_plog, 8, L"resumed download completed: " << reference->getGroup().getPath() << L":"
                                                          << reference->getKey());
    }
};

// Doubles the delay with the number of failures, as 2 to the power of failures + 1: the first
// failure gives 4, the second 8, the fifth 64 and the eleventh 4096.
int64_t OvFileCacheManager::retryDelaySeconds(int32_t failures)
{
    // Twelve failures would give 8192, past the ceiling, so from there on the answer is fixed.
    // Returning early also keeps the shift count small: without it a long run of failures would
    // shift past the width of the 64-bit value.
    if (failures >= 12)
        return kMaxRetryDelaySeconds;
    // A negative count is treated as zero, which gives 2, because shifting by a negative amount is
    // undefined.
    return std::min<int64_t>(int64_t(1) << (std::max(failures, 0) + 1), kMaxRetryDelaySeconds);
}

// Takes effect for retries scheduled from now on. A task already handed to m_retryTasks keeps the
// delay that was computed when it was made.
void OvFileCacheManager::setRetryTimeUnit(const ACE_Time_Value& unit)
{
    Guard guard(m_lock);
    m_retryUnit = unit;
}

// Returns a copy made under the lock, so the caller can read it while downloads go on. The key is
// the version path; the pair holds the number of failures so far and the delay last computed from
// it, before the unit is applied.
std::map<OvString, std::pair<int32_t, int64_t>> OvFileCacheManager::getDownloadRetries()
{
    Guard guard(m_lock);
    return m_downloadRetries;
}

// Clears the download marks in the group, saves it, and lets the status of that save decide how
// the download ends: booked as complete, treated as a fatal failure, or reported to the listeners
// as an error while the file is kept.
void OvFileCacheManager::notifyDownloadComplete(std::unique_ptr<OvFileGroup> group, const OvString& key)
{
    Guard guard(m_lock);
    const OvPath groupPath = group->getPath();
    OV_LOG(s_plog, 8, L"notifyDownloadComplete: " << groupPath << L":" << key);
    // A disabled manager leaves everything untouched, including the marks in the datastore, so a
    // resumable version can still be found by triggerResumableDownloads later.
    if (!m_enabled)
        return;
    // A completion is also the end of a transfer. If a take-back mark were left behind,
    // abandonedTransferEnded would use it up on a later, real failure of this version, and that
    // failure would be swallowed.
    m_takenBack.erase(OvFileGroup::makeFileInfoPath(groupPath, key));
    if (OvFileInfo* info = group->getFileInfo(key)) {
        info->setDownloadRequested(false);
        if (info->isResumableDownloadRequested()) {
            OV_LOG(s_plog, 8, L"notifyDownloadComplete: clearing resumable flag");
            info->setResumableDownloadRequested(false);
        }
    }
    // Both marks are cleared before this save, so a version that is stored as finished is not
    // picked up again by the queries for marked or resumable downloads.
    const int32_t status = m_session->saveObject(*group, 0);
    if (status == OvVolume::VOL_STATUS_OK) {
        handleCompletedDownload(std::move(group), key);
    } else if (status == OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 8, L"notifyDownloadComplete: file group deleted from volume");
        // With the group gone no version can name the file any more. Passing fatal as true makes
        // the failure path delete it and rules out a retry.
        handleFailedDownload(key, std::move(group), true);
    } else {
        OV_LOG(s_plog, 5, L"notifyDownloadComplete: save failed with status " << status);
        // The file is whole but not booked: it stays as it is (a resumable
        // version is booked at the next start), and the waiting listeners
        // hear of the failure instead of holding the queue forever.
        const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
        // The slot and the reserved room have to be given back here, since neither of the other
        // two branches runs. The last argument is false so that the finished file survives.
        if (const OvFileInfo* info = group->getFileInfo(key)) {
            const OvFileInfo kept(*info);
            abortedDownloadCleanup(*group, key, kept, versionPath, false);
        }
        notifyListenersOfError(std::move(group), key, versionPath);
        serviceDownloadQueue();
    }
}

// Expects the group to be saved with its marks cleared and the lock to be held. The slot is freed
// first and the queue is serviced last, so the next download can use both the slot and the room
// this one gave back.
void OvFileCacheManager::handleCompletedDownload(std::unique_ptr<OvFileGroup> group, const OvString& key)
{
    const OvPath groupPath = group->getPath();
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    OV_LOG(s_plog, 8, L"handleCompletedDownload: " << groupPath << L":" << key);
    // A mismatch is logged and nothing more: the file is there whether or not the slot was known,
    // so it is booked and its listeners are answered all the same.
    if (!endActiveDownload(versionPath))
        OV_LOG(s_plog, 8, L"handleCompletedDownload: completed download does not match active download");
    // Dropping the entry also resets the count, so if this version has to be downloaded again
    // later, its first failure waits 4 units again instead of continuing the old series.
    if (m_downloadRetries.erase(versionPath))
        OV_LOG(s_plog, 8, L"handleCompletedDownload: clearing from retry queue after successful retry");
    OvFileCache* cache = nullptr;
    const OvFileInfo* info = group->getFileInfo(key);
    if (info && info->getCacheName() != OvFileInfo::kCacheNone) {
        cache = getCacheUnlocked(info->getCacheName());
        if (cache && cache->isCached(groupPath, key)) {
            OV_LOG(s_plog, 6, L"File " << groupPath << L":" << key
                                       << L" is already in the cache, probably due to a crash; skipping.");
            // Booked already: its waiting listeners get references to that
            // entry, and the queue goes on.
            cache->releaseReservedCapacity(groupPath, key);
        } else if (cache) {
            // The reservation stood in for the file while it was on its way. It is given back
            // before the file itself is booked, so that the same bytes do not weigh on the cache
            // twice.
            cache->releaseReservedCapacity(groupPath, key);
            cache->insertUnreferenced(*group, key);
        }
    } else {
        OV_LOG(s_plog, 8, L"handleCompletedDownload: " << groupPath << L":" << key << L" not assigned to cache");
    }
    // The cache pointer is null when the version has no cache or its cache cannot be obtained.
    // Listeners are still answered then, but no reference is counted for them.
    notifyListeners(std::move(group), key, cache);
    serviceDownloadQueue();
}

// Answers everyone waiting for the version and uses up the group. With three listeners, two get a
// clone and the last gets the original, and the cache counts three references.
void OvFileCacheManager::notifyListeners(std::unique_ptr<OvFileGroup> group, const OvString& key, OvFileCache* cache)
{
    const OvPath groupPath = group->getPath();
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    auto found = m_listeners.find(versionPath);
    if (found == m_listeners.end()) {
        OV_LOG(s_plog, 8, L"no active listeners for " << groupPath << L":" << key);
        return;
    }
    // The list leaves the map before the first listener is told. A later report for the same
    // version then finds no entry, so nobody is answered twice, and a new request starts with a
    // list of its own.
    std::unique_ptr<ListenerList> list = std::move(found->second);
    m_listeners.erase(found);
    for (auto it = list->begin(); it != list->end(); ++it) {
        OV_LOG(s_plog, 8, L"notifying listener for " << groupPath << L":" << key);
        // Counted before the reference is posted: once a listener holds it, it may drop it at any
        // moment, and the cache must already know of it by then.
        if (cache)
            cache->addReference(groupPath, key);
        const bool last = std::next(it) == list->end();
        postReference(it->listener, last ? std::move(group) : group->cloneGroup(), key);
    }
}

// Entry for reports that bring the group along. The lock is held throughout, so the take-back mark
// and the handling of the failure are seen as one step.
void OvFileCacheManager::notifyDownloadFailed(std::unique_ptr<OvFileGroup> group, const OvString& key, bool fatal)
{
    Guard guard(m_lock);
    const OvPath groupPath = group->getPath();
    OV_LOG(s_plog, 8, L"notifyDownloadFailed: " << groupPath << L":" << key << L" fatal=" << (fatal ? 1 : 0));
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    // A fatal report skips the take-back test and is handled in any case, since it means that the
    // file itself is of no use, whichever request started the transfer.
    if (!fatal && abandonedTransferEnded(versionPath)) {
        OV_LOG(s_plog, 8, L"notifyDownloadFailed: " << groupPath << L":" << key
                                                    << L" was taken back; its abandoned transfer ended");
        return;
    }
    handleFailedDownload(key, std::move(group), fatal);
}

bool OvFileCacheManager::abandonedTransferEnded(const OvString& versionPath)
{
    // The report of a transfer taken back is the first one for its version
    // after the take-back, whether or not the version was asked for again
    // since: a request right after a cancel marks it anew before the file
    // syncer has stopped the old transfer, and that transfer's end must not
    // fail the new request. The new request's download goes on (the mark
    // stays set, the partial file is resumed); its own end is reported
    // afterwards.
    return m_takenBack.erase(versionPath) != 0;
}

// Entry for reports that know just the path and key. The take-back mark is tested before the group
// is loaded, because an abandoned transfer needs no lookup; otherwise the stored group is fetched
// and the failure counts as non-fatal.
void OvFileCacheManager::notifyDownloadFailed(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyDownloadFailed: " << groupPath << L":" << key << L" fatal=0");
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    if (abandonedTransferEnded(versionPath)) {
        // Taking a download back replaces the file syncer's channel, whose
        // close reports the abandoned transfer: the version waits in the
        // queue, or downloads again, and its listeners must not hear of a
        // failure.
        OV_LOG(s_plog, 8, L"notifyDownloadFailed: " << groupPath << L":" << key
                                                    << L" was taken back; its abandoned transfer ended");
        return;
    }
    std::unique_ptr<OvFileGroup> group;
    OvFileInfo* info = nullptr;
    if (!lookupInfo(groupPath, key, group, info)) {
        OV_LOG(s_plog, 8, L"notifyDownloadFailed: group lookup failed");
        return;
    }
    handleFailedDownload(key, std::move(group), false);
}

// Frees the slot, updates and saves the version, and then decides about the file. A fatal failure
// deletes it; a non-fatal one keeps what has arrived and, for a resumable version, schedules a
// retry. Waiting listeners get the error in either case.
void OvFileCacheManager::handleFailedDownload(const OvString& key, std::unique_ptr<OvFileGroup> group, bool fatal)
{
    // The callers in this class already hold this lock when they get here, so m_lock has to be one
    // that the same thread can take again.
    Guard guard(m_lock);
    const OvPath groupPath = group->getPath();
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    OV_LOG(s_plog, 8, L"handleFailedDownload: " << groupPath << L":" << key << L" fatal=" << (fatal ? 1 : 0));
    OvFileInfo* info = group->getFileInfo(key);
    if (!info) {
        // Nothing of the version is left to clean up or save.
        OV_LOG(s_plog, 8, L"handleFailedDownload: no version " << key << L" in " << groupPath);
        endActiveDownload(versionPath);
        notifyListenersOfError(std::move(group), key, versionPath);
        serviceDownloadQueue();
        return;
    }
    // Copied now because a fatal failure empties the key in the version below, and because the
    // save can drop the version altogether; the file still has to be found afterwards.
    const OvString storageKey = info->getStorageKey();
    const OvFileInfo before(*info);
    // Runs while the version still names its cache, which is where the reserved room is given
    // back. The file is left alone for now, as its fate depends on the save.
    abortedDownloadCleanup(*group, key, before, versionPath, false);
    info->setDownloadRequested(false);
    if (fatal) {
        if (info->isResumableDownloadRequested()) {
            OV_LOG(s_plog, 6, L"clearing resumable flag for " << groupPath << L":" << key << L" due to fatal error");
            info->setResumableDownloadRequested(false);
        }
        // The version stops naming a file before that file is removed, so the stored data does not
        // point at something deleted. A non-fatal failure skips this and keeps size and key for
        // resuming.
        info->setLocalSize(0);
        info->setStorageKey(OvString());
    }
    const int32_t status = m_session->saveObject(*group, 0);
    if (status != OvVolume::VOL_STATUS_OK) {
        OV_LOG(s_plog, 6, L"handleFailedDownload - metadata save failed with status " << status);
        // Without a saved state there is nothing to resume from, so the partial file goes even
        // when the failure was not fatal, and no retry is scheduled.
        if (!storageKey.empty())
            removeDownloadFile(storageKey);
    } else {
        // The version is looked up again because saving can prune it, and info from before the
        // save must not be used after that.
        const OvFileInfo* saved = group->getFileInfo(key);
        if (!saved) {
            OV_LOG(s_plog, 8, L"handleFailedDownload: info pruned after clearing download mark");
            // A pruned version leaves its file without an owner. Raising fatal here sends it
            // through the deletion below and past the retry.
            fatal = true;
        }
        if (fatal) {
            if (!storageKey.empty())
                removeDownloadFile(storageKey);
        } else if (saved->isResumableDownloadRequested()) {
            OV_LOG(s_plog, 8, L"scheduling download retry for non-fatal/resumable download " << groupPath << L":"
                                                                                              << key);
            // The retry asks on behalf of the manager's own listener. Those waiting now are told
            // of the error below and are not carried over to the new attempt.
            scheduleRetry(groupPath, key, saved->getCacheName());
        }
    }
    notifyListenersOfError(std::move(group), key, versionPath);
    serviceDownloadQueue();
}

// Counts the failure first and derives the delay from the new count, so a version failing for the
// first time waits 4 units and not 2. The caller must hold the lock that guards m_downloadRetries.
void OvFileCacheManager::scheduleRetry(const OvPath& groupPath, const OvString& key, const OvString& cacheName)
{
    // A version without an entry gets one here with both numbers at zero, which is what makes the
    // first increment yield 1.
    auto& retry = m_downloadRetries[OvFileGroup::makeFileInfoPath(groupPath, key)];
    retry.first += 1;
    retry.second = retryDelaySeconds(retry.first);
    OV_LOG(s_plog, 8, L"scheduling retry in " << retry.second << L" seconds, after " << retry.first
                                              << L" failure(s)");
    ACE_Time_Value delay(m_retryUnit);
    delay *= static_cast<double>(retry.second);
    m_retryTasks->addTask(new OvDownloadRetryTask(delay, groupPath, key, cacheName, m_resumedListener.get()));
}

// Gives back what a download held: its active slot, its reserved room and, if asked, its file.
// Cache name and storage key come from info and not from the group, so this also works when the
// group no longer contains the version.
void OvFileCacheManager::abortedDownloadCleanup(OvFileGroup& group, const OvString& key, const OvFileInfo& info,
                                                const OvString& versionPath, bool deleteFile)
{
    if (!endActiveDownload(versionPath))
        OV_LOG(s_plog, 8, L"handleFailedDownload: failed download does not match active download");
    if (info.getCacheName() != OvFileInfo::kCacheNone)
        if (OvFileCache* cache = getCacheUnlocked(info.getCacheName()))
            cache->releaseReservedCapacity(group.getPath(), key);
    if (deleteFile && !info.getStorageKey().empty()) {
        OV_LOG(s_plog, 6, L"abortedDownloadCleanup: unlinking " << group.getPath() << L":" << key);
        removeDownloadFile(info.getStorageKey());
    }
}

// A file that cannot be removed is logged and then left. The exception must not get out, because
// the callers still have to answer their listeners and start the next download.
void OvFileCacheManager::removeDownloadFile(const OvString& storageKey)
{
    OV_LOG(s_plog, 8, L"unlinking file at " << storageKey);
    try {
        OvStorageManager::instance().removeFile(storageKey);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 8, L"could not unlink " << storageKey << L": " << e);
    }
}

// Counterpart of notifyListeners for failures: the list is detached in the same way and the group
// is cloned for all but the last listener, but no cache reference is counted, as there is no file
// to hold.
void OvFileCacheManager::notifyListenersOfError(std::unique_ptr<OvFileGroup> group, const OvString& key,
                                                const OvString& versionPath)
{
    auto found = m_listeners.find(versionPath);
    if (found == m_listeners.end())
        return;
    std::unique_ptr<ListenerList> list = std::move(found->second);
    m_listeners.erase(found);
    for (auto it = list->begin(); it != list->end(); ++it) {
        const bool last = std::next(it) == list->end();
        it->listener->postError(last ? std::move(group) : group->cloneGroup(), key);
    }
}

void OvFileCacheManager::notifyDownloadVersionObsolete(std::unique_ptr<OvFileGroup> group, const OvString& key,
                                                       const OvFileInfo& info)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"notifyDownloadVersionObsolete: " << group->getPath() << L":" << key);
    handleObsoleteDownload(std::move(group), key, info);
}

// Neither saves the group nor schedules a retry: the download has no further use, so its file is
// deleted at once and the listeners get an error. The storage key to delete comes from the info
// passed in.
void OvFileCacheManager::handleObsoleteDownload(std::unique_ptr<OvFileGroup> group, const OvString& key,
                                                const OvFileInfo& info)
{
    const OvString versionPath = OvFileGroup::makeFileInfoPath(group->getPath(), key);
    OV_LOG(s_plog, 8, L"handleObsoleteDownload: " << group->getPath() << L":" << key);
    // This report ends the transfer too, so a take-back mark for the version has done its work and
    // must not wait for another report.
    m_takenBack.erase(versionPath);
    abortedDownloadCleanup(*group, key, info, versionPath, true);
    notifyListenersOfError(std::move(group), key, versionPath);
    serviceDownloadQueue();
}

// Clears the download marks left in the datastore. The resumable marks are not touched, so
// triggerResumableDownloads can still find the downloads that have to be requested again.
void OvFileCacheManager::resetActiveDownloads()
{
    try {
        for (auto& group : markedVersions(m_session.get(), L"resetActiveDownloads", L"qhints_bdb_marked_downloads",
                                          "download_requested")) {
            const OvPath groupPath = group->getPath();
            group->forEachFileInfo([&](const OvString& key, OvFileInfo& info) {
                if (info.isDownloadRequested()) {
                    OV_LOG(s_plog, 8, L"resetActiveDownloads: clearing " << groupPath << L":" << key);
                    info.setDownloadRequested(false);
                }
                return true;
            });
            m_session->saveObject(*group, 0);
        }
    } catch (const OvException& e) {
        // An exception ends the whole loop: groups saved before it stay cleared, the remaining
        // ones keep their marks, and the caller is not told.
        OV_LOG(s_plog, 5, L"resetActiveDownloads: aggregator failed with exception " << e);
    }
}

void OvFileCacheManager::triggerResumableDownloads()
{
    // Entries of the listener it replaces would point at a deleted listener.
    if (m_resumedListener) {
        for (auto it = m_listeners.begin(); it != m_listeners.end();) {
            // Just the entries of the old listener are taken out. Other listeners waiting for the
            // same version stay in the list, and the map entry goes when nobody is left in it.
            it->second->remove_if([&](const ListenerEntry& e) { return e.listener == m_resumedListener.get(); });
            it = it->second->empty() ? m_listeners.erase(it) : std::next(it);
        }
    }
    m_resumedListener = std::make_unique<OvResumedDlListener>(m_session.get());
    try {
        for (auto& group : markedVersions(m_session.get(), L"triggerResumableDownloads",
                                          L"qhints_bdb_resumable_downloads", "res_dl_requested")) {
            const OvPath groupPath = group->getPath();
            struct Resumable {
                OvString key;
                OvString cacheName;
                bool complete;
            };
            // The versions are gathered first and acted on afterwards, because a request or a
            // completion can change and save file groups, which must not happen while this one is
            // being walked through.
            std::vector<Resumable> resumable;
            OvString lastKey;
            group->forEachFileInfo([&](const OvString& key, OvFileInfo& info) {
                lastKey = key;
                if (info.isResumableDownloadRequested())
                    resumable.push_back({key, info.getCacheName(), info.haveLocalCopy()});
                return true;
            });
            if (resumable.empty())
                OV_LOG(s_plog, 5, L"triggerResumableDownloads: query matched file that is not resumable! "
                                      << groupPath << L":" << lastKey);
            for (const Resumable& r : resumable) {
                OV_LOG(s_plog, 8, L"triggerResumableDownloads: triggering file ref request for " << groupPath << L":"
                                                                                                  << r.key);
                // The mark can outlive the transfer, for example when the save in
                // notifyDownloadComplete failed. The file is then whole, so it is booked directly
                // instead of being requested again.
                if (r.complete) {
                    OV_LOG(s_plog, 6, L"Trying to resume file " << groupPath << L":" << r.key
                                                                << L" that is not in a cache, probably because of "
                                                                   L"shutdown during download.");
                    // A clone is passed because the completion takes the group over and may hand
                    // it to listeners, while this loop works on copied keys and cache names.
                    notifyDownloadComplete(group->cloneGroup(), r.key);
                } else {
                    getFileReference(groupPath, m_resumedListener.get(), r.key, r.cacheName, kRetryPriorityClass,
                                     true, nullptr);
                }
            }
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"triggerResumableDownloads: aggregator failed with exception " << e);
    }
}
