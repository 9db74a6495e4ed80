/*
 * Tells callers when the commits they made have reached the disk, sharing one log flush among many
 * callers. Callers queue a waiter after committing; a single thread takes the whole queue as a
 * batch, flushes the stores outside the lock, then answers through each waiter's task group, or
 * directly for waitDurable. One lock guards the queue, the running batch and the statistics. A
 * process-wide registry of live batchers lets a task group withdraw its waiters from all of them.
 */
#include "OvCommitBatcher.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvCountdown.h"
#include "OvDatabase.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvTask.h"
#include "OvTaskGroup.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"datastore.commit_batcher");

using Guard = ACE_Guard<ACE_Thread_Mutex>;

// The batchers alive, for forgetEverywhere. Taken before a batcher's lock.
ACE_Thread_Mutex& registryLock()
{
    static ACE_Thread_Mutex lock;
    return lock;
}

std::set<OvCommitBatcher*>& registry()
{
    static std::set<OvCommitBatcher*> batchers;
    return batchers;
}

class OvDurableAnswerTask : public OvTask {
public:
    OvDurableAnswerTask(OvTaskGroup& group, OvCommitBatcher::Done done, OvDatabaseStatus status)
        : OvTask(0, group.getManager()), m_done(std::move(done)), m_status(status)
    {
    }
    void execute() override { m_done(m_status); }

private:
    OvCommitBatcher::Done m_done;
    OvDatabaseStatus m_status;
};

} // namespace

OvCommitBatcher::OvCommitBatcher(std::vector<OvDatabase*> stores, Limits limits) : m_limits(limits), m_wake(m_lock)
{
    // Stores that do not commit lazily need no flush and are left out. With none left, no thread
    // is started and afterDurable answers success at once until stop is called.
    for (OvDatabase* store : stores) {
        if (store && store->commitsLazily())
            m_stores.push_back(store);
    }
    m_flushedCounts.assign(m_stores.size(), 0);
    if (!m_stores.empty()) {
        if (ACE_Thread::spawn(&OvCommitBatcher::threadEntry, this, THR_NEW_LWP | THR_JOINABLE, &m_threadId,
                              &m_handle) == -1) {
            const int err = errno;
            OV_THROW(OvSysException(err));
        }
        m_threadRunning = true;
    }
    Guard guard(registryLock());
    registry().insert(this);
}

OvCommitBatcher::OvCommitBatcher(std::vector<OvDatabase*> stores) : OvCommitBatcher(std::move(stores), Limits()) {}

OvCommitBatcher::~OvCommitBatcher()
{
    // Stopped before the registry lock is taken, so nobody waits on that lock while the thread
    // finishes a flush. Erasing under it then waits for a forgetEverywhere that may still be using
    // this batcher.
    stop();
    Guard guard(registryLock());
    registry().erase(this);
}

void OvCommitBatcher::afterDurable(OvTaskGroup& replyTo, Done done)
{
    Guard guard(m_lock);
    if (m_stores.empty() || m_stopped) {
        std::vector<Waiter> now{Waiter{&replyTo, std::move(done)}};
        answer(now, m_stopped ? OV_DB_NOT_OPEN : OV_DB_SUCCESS);
        return;
    }
    m_waiting.push_back(Waiter{&replyTo, std::move(done)});
    // The thread waits with nothing queued, or for the spacing, or is
    // flushing: only the first two need a wake-up, and only a full batch
    // ends the spacing's wait early.
    if (m_waiting.size() == 1 || m_waiting.size() >= m_limits.maxItems)
        m_wake.signal();
}

void OvCommitBatcher::answerNow(OvTaskGroup& replyTo, Done done, OvDatabaseStatus status)
{
    replyTo.addTask(new OvDurableAnswerTask(replyTo, std::move(done), status));
}

OvDatabaseStatus OvCommitBatcher::waitDurable()
{
    struct Result {
        OvCountdown latch{1};
        OvDatabaseStatus status = OV_DB_SUCCESS;
    };
    // Shared with the callback: this thread may wake and return while countDown is still running
    // on the batch thread, so the latch must outlive both.
    auto result = std::make_shared<Result>();
    {
        Guard guard(m_lock);
        if (m_stores.empty())
            return OV_DB_SUCCESS;
        if (m_stopped)
            return OV_DB_NOT_OPEN;
        // No group: answered on the batch thread, under the lock.
        m_waiting.push_back(Waiter{nullptr, [result](OvDatabaseStatus status) {
                                       result->status = status;
                                       result->latch.countDown();
                                   }});
        if (m_waiting.size() == 1 || m_waiting.size() >= m_limits.maxItems)
            m_wake.signal();
    }
    result->latch.wait();
    return result->status;
}

