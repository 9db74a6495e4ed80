// The upload side of the sync manager: buffering, the priority queue, hashing
// ahead, several uploads at a time (one per lane), completion, failure policy, retries
// with back-off and storage I/O errors.
#include "OvSyncManager.h"

#include <algorithm>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvAuditDump.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDiffSyncManager.h"
#include "OvFileTransferChannel.h"
#include "OvFileGroup.h"
#include "OvFileHashTask.h"
#include "OvFileInfoValidator.h"
#include "OvLog.h"
#include "OvObjectContainer.h"
#include "OvPlatformEvent.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvSyncTransferRuntime.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvVolume.h"

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

const wchar_t* flag(bool value) { return value ? L"1" : L"0"; }

// Wall-clock time in milliseconds; startUpload stores it and handleFileUploadCompletion subtracts
// it for the log. The seconds are widened to 64 bits before the multiplication so that it cannot
// overflow a 32-bit type. 12 s and 345678 us give 12345.
int64_t nowMs()
{
    const ACE_Time_Value now = ACE_OS::gettimeofday();
    return static_cast<int64_t>(now.sec()) * 1000 + now.usec() / 1000;
}

OvTaskManager* managerOf(OvSyncTransferRuntime* runtime) { return runtime->listenerGroup().getManager(); }

// Waits out the back-off and then calls reQueueFailedUpload. It carries just the path and key, not
// the version, so the retry looks up what is buffered when the delay ends: a newer version is sent
// in place of the old, and one dequeued meanwhile is not sent.
class OvManagerUploadRetryTask : public OvTask {
public:
    OvManagerUploadRetryTask(OvSyncManager& owner, OvTaskManager* manager, int delaySeconds, const OvPath& groupPath,
                      const OvString& fileKey)
        : OvTask(0, manager, ACE_Time_Value(delaySeconds)), m_owner(owner), m_groupPath(groupPath), m_fileKey(fileKey)
    {
    }
    void execute() override { m_owner.reQueueFailedUpload(m_groupPath, m_fileKey); }

private:
    OvSyncManager& m_owner;
    OvPath m_groupPath;
    OvString m_fileKey;
};

class OvNotifyUploadCompleteTask : public OvTask {
public:
    OvNotifyUploadCompleteTask(OvSyncManager& owner, OvTaskManager* manager, const OvPath& groupPath,
                               const OvString& fileKey, OvFileTransferChannel* channel)
        : OvTask(2, manager), m_owner(owner), m_groupPath(groupPath), m_fileKey(fileKey), m_channel(channel)
    {
    }
    void execute() override { m_owner.handleFileUploadCompletion(m_channel, m_groupPath, m_fileKey); }

private:
    OvSyncManager& m_owner;
    OvPath m_groupPath;
    OvString m_fileKey;
    OvFileTransferChannel* m_channel; // compared only, never called
};

class OvNotifyUploadTaskFailed : public OvTask {
public:
    OvNotifyUploadTaskFailed(OvSyncManager& owner, OvTaskManager* manager, const OvPath& groupPath,
                             const OvString& fileKey, int status, OvFileTransferChannel* channel)
        : OvTask(2, manager), m_owner(owner), m_groupPath(groupPath), m_fileKey(fileKey), m_status(status),
          m_channel(channel)
    {
    }
    void execute() override { m_owner.handleFileUploadFailure(m_status, m_groupPath, m_fileKey, m_channel); }

private:
    OvSyncManager& m_owner;
    OvPath m_groupPath;
    OvString m_fileKey;
    int m_status;
    // Compared against the current channels in isActiveUploadReport. By the time the task runs the
    // channel may have been replaced, so it must not be called through.
    OvFileTransferChannel* m_channel;
};

// Services the queue on the sync manager's thread once the hashes it waited
// for are done.
class OvServiceUploadQueueTask : public OvTask {
public:
    OvServiceUploadQueueTask(OvSyncManager& owner, OvTaskManager* manager) : OvTask(0, manager), m_owner(owner) {}
    void execute() override { m_owner.serviceUploadQueue(); }

private:
    OvSyncManager& m_owner;
};

} // namespace

// Storage read failures met while sending a file hold its version back.
class OvSyncManager::OvConnectionIOErrorEventListener : public OvPlatformEventListener {
public:
    OvConnectionIOErrorEventListener(OvSyncManager& owner, OvTaskGroup* group)
        : OvPlatformEventListener(group), m_owner(owner)
    {
        attach();
    }
    ~OvConnectionIOErrorEventListener() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override
    {
        return dynamic_cast<OvConnectionIOErrorEvent*>(event) != nullptr;
    }
    void handleEvent(OvPlatformEvent* event) override
    {
        if (auto* error = dynamic_cast<OvConnectionIOErrorEvent*>(event))
            m_owner.notifyIoError(error->getStorageKey());
    }

private:
    OvSyncManager& m_owner;
};

// The end of a differential upload, on the sync manager's listener group. A
// failed one goes back to the queue, which now uploads the version whole.
class OvSyncManager::OvDefaultDiffSyncListener : public OvDiffSyncListener {
public:
    OvDefaultDiffSyncListener(OvSyncManager& owner, OvTaskGroup* group) : m_owner(owner), m_group(group) {}
    void diffSyncComplete(bool success, const OvPath& groupPath, const OvString& fileKey) override
    {
        OV_LOG(OvSyncManager::s_plog, 6,
               L"differential sync of " << groupPath.getPath() << L":" << fileKey
                                        << (success ? L" complete" : L" failed"));
        if (!success)
            m_owner.requeueAfterDiffSync(groupPath);
    }
    OvTaskGroup* getCallbackGroup() override { return m_group; }

private:
    OvSyncManager& m_owner;
    OvTaskGroup* m_group;
};

