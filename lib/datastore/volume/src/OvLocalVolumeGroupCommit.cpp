// The group commit of a server volume's saves: the queue, the runner's role
// and its hand-over, one group's transaction with a savepoint per save, and
// the answers once the group is durable. See OvLocalVolume.h for the rules.
#include "OvLocalVolume.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvDatabase.h"
#include "OvException.h"
#include "OvLocalVolumeGroupSave.h"
#include "OvLocalVolumeOperation.h"
#include "OvLocalVolumeRepeat.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvTxn.h"
#include "OvVolumeServerThreadPool.h"

namespace {

using OvGroupQueueGuard = ACE_Guard<ACE_Thread_Mutex>;

// Saves taken into one group at most: a steady stream of arrivals still
// commits, and one group's wait stays bounded.
constexpr size_t kOvMaxGroupSaves = 256;

// Counts a caller in for as long as it may touch the group state.
std::unique_ptr<OvCountdownGuard> enterGroups(OvCountdown& callers)
{
    callers.increment();
    return std::make_unique<OvCountdownGuard>(&callers);
}

} // namespace

bool OvLocalVolume::groupsSaves() const
{
    return m_server && m_groupCommit && m_database && m_database->supportsSavepoints();
}

OvVolumeStatus OvLocalVolume::saveRecordInGroup(const OvAuthToken& token, OvRecord& record, uint32_t flags)
{
    // The caller blocks here as it would on its own commit. Its answer may
    // come from whichever runner runs its group, on that thread; or it is
    // handed the runner's role while it waits, and runs groups itself until
    // its own save is answered.
    const auto caller = enterGroups(m_groupCallers);
    struct Answer {
        ACE_Thread_Mutex lock;
        ACE_Condition_Thread_Mutex changed{lock};
        bool answered = false;
        bool promoted = false;
        std::unique_ptr<OvRecord> result;
        OvVolumeStatus status = VOL_STATUS_SYSTEM_ERROR;
    } answer;
    auto save = std::make_unique<GroupSave>(token, record, flags);
    save->done = [&answer](std::unique_ptr<OvRecord> result, OvVolumeStatus status) {
        OvGroupQueueGuard guard(answer.lock);
        answer.result = std::move(result);
        answer.status = status;
        answer.answered = true;
        answer.changed.broadcast();
    };
    save->promote = [&answer] {
        OvGroupQueueGuard guard(answer.lock);
        answer.promoted = true;
        answer.changed.broadcast();
    };
    const auto answered = [&answer] {
        OvGroupQueueGuard guard(answer.lock);
        return answer.answered;
    };
    bool run = queueGroupSave(std::move(save));
    for (;;) {
        if (run)
            runGroupsAndHandOff(answered);
        OvGroupQueueGuard guard(answer.lock);
        while (!answer.answered && !answer.promoted)
            answer.changed.wait();
        if (answer.answered)
            break;
        answer.promoted = false;
        run = true;
    }
    if (answer.status == VOL_STATUS_OK && answer.result)
        record = std::move(*answer.result);
    return answer.status;
}

// Runs the next group once the runner before it has handed over.
class OvLocalVolume::GroupTask : public OvTask {
public:
    explicit GroupTask(OvLocalVolume& volume) : OvTask(0, OvVolumeServerThreadPool::instance()), m_volume(volume) {}
    void execute() override { m_volume.continueGroups(); }

private:
    OvLocalVolume& m_volume;
};

// Answers one committed group's saves, in the order of the group, while the
// runner goes on with the next group.
class OvLocalVolume::GroupAnswerTask : public OvTask {
public:
    GroupAnswerTask(OvTaskManager* manager, std::vector<std::unique_ptr<GroupSave>> group)
        : OvTask(0, manager), m_group(std::move(group))
    {
    }
    void execute() override { answerGroup(m_group); }

private:
    std::vector<std::unique_ptr<GroupSave>> m_group;
};

void OvLocalVolume::submitGroupSave(std::unique_ptr<GroupSave> save)
{
    const auto caller = enterGroups(m_groupCallers);
    if (queueGroupSave(std::move(save)))
        runGroupsAndHandOff(nullptr);
}