void OvCommitBatcher::hurry(bool hurried)
{
    Guard guard(m_lock);
    m_hurried = hurried;
    m_wake.signal();
}

void OvCommitBatcher::forget(OvTaskGroup& replyTo)
{
    Guard guard(m_lock);
    auto mine = [&replyTo](const Waiter& waiter) { return waiter.replyTo == &replyTo; };
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), mine), m_waiting.end());
    // The batch being flushed is held here while the lock is free, so it has to be searched too.
    // Answers are handed out under the lock, so none of the waiters removed here can still reach
    // the group.
    m_running.erase(std::remove_if(m_running.begin(), m_running.end(), mine), m_running.end());
}

void OvCommitBatcher::forgetEverywhere(OvTaskGroup& replyTo)
{
    Guard guard(registryLock());
    for (OvCommitBatcher* batcher : registry())
        batcher->forget(replyTo);
}

void OvCommitBatcher::stop()
{
    bool join = false;
    {
        Guard guard(m_lock);
        m_stopped = true;
        join = m_threadRunning;
        m_threadRunning = false;
        m_wake.signal();
    }
    // Joined without the lock, which the thread needs to answer its running batch. That batch
    // still gets its real flush result; waiters not yet taken are answered OV_DB_NOT_OPEN below.
    if (join)
        ACE_Thread::join(m_handle, nullptr);
    Guard guard(m_lock);
    std::vector<Waiter> left(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(m_waiting.end()));
    m_waiting.clear();
    answer(left, OV_DB_NOT_OPEN);
}

OvCommitBatcher::Stats OvCommitBatcher::stats() const
{
    Guard guard(m_lock);
    return m_stats;
}

ACE_THR_FUNC_RETURN OvCommitBatcher::threadEntry(void* arg)
{
    static_cast<OvCommitBatcher*>(arg)->run();
    return 0;
}

void OvCommitBatcher::run()
{
    for (;;) {
        {
            Guard guard(m_lock);
            if (!takeBatch(m_running))
                return;
        }
        // Outside the lock: callers queue the next batch meanwhile.
        const OvDatabaseStatus status = flushStores();
        Guard guard(m_lock);
        answer(m_running, status);
        m_running.clear();
    }
}

bool OvCommitBatcher::takeBatch(std::vector<Waiter>& batch)
{
    for (;;) {
        if (m_stopped)
            return false;
        if (m_waiting.empty()) {
            m_wake.wait();
            continue;
        }
        const ACE_Time_Value now = ACE_OS::gettimeofday();
        ACE_Time_Value due = m_lastStart + m_limits.spacing;
        // A clock set back must not hold the batch for longer than the spacing.
        if (due > now + m_limits.spacing)
            due = now;
        // A batch starts when it is full, when hurried, or when the spacing since the last start
        // has passed. Suppose a spacing of 50 ms and a last start at 1000 ms: a lone waiter at
        // 1020 ms is held until 1050 ms. Each wake-up goes back to the top, because stop, hurry or
        // forget may have changed the state.
        if (m_waiting.size() < m_limits.maxItems && !m_hurried && now < due) {
            m_wake.wait(&due);
            continue;
        }
        m_lastStart = now;
        batch.assign(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(m_waiting.end()));
        m_waiting.clear();
        ++m_stats.batches;
        m_stats.items += batch.size();
        return true;
    }
}

OvDatabaseStatus OvCommitBatcher::flushStores()
{
    OvDatabaseStatus result = OV_DB_SUCCESS;
    for (size_t i = 0; i < m_stores.size(); ++i) {
        // Read before the flush: a write counted after it may have missed it.
        const uint64_t count = m_stores[i]->commitCount();
        // Equal counts mean nothing was committed since the last successful flush. With 5 noted
        // and a count of 7 the store is flushed and 7 is noted; a commit during the flush makes it
        // 8, so the next batch flushes again.
        if (count == m_flushedCounts[i])
            continue;
        OvDatabaseStatus status = OV_DB_UNSUPPORTED;
        try {
            status = m_stores[i]->flushLog();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 3, L"flushLog failed: " << e);
        }
        {
            Guard guard(m_lock);
            ++m_stats.flushes;
        }
        // A failed store keeps its old count and is tried again with the next batch. The other
        // stores are still flushed, but the whole batch gets the failure, the last one if several
        // fail.
        if (status == OV_DB_SUCCESS)
            m_flushedCounts[i] = count;
        else
            result = status;
    }
    return result;
}

// Called with m_lock held, so a callback without a group must not call back into the batcher.
void OvCommitBatcher::answer(std::vector<Waiter>& waiters, OvDatabaseStatus status)
{
    for (Waiter& waiter : waiters) {
        if (waiter.replyTo)
            answerNow(*waiter.replyTo, std::move(waiter.done), status);
        else
            waiter.done(status);
    }
}