// Installs a runtime, or takes it away when given null. The old I/O error listener is dropped
// before the pointer changes, so that it is not left listening on the group of a runtime being
// replaced. The new one is built after the pointer is set, since notifyIoError ignores events
// while there is no runtime.
void OvSyncManager::setTransferRuntime(OvSyncTransferRuntime* runtime)
{
    m_ioErrorListener.reset();
    {
        // A hash finishing on the hash thread reads it under this lock.
        Guard hashGuard(m_uploads.hashLock);
        m_transferRuntime = runtime;
    }
    if (!runtime)
        return;
    m_ioErrorListener = std::make_shared<OvConnectionIOErrorEventListener>(*this, &runtime->listenerGroup());
    if (!m_diffSyncListener)
        m_diffSyncListener = std::make_shared<OvDefaultDiffSyncListener>(*this, &runtime->listenerGroup());
}

// Reads the group afresh from the local session, so queueFileUploads gets its present state.
// hashLock covers just the read of the runtime pointer: it has to be let go before
// queueFileUploads, which takes the manager lock first and may take hashLock after it. Nothing is
// queued when there is no session or the object cannot be read as a file group.
void OvSyncManager::requeueAfterDiffSync(const OvPath& groupPath)
{
    OvDatastoreSession* session = nullptr;
    {
        Guard guard(m_uploads.hashLock);
        session = m_transferRuntime ? m_transferRuntime->localSession() : nullptr;
    }
    std::unique_ptr<OvDatastoreObject> object;
    if (!session || session->getObject(object, groupPath) != OvVolume::VOL_STATUS_OK)
        return;
    // Both pointers hold the same object until the release below. A failed cast leaves group null
    // and object still owning, so the object is deleted once on either path.
    std::unique_ptr<OvFileGroup> group(dynamic_cast<OvFileGroup*>(object.get()));
    if (!group)
        return;
    object.release();
    queueFileUploads(std::move(group));
}

// Doubles the wait with each earlier failure: 0 gives 2 s, 1 gives 4 s, 2 gives 8 s, 11 gives 4096
// s, and from 12 on 8192 is cut to 7200 s, two hours. A negative count is treated as 0.
int OvSyncManager::uploadRetryDelaySeconds(int failures)
{
    // 2^13 already exceeds the cap; clamping first keeps the shift defined.
    const int exponent = std::min(std::max(failures, 0) + 1, 13);
    return std::min(1 << exponent, 7200);
}

void OvSyncManager::postTransferTask(OvTask* task) { m_transferRuntime->listenerGroup().addTask(task); }

// A version that needs sending goes to the differential sync, replaces its buffered predecessor,
// waits out a storage error, or joins the priority queue. The queue is serviced once at the end,
// and just when something was queued or changed its priority, so that getNextUpload chooses among
// all of the group's versions.
void OvSyncManager::queueFileUploads(std::unique_ptr<OvFileGroup> group)
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"queueFileUploads: not running");
        return;
    }
    const OvPath groupPath = group->getPath();
    const OvString source = ovObjectContainer(*group);
    bool changed = false;
    group->forEachFileInfo([&](const OvString& fileKey, OvFileInfo& version) {
        if (!version.needsUpload())
            return true;
        OvDiffSyncManager* diff = OvDiffSyncManager::get();
        if (diff && diff->isEligible(fileKey, *group) &&
            diff->queueDifferentialUpload(*group, fileKey, m_diffSyncListener.get())) {
            // The delta upload takes this version only; the group's other
            // versions still go through the queue.
            OV_LOG(s_plog, 8, L"queueFileUploads: handling " << groupPath.getPath() << L":" << fileKey
                                                              << L" via differential sync");
            return true;
        }
        const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
        auto buffered = m_uploads.finfoUploadMap.find(key);
        if (buffered == m_uploads.finfoUploadMap.end()) {
            // A version whose storage key has read errors is buffered without being queued;
            // reQueueFailedUpload finds it there when the delay is over. The error count less one
            // is passed as the number of earlier failures, so a first error waits 2 s and a third
            // 8 s, after validation.
            auto io = m_uploads.ioErrors.find(version.getStorageKey());
            if (io != m_uploads.ioErrors.end()) {
                m_uploads.finfoUploadMap[key] = std::make_unique<OvFileInfo>(version);
                m_uploads.sources[key] = source;
                scheduleUploadRetry(groupPath, fileKey, io->second - 1);
            } else if (!m_uploads.liveEntries.count({key, version.getUploadPriority()}) &&
                       !m_uploads.isActive(key) && !m_uploads.completed.count(key) &&
                       !m_uploads.retries.count(key) && !m_uploads.fatals.count(key)) {
                // The source has to be recorded before the push: queueFileInfoForUpload reads it
                // through sourceOf to choose the folder whose turn the entry joins. Reaching this
                // point means the key is not queued at this priority, under way, completed,
                // waiting to retry or failed for good.
                m_uploads.sources[key] = source;
                queueFileInfoForUpload(groupPath, fileKey, std::make_unique<OvFileInfo>(version));
                changed = true;
            }
            return true;
        }
        OV_LOG(s_plog, 8, L"replacing buffered file info with newer version at " << groupPath.getPath() << L":"
                                                                                 << fileKey);
        auto newer = std::make_unique<OvFileInfo>(version);
        if (newer->getUploadPriority() != buffered->second->getUploadPriority()) {
            OV_LOG(s_plog, 8, L"Updating priority for " << groupPath.getPath() << L":" << fileKey << L" to "
                                                        << newer->getUploadPriority());
            // Has to run before the buffer is overwritten below, as updateUploadPriority finds the
            // queued entry by the old priority still held there. The mark set on success lets
            // preemptForUpload take a lane for or from this version.
            if (updateUploadPriority(key, *newer)) {
                newer->setReprioritised(true);
                changed = true;
            }
        }
        buffered->second = std::move(newer);
        return true;
    });
    if (changed)
        serviceUploadQueue();
}