bool OvLocalVolume::queueGroupSave(std::unique_ptr<GroupSave> save)
{
    // On the caller's thread, before the queue: what the record alone
    // decides is worked out beside the other callers instead of in the
    // group's serial run. A record whose path cannot be read fails alone,
    // before it could spend a change id.
    GroupSave& prepared = *save;
    if (ovReportingExceptions(L"saveRecord", [&prepared] {
            prepared.target = targetOf(prepared.record);
            return VOL_STATUS_OK;
        }) != VOL_STATUS_OK)
        prepared.settled = true;
    OvGroupQueueGuard guard(m_groupLock);
    m_groupQueue.push_back(std::move(save));
    if (m_groupRunner == GroupRunner::Running)
        return false;
    // Idle, or a task posted and not yet started: this caller runs at once
    // (the task then finds the role taken and does nothing).
    m_groupRunner = GroupRunner::Running;
    return true;
}

void OvLocalVolume::runGroupsAndHandOff(const std::function<bool()>& done)
{
    do {
        if (!runNextGroup())
            return;
    } while (done && !done());
    handOffGroups();
}

void OvLocalVolume::handOffGroups()
{
    for (;;) {
        std::function<void()> promote;
        {
            OvGroupQueueGuard guard(m_groupLock);
            if (m_groupQueue.empty()) {
                m_groupRunner = GroupRunner::Idle;
                return;
            }
            // A caller that waits for its save anyway takes over first: no
            // thread switch beyond waking it.
            for (const auto& waiting : m_groupQueue) {
                if (waiting->promote) {
                    promote = waiting->promote;
                    break;
                }
            }
            if (!promote && !m_groupTasksStopped) {
                if (!m_groupTasks) {
                    m_groupTasks = std::make_unique<OvTaskGroup>(OvVolumeServerThreadPool::instance(), true, false);
                    m_groupTasks->start();
                }
                m_groupRunner = GroupRunner::Posted;
                m_groupTasks->addTask(new GroupTask(*this));
                return;
            }
        }
        // The waiting caller cannot be answered before it runs: the role,
        // still held here, passes to it whole.
        if (promote) {
            promote();
            return;
        }
        // No task may run groups any more (the volume is closing): this
        // runner goes on until the queue is empty.
        if (!runNextGroup())
            return;
    }
}

void OvLocalVolume::continueGroups()
{
    {
        OvGroupQueueGuard guard(m_groupLock);
        if (m_groupRunner != GroupRunner::Posted)
            return;
        m_groupRunner = GroupRunner::Running;
    }
    // A task of the pool answers no caller's request of its own, so nothing
    // waits for it to hand over: it runs group after group while saves wait
    // (a hand-over per group cost a thread's wake-up between two commits),
    // and leaves each group's answers to the answer tasks, so that the next
    // group starts as soon as the one before it is durable.
    while (runNextGroup(true)) {
    }
}

void OvLocalVolume::stopGroupTasks()
{
    OvTaskGroup* tasks = nullptr;
    OvTaskGroup* answers = nullptr;
    {
        OvGroupQueueGuard guard(m_groupLock);
        m_groupTasksStopped = true;
        tasks = m_groupTasks.get();
        answers = m_groupAnswers.get();
    }
    // Waits for a running task (which, the tasks stopped, goes on until the
    // queue is empty) and drops a posted one, whose saves run here.
    if (tasks)
        tasks->stop();
    // Every committed save is answered before the volume closes: the answer
    // tasks are run, never dropped (the group stays started; none is added
    // while the tasks are stopped).
    if (answers)
        answers->waitForAllTasks();
    bool posted = false;
    {
        OvGroupQueueGuard guard(m_groupLock);
        posted = m_groupRunner == GroupRunner::Posted;
        if (posted)
            m_groupRunner = GroupRunner::Running;
    }
    while (posted && runNextGroup()) {
    }
    // A caller's save answered, the caller may still be handing over or
    // returning through the group state; the volume may go once none is.
    m_groupCallers.wait();
}