// Moves a waiting version to its new priority. The old entry stays in its queue and loses just its
// liveEntries record: a key going from 3 to 5 is pushed under 5, and the copy under 3 is dropped
// when getNextUpload meets it. For an upload under way nothing moves, yet the result is true,
// since the change may now decide who gives up a lane. A key that is neither, such as one waiting
// for a retry, gives false.
bool OvSyncManager::updateUploadPriority(const OvString& key, const OvFileInfo& newer)
{
    auto buffered = m_uploads.finfoUploadMap.find(key);
    if (buffered != m_uploads.finfoUploadMap.end()) {
        auto live = m_uploads.liveEntries.find({key, buffered->second->getUploadPriority()});
        if (live != m_uploads.liveEntries.end()) {
            m_uploads.liveEntries.erase(live);
            m_uploads.priorityQueue[newer.getUploadPriority()].push(m_uploads.sourceOf(key), key);
            m_uploads.liveEntries.insert({key, newer.getUploadPriority()});
            return true;
        }
    }
    return m_uploads.isActive(key);
}

// Puts a version in its priority's queue, in liveEntries and in the buffer. These must agree,
// because getNextUpload discards an entry missing from liveEntries and startUpload takes the
// version from the buffer. The lock is recursive, so callers that hold it already may call this.
void OvSyncManager::queueFileInfoForUpload(const OvPath& groupPath, const OvString& fileKey,
                                           std::unique_ptr<OvFileInfo> info)
{
    Guard guard(m_transferRuntime->managerLock());
    OV_LOG(s_plog, 8, L"queueFileInfoForUpload: " << groupPath.getPath() << L":" << fileKey);
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"queueFileInfoForUpload: not running");
        return;
    }
    // Read before the insert. Just the first entry of an empty queue is hashed from here; later
    // ones are hashed when startUpload looks ahead or when they reach the front.
    const bool wasEmpty = m_uploads.liveEntries.empty();
    const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
    const uint32_t priority = info->getUploadPriority();
    m_uploads.priorityQueue[priority].push(m_uploads.sourceOf(key), key);
    m_uploads.liveEntries.insert({key, priority});
    m_uploads.finfoUploadMap[key] = std::move(info);
    if (wasEmpty) {
        OV_LOG(s_plog, 8, L"queueFileInfoForUpload: scheduling hash");
        scheduleHash(key);
    }
}

bool OvSyncManager::isGroupUploading(const OvString& key) const
{
    OvPath groupPath;
    OvString fileKey;
    if (!OvFileGroup::splitFileInfoPath(key, groupPath, fileKey))
        return false;
    for (const auto& entry : m_uploads.active) {
        OvPath activeGroup;
        OvString activeFile;
        if (OvFileGroup::splitFileInfoPath(entry.first, activeGroup, activeFile) &&
            activeGroup.getPath() == groupPath.getPath())
            return true;
    }
    return false;
}

// Finds the next key to send without removing it; startUpload does that once a lane and a hash are
// there. Queues are searched from the highest priority down, and a lower one gets its turn when
// everything above is dropped or has to wait. Cancelled entries are cleared out as the search
// meets them, by checking key and priority together against liveEntries.
bool OvSyncManager::getNextUpload(OvString& key)
{
    for (auto fifo = m_uploads.priorityQueue.rbegin(); fifo != m_uploads.priorityQueue.rend(); ++fifo) {
        // A version whose group has an upload under way waits, keeping its
        // place: the service must see a group's versions in their order (one
        // group's versions share a folder, so they keep their order there).
        const OvString* next = fifo->second.find([&](const OvString& entry) {
            if (!m_uploads.liveEntries.count({entry, fifo->first})) {
                OV_LOG(s_plog, 8, L"getNextUpload: " << entry << L" cancelled prior to dequeue.  Discarding.");
                return OvTurnVerdict::Drop;
            }
            return m_uploads.isActive(entry) || isGroupUploading(entry) ? OvTurnVerdict::Skip : OvTurnVerdict::Pick;
        });
        if (next) {
            OV_LOG(s_plog, 8, L"getNextUpload: " << *next << L" with pri " << fifo->first);
            key = *next;
            return true;
        }
    }
    OV_LOG(s_plog, 8, L"getNextUpload: no files available for upload");
    return false;
}

// Returns the lowest-numbered lane without an active upload, or -1 when all are taken: with lanes
// 0 and 2 busy it returns 1. A lane counts as busy by m_uploads.active, since a connected channel
// may be idle.
int OvSyncManager::freeUploadLane() const
{
    const int lanes = std::max(1, std::min(m_transferRuntime->laneCount(), kOvTransferLanes));
    for (int lane = 0; lane < lanes; ++lane) {
        const bool used = std::any_of(m_uploads.active.begin(), m_uploads.active.end(),
                                      [lane](const auto& entry) { return entry.second.lane == lane; });
        if (!used)
            return lane;
    }
    return -1;
}