bool OvLocalVolume::runNextGroup(bool answerAside)
{
    std::vector<std::unique_ptr<GroupSave>> group;
    {
        OvGroupQueueGuard guard(m_groupLock);
        if (m_groupQueue.empty()) {
            m_groupRunner = GroupRunner::Idle;
            return false;
        }
        if (m_groupQueue.size() <= kOvMaxGroupSaves) {
            group.swap(m_groupQueue);
        } else {
            auto end = m_groupQueue.begin() + static_cast<std::ptrdiff_t>(kOvMaxGroupSaves);
            group.assign(std::make_move_iterator(m_groupQueue.begin()), std::make_move_iterator(end));
            m_groupQueue.erase(m_groupQueue.begin(), end);
        }
    }
    // Whatever escapes, every save is still answered, and none counts as
    // stored.
    const OvVolumeStatus outcome = ovReportingExceptions(L"saveRecord", [&] {
        runGroup(group);
        return VOL_STATUS_OK;
    });
    if (outcome != VOL_STATUS_OK) {
        for (auto& save : group) {
            save->status = VOL_STATUS_SYSTEM_ERROR;
            save->op.reset();
        }
    }
    if (answerAside) {
        OvGroupQueueGuard guard(m_groupLock);
        // Closing answers here: its wait for the answer tasks may already be
        // over.
        if (!m_groupTasksStopped) {
            if (!m_groupAnswers) {
                // A thread of its own: on the server pool the hand-over
                // queued behind every channel's requests for the pool's lock,
                // a few hundred microseconds a group under load. Serial: a
                // channel's answers leave in commit order.
                m_groupAnswerThread = std::make_unique<OvThreadTaskManager>(L"OvLocalVolumeGroupAnswers", nullptr);
                m_groupAnswerThread->setNumThreads(1);
                m_groupAnswerThread->start();
                m_groupAnswers = std::make_unique<OvTaskGroup>(m_groupAnswerThread.get(), true, true);
                m_groupAnswers->start();
            }
            m_groupAnswers->addTask(new GroupAnswerTask(m_groupAnswerThread.get(), std::move(group)));
            return true;
        }
    }
    // Answers handed to the answer thread for the groups before this one go
    // first: a channel's answers leave in commit order, whichever runner
    // answers (a caller after the pool's task went idle, or the task itself
    // once the volume is closing).
    OvTaskGroup* earlier = nullptr;
    {
        OvGroupQueueGuard guard(m_groupLock);
        earlier = m_groupAnswers.get();
    }
    if (earlier)
        earlier->waitForAllTasks();
    answerGroup(group);
    return true;
}

void OvLocalVolume::answerGroup(std::vector<std::unique_ptr<GroupSave>>& group)
{
    // Outside every lock: an answer may reach a listener that calls the
    // volume again.
    for (auto& save : group) {
        std::unique_ptr<OvRecord> result;
        if (save->status == VOL_STATUS_OK)
            result = std::make_unique<OvRecord>(std::move(save->result));
        save->done(std::move(result), save->status);
    }
}

void OvLocalVolume::runGroup(std::vector<std::unique_ptr<GroupSave>>& group)
{
    OvLocalVolumeLock dbLock(*this, true);
    ACE_Read_Guard<ACE_RW_Thread_Mutex> state(m_stateLock);
    if (!isOpen() || !m_database) {
        notOpen(L"saveRecord");
        return;
    }
    // Before the transaction: a bucket's change id is primed from what is
    // committed, never from a group that might still fail.
    for (auto& save : group) {
        if (!save->settled && primeBucketChid(save->target.bucket) != VOL_STATUS_OK)
            save->settled = true;
    }

    // One save the caller needs on the disk before its answer flushes the
    // group, and with it every unflushed commit before.
    const bool flush = std::any_of(group.begin(), group.end(), [](const std::unique_ptr<GroupSave>& save) {
        return !save->settled && !(save->flags & FLAG_NO_FLUSH);
    });
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        if (attempt > 1)
            OV_LOG(s_plog, 6, L"re-executing group commit due to system error");
        std::unique_ptr<OvTxn> txn = m_database->createTxn();
        if (txn)
            txn->setFlushOnCommit(flush);
        if (!txn || txn->start() != OV_DB_SUCCESS) {
            OV_LOG(s_plog, 5, L"start txn failed");
            continue;
        }
        if (!runGroupMembers(group, *txn)) {
            // Every save was refused: nothing to keep.
            txn->abort();
            noteTxnEnded(txn.get(), false);
            return;
        }
        bool committed = false;
        try {
            // Failing, it fails the attempt, as a failed commit does.
            committed = writeGroupBucketChids(group, *txn) == VOL_STATUS_OK && txn->commit() == OV_DB_SUCCESS;
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"SaveRecord: group commit failed: " << e);
        }
        noteTxnEnded(txn.get(), committed);
        if (committed) {
            // In commit order: the bucket change ids, then the open queries.
            for (auto& save : group) {
                if (save->status != VOL_STATUS_OK || !save->op)
                    continue;
                afterCommit(*save->op);
                if (!(save->flags & FLAG_NO_DISPATCH))
                    dispatchChanges(*save->op);
                save->op.reset();
            }
            return;
        }
        try {
            txn->abort();
        } catch (const OvException&) {
            // The failed commit has already ended it.
        }
        // The kept saves run again in the next attempt; their change ids are
        // spent, never reused.
        for (auto& save : group) {
            if (save->status == VOL_STATUS_OK) {
                save->op.reset();
                save->settled = false;
                save->status = VOL_STATUS_SYSTEM_ERROR;
            }
        }
    }
    OV_LOG(s_plog, 5, L"saveRecord: aborting after " << kMaxAttempts << L" failed group commits");
    for (auto& save : group) {
        save->op.reset();
        save->status = VOL_STATUS_SYSTEM_ERROR;
    }
}

bool OvLocalVolume::runGroupMembers(std::vector<std::unique_ptr<GroupSave>>& group, OvTxn& txn)
{
    bool kept = false;
    for (auto& save : group) {
        if (!save->settled) {
            GroupSave& current = *save;
            current.status = ovReportingExceptions(L"saveRecord", [&] {
                return ovRepeatOnSystemError(
                    L"saveRecord", kFinalSystemError, [&] { return saveGroupMemberOnce(current, txn); },
                    [] { OV_LOG(s_plog, 6, L"re-executing saveRecord due to system error"); });
            });
            current.settled = true;
            if (current.status != VOL_STATUS_OK)
                current.op.reset();
        }
        kept = kept || save->status == VOL_STATUS_OK;
    }
    return kept;
}

OvVolumeStatus OvLocalVolume::writeGroupBucketChids(std::vector<std::unique_ptr<GroupSave>>& group, OvTxn& txn)
{
    // Written once a bucket, not once a save: the group's saves mostly share
    // few buckets, and each write would replace the one before it. Outside
    // the members' savepoints, so a save refused later never undoes it.
    std::map<int32_t, int64_t> highest;
    for (const auto& save : group) {
        if (save->status != VOL_STATUS_OK || !save->op)
            continue;
        int64_t& value = highest[save->op->getBucket()];
        value = std::max(value, save->op->getMaxStoredChid());
    }
    for (const auto& bucket : highest) {
        int64_t written = 0;
        const OvVolumeStatus status = writeBucketChid(bucket.first, bucket.second, &txn, written);
        if (status != VOL_STATUS_OK)
            return status;
        if (written == 0)
            continue;
        // After the commit each save's operation raises the cached value.
        for (auto& save : group) {
            if (save->status == VOL_STATUS_OK && save->op && save->op->getBucket() == bucket.first)
                save->op->setWrittenBucketChid(written);
        }
    }
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::saveGroupMemberOnce(GroupSave& save, OvTxn& txn)
{
    const SaveTarget& target = save.target;
    OV_LOG(s_plog, 7,
           L"saveRecord dsId=" << target.path << L" type=" << save.record.getObjectType() << L" via auth token "
                               << save.token.toString());
    OV_LOG(s_plog, 9, L"UserId:" << save.token.getUserId() << L", saveRecord " << save.record);
    save.op.reset();
    auto op = std::make_unique<OvLocalVolumeOperation>(*this, target.bucket, save.token, save.flags, L"SaveRecord",
                                                       txn);
    if (!op->startTxn())
        return VOL_STATUS_SYSTEM_ERROR;
    const OvVolumeStatus status = saveAndCommit(*op, target, save.record, save.result);
    if (status != VOL_STATUS_OK)
        return status;
    OV_LOG(s_plog, 9, L"UserId:" << save.token.getUserId() << L", saveRecord - post " << save.result);
    save.op = std::move(op);
    return VOL_STATUS_OK;
}