// Ties do not pre-empt, and neither does a higher priority alone: a waiting 7 does not interrupt
// an active 4 unless one of the two was marked by queueFileUploads as reprioritised. An upload
// missing from the buffer has no priority to compare and is passed over as a victim.
bool OvSyncManager::preemptForUpload(const OvString& key)
{
    // The lowest-priority upload under way gives its lane to a higher one,
    // when a priority change put either of them where they stand.
    auto next = m_uploads.finfoUploadMap.find(key);
    if (next == m_uploads.finfoUploadMap.end())
        return false;
    OvString victim;
    const OvFileInfo* victimInfo = nullptr;
    for (const auto& entry : m_uploads.active) {
        auto info = m_uploads.finfoUploadMap.find(entry.first);
        if (info == m_uploads.finfoUploadMap.end()) {
            OV_LOG(s_plog, 8, L"serviceUploadQueue: Active upload " << entry.first << L" was not in the upload map");
            continue;
        }
        if (!victimInfo || info->second->getUploadPriority() < victimInfo->getUploadPriority()) {
            victim = entry.first;
            victimInfo = info->second.get();
        }
    }
    if (!victimInfo || next->second->getUploadPriority() <= victimInfo->getUploadPriority() ||
        !(next->second->isReprioritised() || victimInfo->isReprioritised()))
        return false;
    preemptActiveUpload(victim);
    return true;
}

// Starts uploads until there is nothing to send, no lane to be had, or the front is still
// unhashed. Each pass picks a key, finds or frees a lane, checks the hash and calls startUpload,
// which makes the key active so that the next pass picks another. The idle close is scheduled when
// the loop runs dry with no upload active.
void OvSyncManager::serviceUploadQueue()
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    OV_LOG(s_plog, 9, L"serviceUploadQueue");
    OvString key;
    while (getNextUpload(key)) {
        int lane = freeUploadLane();
        if (lane < 0) {
            OV_LOG(s_plog, 8, L"serviceUploadQueue: every upload lane busy");
            if (!preemptForUpload(key))
                return;
            lane = freeUploadLane();
            if (lane < 0)
                return;
        }

        // Waiting here for the hashing thread would hold the manager lock for
        // as long as a large file takes to hash, stalling every caller of the
        // manager; instead the next finished hash services the queue again. A
        // front that is hashed already goes at once.
        {
            // Held from the test to the setting of serviceWhenHashed, so the hash thread cannot
            // store a hash in between and its wake-up be lost. The order is manager lock first,
            // then hashLock.
            Guard hashGuard(m_uploads.hashLock);
            if (!m_uploads.hashes.count(key)) {
                // A hash already pending, even of another key, is enough: when it ends the queue
                // is serviced again, and if the front is still unhashed with none pending, it is
                // scheduled then.
                if (m_uploads.pendingHashes.getCount() <= 0) {
                    OV_LOG(s_plog, 8, L"serviceUploadQueue: front of queue not hashed.  scheduling hash");
                    scheduleHash(key);
                }
                if (!m_uploads.hashes.count(key)) {
                    m_uploads.serviceWhenHashed = true;
                    return;
                }
            }
        }
        startUpload(key, lane);
    }
    OV_LOG(s_plog, 8, L"serviceUploadQueue: no available uploads");
    if (m_uploads.isActive())
        return;
    if (m_transferRuntime->fileChannel(OvSyncTransferRuntime::UPLOAD) &&
        !m_transferRuntime->hasIdleClose(OvSyncTransferRuntime::UPLOAD)) {
        OV_LOG(s_plog, 8, L"serviceUploadQueue: scheduling idle channel timeout task");
        m_transferRuntime->scheduleIdleClose(OvSyncTransferRuntime::UPLOAD);
    }
}

// Takes the key off its queue, gets the lane's channel ready, records the upload as active and
// hands the channel copies of the version and its hash. The buffered version stays in
// finfoUploadMap while the transfer runs, as pre-emption and retries work from it. The caller
// holds the manager lock and has picked a free lane.
void OvSyncManager::startUpload(const OvString& key, int lane)
{
    auto buffered = m_uploads.finfoUploadMap.find(key);
    const uint32_t priority = buffered != m_uploads.finfoUploadMap.end() ? buffered->second->getUploadPriority() : 0;
    auto fifo = m_uploads.priorityQueue.find(priority);
    if (fifo != m_uploads.priorityQueue.end()) {
        // Its folder has had its turn.
        fifo->second.take([&](const OvString& queued) { return queued == key; });
        if (fifo->second.empty())
            m_uploads.priorityQueue.erase(fifo);
    }
    m_uploads.liveEntries.erase({key, priority});
    if (buffered == m_uploads.finfoUploadMap.end()) {
        OV_LOG(s_plog, 5, key << L" not found in m_finfoUploadMap");
        return;
    }
    if (!m_transferRuntime->fileChannel(OvSyncTransferRuntime::UPLOAD, lane)) {
        OV_LOG(s_plog, 8, L"serviceUploadQueue: connecting file channel " << lane);
        m_transferRuntime->connectFileChannel(OvSyncTransferRuntime::UPLOAD, lane);
    }
    if (m_transferRuntime->hasIdleClose(OvSyncTransferRuntime::UPLOAD)) {
        OV_LOG(s_plog, 8, L"serviceUploadQueue: cancelling idle channel timeout task group");
        m_transferRuntime->cancelIdleClose(OvSyncTransferRuntime::UPLOAD);
    }

    // Cloned, so the stored hash is still there if the upload is pre-empted or fails for a passing
    // reason and has to be sent again. An entry holding null still counts as hashed, and the
    // channel is then given no hash.
    std::unique_ptr<OvFileHash> hash;
    {
        Guard hashGuard(m_uploads.hashLock);
        auto hashed = m_uploads.hashes.find(key);
        if (hashed != m_uploads.hashes.end() && hashed->second)
            hash = hashed->second->clone();
    }
    auto copy = std::make_unique<OvFileInfo>(*buffered->second);
    OvSyncUploadState::Active& active = m_uploads.active[key];
    active.priority = priority;
    active.startMs = nowMs();
    active.lane = lane;
    OvPath groupPath;
    OvString fileKey;
    OvFileGroup::splitFileInfoPath(key, groupPath, fileKey);
    OV_LOG(s_plog, 8, L"serviceUploadQueue: uploading " << key << L" on lane " << lane);
    if (OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::UPLOAD, lane))
        channel->initiateUpload(groupPath, fileKey, std::move(copy), std::move(hash));
    // Hashes the next candidate while this one is being sent, so that it can start without a wait
    // when a lane comes free. The active entry made above keeps getNextUpload from returning this
    // key or its group.
    OvString next;
    if (getNextUpload(next))
        scheduleHash(next);
}

// Counts pendingHashes up for each task it adds, and notifyHashComplete counts it down.
// serviceUploadQueue reads the balance to tell whether a wake-up is on its way.
void OvSyncManager::scheduleHash(const OvString& key)
{
    Guard guard(m_transferRuntime->managerLock());
    Guard hashGuard(m_uploads.hashLock);
    if (m_uploads.hashes.count(key)) {
        OV_LOG(s_plog, 8, L"scheduleHash: front of queue already hashed");
        return;
    }
    auto buffered = m_uploads.finfoUploadMap.find(key);
    const OvString storageKey =
        buffered != m_uploads.finfoUploadMap.end() ? buffered->second->getStorageKey() : OvString();
    OV_LOG(s_plog, 8, L"scheduling hash for " << key << L" @ " << storageKey);
    m_uploads.pendingHashes.countUp();
    OvTaskGroup& group = m_transferRuntime->hashGroup();
    group.addTask(new OvFileHashTask(*this, group.getManager(), key, storageKey));
}

// Takes over the finished hash. It must not service the queue itself: that would take the manager
// lock while hashLock is held, the reverse of the order in serviceUploadQueue and scheduleHash,
// and two threads could block each other. Posting OvServiceUploadQueueTask leaves the work to the
// listener group.
void OvSyncManager::notifyHashComplete(const OvString& key, const OvString& storageKey,
                                       std::unique_ptr<OvFileHash> hash)
{
    OV_LOG(s_plog, 8, L"notifyHashComplete: " << key << L" @ " << storageKey);
    // The hash thread is not the manager's: the runtime is read, and the
    // task posted to it, under the hash lock, which an uninstall takes too.
    Guard hashGuard(m_uploads.hashLock);
    m_uploads.hashes[key] = std::move(hash);
    m_uploads.pendingHashes.countDown();
    if (!m_uploads.serviceWhenHashed)
        return;
    m_uploads.serviceWhenHashed = false;
    if (m_transferRuntime)
        postTransferTask(new OvServiceUploadQueueTask(*this, managerOf(m_transferRuntime)));
}

// Stops whatever the lane is carrying by dropping its connection and opening a new one. Afterwards
// the old channel no longer matches the lane, which is how isActiveUploadReport recognises its
// late reports.
void OvSyncManager::replaceFileChannel(int slot, int lane)
{
    const auto which = static_cast<OvSyncTransferRuntime::Slot>(slot);
    m_transferRuntime->disconnectFileChannel(which, lane);
    m_transferRuntime->connectFileChannel(which, lane);
}

// Gives up an upload, where preemptActiveUpload would put it back in the queue: its retry count
// and error count go too. clearIoError comes ahead of forget, as it looks the key up in
// finfoUploadMap.
void OvSyncManager::cancelActiveUpload(const OvString& key)
{
    Guard guard(m_transferRuntime->managerLock());
    OV_LOG(s_plog, 8, L"cancelActiveUpload: " << key);
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"cancelActiveUpload: not running");
        return;
    }
    auto active = m_uploads.active.find(key);
    if (active == m_uploads.active.end())
        return;
    const int lane = active->second.lane;
    clearIoError(key);
    auto retry = m_uploads.retries.find(key);
    if (retry != m_uploads.retries.end()) {
        OV_LOG(s_plog, 8, L"cancelActiveUpload: removing from try map after " << retry->second << L" attempt(s)");
        m_uploads.retries.erase(retry);
    }
    m_uploads.forget(key);
    m_uploads.active.erase(active);
    // Only this upload's lane is replaced: the others' transfers go on.
    replaceFileChannel(OvSyncTransferRuntime::UPLOAD, lane);
}

// Interrupts an upload that is to be sent later. The key goes back into the queue and liveEntries,
// while its buffered version, hash and retry count are left alone, so it need not be hashed again.
// Replacing the channel abandons the transfer itself.
void OvSyncManager::preemptActiveUpload(const OvString& key)
{
    Guard guard(m_transferRuntime->managerLock());
    OV_LOG(s_plog, 8, L"preemptActiveUpload: " << key);
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"preemptActiveUpload: not running");
        return;
    }
    auto active = m_uploads.active.find(key);
    if (active == m_uploads.active.end())
        return;
    const int lane = active->second.lane;
    const uint32_t priority = active->second.priority;
    m_uploads.priorityQueue[priority].push(m_uploads.sourceOf(key), key);
    m_uploads.liveEntries.insert({key, priority});
    m_uploads.active.erase(active);
    replaceFileChannel(OvSyncTransferRuntime::UPLOAD, lane);
}

// Withdraws a group's versions from the upload side. Entries in the priority queues are not
// searched for; without their liveEntries record getNextUpload drops them. The queue is serviced
// at the end, since a cancelled transfer frees a lane.
void OvSyncManager::dequeueFileUploads(const OvFileGroup& group)
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    const OvPath& groupPath = group.getPath();
    OV_LOG(s_plog, 8, L"dequeueFileUploads: " << groupPath.getPath());
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"dequeueFileUploads: not running");
        return;
    }
    const_cast<OvFileGroup&>(group).forEachFileInfo([&](const OvString& fileKey, OvFileInfo& version) {
        const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
        // Comes before the buffered version is erased, because clearIoError learns the storage key
        // from it.
        clearIoError(key);
        uint32_t priority = 0;
        auto buffered = m_uploads.finfoUploadMap.find(key);
        if (buffered != m_uploads.finfoUploadMap.end()) {
            OV_LOG(s_plog, 8, L"dequeueFileUploads: removing " << groupPath.getPath() << L":" << fileKey
                                                               << L" from file info map");
            priority = buffered->second->getUploadPriority();
            m_uploads.sources.erase(key);
            m_uploads.finfoUploadMap.erase(buffered);
        }
        if (m_uploads.liveEntries.erase({key, priority}))
            OV_LOG(s_plog, 8, L"dequeueFileUploads: dequeueing upload " << groupPath.getPath() << L":" << fileKey);
        // An active version the server already has is left to finish and report in the usual way.
        if (m_uploads.isActive(key) && !version.isPresentOnServer()) {
            OV_LOG(s_plog, 8,
                   L"dequeueFileUploads: cancelling active upload " << groupPath.getPath() << L":" << fileKey);
            cancelActiveUpload(key);
        }
        return true;
    });
    // Goes by group path and not by the versions just visited, so retries of versions the group no
    // longer contains are removed as well. The delayed tasks themselves are not withdrawn;
    // reQueueFailedUpload checks the maps again when they run.
    for (auto retry = m_uploads.retries.begin(); retry != m_uploads.retries.end();) {
        OvPath retryGroup;
        OvString retryKey;
        if (OvFileGroup::splitFileInfoPath(retry->first, retryGroup, retryKey) &&
            retryGroup.getPath() == groupPath.getPath()) {
            OV_LOG(s_plog, 8, L"dequeueFileUploads: cancelling upload retry for " << groupPath.getPath() << L":"
                                                                                  << retryKey);
            retry = m_uploads.retries.erase(retry);
        } else {
            ++retry;
        }
    }
    serviceUploadQueue();
}

// Changes no upload state: the report is posted to the listener group and judged later in
// handleFileUploadCompletion. Without a configured runtime it is dropped.
void OvSyncManager::notifyUploadComplete(const OvPath& groupPath, const OvString& fileKey, OvFileTransferChannel* channel)
{
    if (!m_transferRuntime || !m_transferRuntime->isConfigured())
        return;
    postTransferTask(new OvNotifyUploadCompleteTask(*this, managerOf(m_transferRuntime), groupPath, fileKey, channel));
}

void OvSyncManager::notifyUploadFailed(const OvPath& groupPath, const OvString& fileKey, int status,
                                       OvFileTransferChannel* channel)
{
    if (!m_transferRuntime || !m_transferRuntime->isConfigured())
        return;
    postTransferTask(
        new OvNotifyUploadTaskFailed(*this, managerOf(m_transferRuntime), groupPath, fileKey, status, channel));
}

// Tells a report on the present transfer from a late one. The channel must be the current one of
// some lane, and when the key is active it must be that of the key's own lane: if an upload was
// pre-empted on lane 1 and restarted on lane 0, a report from lane 1 is ignored, whether its
// channel is the old or the new one. A key that is not active is refused too.
bool OvSyncManager::isActiveUploadReport(OvFileTransferChannel* channel, const OvString& key, const wchar_t* operation)
{
    // A replaced channel may still answer for the upload it carried.
    auto active = m_uploads.active.find(key);
    bool current = false;
    for (int lane = 0; lane < kOvTransferLanes && !current; ++lane)
        current = channel == m_transferRuntime->fileChannel(OvSyncTransferRuntime::UPLOAD, lane);
    if (!current || (active != m_uploads.active.end() &&
                     channel != m_transferRuntime->fileChannel(OvSyncTransferRuntime::UPLOAD, active->second.lane))) {
        OV_LOG(s_plog, 8, L"Received file completion update from channel that is no longer active ("
                              << static_cast<const void*>(channel) << L") - ignoring");
        return false;
    }
    if (active == m_uploads.active.end()) {
        OV_LOG(s_plog, 8, operation << L": completed file does not match active file");
        return false;
    }
    return true;
}

// Ends a successful upload by clearing what was kept for the key, then services the queue, since a
// lane is free and the group's next version may go. The completed entry keeps queueFileUploads
// from queueing the key again while its version still says it needs an upload.
void OvSyncManager::handleFileUploadCompletion(OvFileTransferChannel* channel, const OvPath& groupPath,
                                               const OvString& fileKey)
{
    Guard guard(m_transferRuntime->managerLock());
    OV_LOG(s_plog, 8, L"handleFileUploadCompletion: " << groupPath.getPath() << L":" << fileKey);
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"handleFileUploadCompletion: not running");
        return;
    }
    const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
    if (!isActiveUploadReport(channel, key, L"handleFileUploadCompletion"))
        return;
    const int64_t startMs = m_uploads.active[key].startMs;
    m_uploads.active.erase(key);
    clearIoError(key);
    auto retry = m_uploads.retries.find(key);
    if (retry != m_uploads.retries.end()) {
        OV_LOG(s_plog, 8, L"failed upload successful after " << retry->second << L" attempt(s)");
        m_uploads.retries.erase(retry);
    }
    m_uploads.forget(key);
    {
        Guard hashGuard(m_uploads.hashLock);
        m_uploads.hashes.erase(key);
    }
    m_uploads.completed.insert(key);
    OV_LOG(s_plog, 6, L"Completed upload of " << key << L" in " << (nowMs() - startMs) << L" ms.");
    serviceUploadQueue();
}

// Sorts a failure into three outcomes. Temporary errors and hash mismatches keep the buffered
// version and are tried again with back-off. An exceeded quota gives the version up without a mark
// in fatals, so that set does not bar a later attempt. Other statuses go into fatals, which holds
// the key back in queueFileUploads. The lane is free in each case, so the queue is serviced at the
// end.
void OvSyncManager::handleFileUploadFailure(int status, const OvPath& groupPath, const OvString& fileKey,
                                            OvFileTransferChannel* channel)
{
    Guard guard(m_transferRuntime->managerLock());
    const bool fatal = status != OvFileTransferChannel::PUSH_QUOTA_EXCEEDED && status != OvFileTransferChannel::PUSH_TEMPORARY_ERROR &&
                       status != OvFileTransferChannel::PUSH_HASH_MISMATCH;
    const bool retry = status == OvFileTransferChannel::PUSH_TEMPORARY_ERROR || status == OvFileTransferChannel::PUSH_HASH_MISMATCH;
    OV_LOG(s_plog, 8, L"handleFileUploadFailure: " << groupPath.getPath() << L":" << fileKey << L" status=" << status
                                                   << L"fatal=" << flag(fatal) << L" retry=" << flag(retry));
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"handleFileUploadFailure: not running");
        return;
    }
    const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
    if (!isActiveUploadReport(channel, key, L"handleFileUploadFailure"))
        return;
    m_uploads.active.erase(key);
    clearIoError(key);
    // The stored hash is dropped after a mismatch, so the retry waits for a new one. After a
    // temporary error it is kept and used again.
    if (status == OvFileTransferChannel::PUSH_HASH_MISMATCH) {
        Guard hashGuard(m_uploads.hashLock);
        auto hashed = m_uploads.hashes.find(key);
        if (hashed != m_uploads.hashes.end()) {
            OV_LOG(s_plog, 8, L"erasing hash of " << key << L" due to upload conflict");
            m_uploads.hashes.erase(hashed);
        }
    }
    if (fatal)
        m_uploads.fatals.insert(key);
    if (retry) {
        // A missing count starts at 0. The first failure therefore passes 0 and waits 2 s, the
        // third passes 2 and waits 8 s, and the map holds the count including this one.
        int& failures = m_uploads.retries[key];
        const int previous = failures++;
        scheduleUploadRetry(groupPath, fileKey, previous);
    } else {
        OV_LOG(s_plog, 6, L"upload of " << groupPath.getPath() << L":" << fileKey << L" failed with fatal error");
        if (m_uploads.retries.erase(key))
            OV_LOG(s_plog, 8, L"clearing previous failure state");
        m_uploads.forget(key);
        Guard hashGuard(m_uploads.hashLock);
        m_uploads.hashes.erase(key);
    }
    serviceUploadQueue();
}

// Posts the delayed task; the version is not queued until that runs. failures is the number before
// the present one. From 2 on, OvFileInfoValidator checks the version first, and no retry is posted
// if that fails.
void OvSyncManager::scheduleUploadRetry(const OvPath& groupPath, const OvString& fileKey, int failures)
{
    if (failures >= 2) {
        OV_LOG(s_plog, 8, L"validating file info for " << groupPath.getPath() << L":" << fileKey << L" after "
                                                       << failures << L" previous failures");
        OvFileInfoValidator validator(groupPath, fileKey.c_str(), m_transferRuntime->localSession());
        if (!validator.validate()) {
            OV_LOG(s_plog, 5, L"not scheduling upload retry of " << groupPath.getPath() << L":" << fileKey
                                                                 << L" due to validation failure");
            return;
        }
    }
    const int delay = uploadRetryDelaySeconds(failures);
    m_uploads.lastRetryDelay = delay;
    OV_LOG(s_plog, 8, L"scheduling upload retry of " << groupPath.getPath() << L":" << fileKey << L" in " << delay
                                                     << L" seconds, after " << failures << L" prior failure(s)");
    postTransferTask(new OvManagerUploadRetryTask(*this, managerOf(m_transferRuntime), delay, groupPath, fileKey));
}

// Runs when a back-off ends and decides from the state at that moment. The version must still be
// buffered and have a reason to be retried, a count in retries or an error on its storage key.
// Those dequeued in the meantime fall out here.
void OvSyncManager::reQueueFailedUpload(const OvPath& groupPath, const OvString& fileKey)
{
    Guard guard(m_transferRuntime->managerLock());
    OV_LOG(s_plog, 8, L"reQueueFailedUpload: " << groupPath.getPath() << L":" << fileKey);
    if (!m_transferRuntime->isRunning()) {
        OV_LOG(s_plog, 8, L"reQueueFailedUpload: not running");
        return;
    }
    const OvString key = OvFileGroup::makeFileInfoPath(groupPath, fileKey);
    auto buffered = m_uploads.finfoUploadMap.find(key);
    if (buffered == m_uploads.finfoUploadMap.end()) {
        OV_LOG(s_plog, 8, L"reQueueFailedUpload: file removed from fail set: skipping");
        return;
    }
    auto copy = std::make_unique<OvFileInfo>(*buffered->second);
    if (m_uploads.retries.count(key)) {
        OV_LOG(s_plog, 8, L"reQueueFailedUpload: requeueing entry from retry map");
    } else if (m_uploads.ioErrors.count(copy->getStorageKey())) {
        OV_LOG(s_plog, 8, L"reQueueFailedUpload: requeueing entry from I/O error map");
    } else {
        OV_LOG(s_plog, 8, L"reQueueFailedUpload: file neither in retry map nor I/O error map");
        return;
    }
    queueFileInfoForUpload(groupPath, fileKey, std::move(copy));
    serviceUploadQueue();
}

// Just counts; a transfer under way is not touched. The count is read when queueFileUploads meets
// an unbuffered version with this storage key, where it sets the delay, and in
// reQueueFailedUpload, where it allows the retry.
void OvSyncManager::notifyIoError(const OvString& storageKey)
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    const int count = ++m_uploads.ioErrors[storageKey];
    OV_LOG(s_plog, 6, L"notifyIoError key " << storageKey << L" with count " << count);
}

// Takes an upload key and finds the storage key through the buffered version, so it does nothing
// once that version is gone from finfoUploadMap. Versions sharing a storage key share the count.
void OvSyncManager::clearIoError(const OvString& key)
{
    auto buffered = m_uploads.finfoUploadMap.find(key);
    if (buffered == m_uploads.finfoUploadMap.end())
        return;
    auto io = m_uploads.ioErrors.find(buffered->second->getStorageKey());
    if (io != m_uploads.ioErrors.end()) {
        OV_LOG(s_plog, 6, L"clearIoError key " << io->first);
        m_uploads.ioErrors.erase(io);
    }
}

bool OvSyncManager::isUploadActive()
{
    if (!m_transferRuntime)
        return false;
    Guard guard(m_transferRuntime->managerLock());
    return m_uploads.isActive();
}

// Counts buffered versions, not queue entries, so uploads under way and those waiting for a retry
// are included.
uint32_t OvSyncManager::queuedUploadCount()
{
    if (!m_transferRuntime)
        return 0;
    Guard guard(m_transferRuntime->managerLock());
    return static_cast<uint32_t>(m_uploads.finfoUploadMap.size());
}

uint32_t OvSyncManager::completedUploadCount()
{
    if (!m_transferRuntime)
        return 0;
    Guard guard(m_transferRuntime->managerLock());
    return static_cast<uint32_t>(m_uploads.completed.size());
}

bool OvSyncManager::hasUploadHash(const OvString& fileInfoPath)
{
    Guard hashGuard(m_uploads.hashLock);
    return m_uploads.hashes.count(fileInfoPath) != 0;
}

// Empties the transfer state but keeps fatals, ioErrors and the stored hashes, so a later start
// still holds back a version that failed for good and need not hash again one already hashed. With
// the pending count at 0 and serviceWhenHashed off, the next start does not wait for hash tasks of
// the previous run.
void OvSyncManager::clearTransfersOnStop()
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    m_uploads.liveEntries.clear();
    m_uploads.completed.clear();
    m_uploads.active.clear();
    m_uploads.priorityQueue.clear();
    m_uploads.finfoUploadMap.clear();
    m_uploads.sources.clear();
    m_uploads.retries.clear();
    {
        Guard hashGuard(m_uploads.hashLock);
        m_uploads.pendingHashes.setCount(0);
        m_uploads.serviceWhenHashed = false;
    }
    m_downloads.requested.clear();
    m_downloads.lanes.clear();
}

// Drops what clearTransfersOnStop keeps as well: fatals, I/O error counts, hashes and the last
// retry delay. It uses m_lock directly and does not need a runtime.
void OvSyncManager::forgetTransfers()
{
    Guard guard(m_lock);
    m_uploads.finfoUploadMap.clear();
    m_uploads.sources.clear();
    m_uploads.priorityQueue.clear();
    m_uploads.liveEntries.clear();
    m_uploads.active.clear();
    m_uploads.retries.clear();
    m_uploads.fatals.clear();
    m_uploads.completed.clear();
    m_uploads.ioErrors.clear();
    m_uploads.lastRetryDelay = 0;
    {
        Guard hashGuard(m_uploads.hashLock);
        m_uploads.hashes.clear();
        m_uploads.pendingHashes.setCount(0);
        m_uploads.serviceWhenHashed = false;
    }
    m_downloads.requested.clear();
    m_downloads.lanes.clear();
}

void OvSyncManager::dumpUploads(OvAuditDump& dump)
{
    if (!m_transferRuntime)
        return;
    Guard guard(m_transferRuntime->managerLock());
    if (m_uploads.isActive())
        dump.addAttribute(L"active", m_uploads.active.begin()->first);
    if (m_uploads.active.size() > 1) {
        dump.beginElement(L"active_uploads");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_uploads.active.size()));
        for (const auto& entry : m_uploads.active) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            dump.addAttribute(L"lane", entry.second.lane);
            dump.endElement();
        }
        dump.endElement();
    }
    if (!m_uploads.finfoUploadMap.empty()) {
        dump.beginElement(L"upload_map");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_uploads.finfoUploadMap.size()));
        for (const auto& entry : m_uploads.finfoUploadMap) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            entry.second->dumpAttributes(dump);
            dump.endElement();
        }
        dump.endElement();
    }
    if (!m_uploads.retries.empty()) {
        dump.beginElement(L"upload_retries");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_uploads.retries.size()));
        for (const auto& entry : m_uploads.retries) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            dump.addAttribute(L"count", entry.second);
            dump.endElement();
        }
        dump.endElement();
    }
    auto keys = [&dump](const wchar_t* name, const std::set<OvString>& set) {
        if (set.empty())
            return;
        dump.beginElement(name);
        dump.addAttribute(L"size", static_cast<uint32_t>(set.size()));
        for (const OvString& key : set) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", key);
            dump.endElement();
        }
        dump.endElement();
    };
    keys(L"upload_fatals", m_uploads.fatals);
    keys(L"upload_completes", m_uploads.completed);
    // Written from liveEntries and not from the priority queues, which may still hold entries that
    // were cancelled or moved to another priority.
    if (!m_uploads.liveEntries.empty()) {
        dump.beginElement(L"upload_queue");
        dump.addAttribute(L"size", static_cast<uint32_t>(m_uploads.liveEntries.size()));
        for (const auto& entry : m_uploads.liveEntries) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", entry.first);
            dump.addAttribute(L"priority", entry.second);
            dump.endElement();
        }
        dump.endElement();
    }
    for (int lane = 0; lane < kOvTransferLanes; ++lane)
        if (OvFileTransferChannel* channel = m_transferRuntime->fileChannel(OvSyncTransferRuntime::UPLOAD, lane))
            channel->dumpState(dump);
}
