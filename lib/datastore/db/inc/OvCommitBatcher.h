// Makes the commits of stores whose commits return before they are on the
// disk durable in batches: a caller that must not act on a commit a power
// loss could take (send it on, report it) asks to be answered once every
// commit made so far is on the disk, and one log flush per store answers
// every caller that waited for it. Owned by the user of the stores (a local
// volume); the flushes run on a thread of its own, answers go to each
// caller's task group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include "OvDatabaseStatus.h"

class OvDatabase;
class OvTaskGroup;

class OvCommitBatcher {
public:
    // A batch starts at once when this many callers wait.
    static constexpr size_t kMaxItems = 256;
    // Under load, batches start at most this often: about one log sync a
    // second per store however fast commits come.
    static constexpr int kSpacingMs = 1000;

    struct Limits {
        size_t maxItems = kMaxItems;
        ACE_Time_Value spacing{0, kSpacingMs * 1000};
    };
    struct Stats {
        uint64_t batches = 0;
        uint64_t flushes = 0;
        uint64_t items = 0;
    };
    // Success once the commits are durable; a failure when a flush failed
    // or the batcher stopped first.
    using Done = std::function<void(OvDatabaseStatus)>;

    // The stores (borrowed) must stay open until stop. Those that commit
    // durably are left out: with none left every caller is answered at once.
    OvCommitBatcher(std::vector<OvDatabase*> stores, Limits limits);
    explicit OvCommitBatcher(std::vector<OvDatabase*> stores);
    // Stops.
    ~OvCommitBatcher();
    OvCommitBatcher(const OvCommitBatcher&) = delete;
    OvCommitBatcher& operator=(const OvCommitBatcher&) = delete;

    // Posts done to replyTo (a group that owns its tasks) once every commit
    // of the stores that returned before this call is on the disk. Answers
    // keep the order of the calls.
    // Never blocks: callable under any lock and on an event-loop thread.
    // replyTo must outlive the answer, or be forgotten first.
    void afterDurable(OvTaskGroup& replyTo, Done done);
    // Posts done to replyTo at once with the status: the answer of a store
    // whose commits are durable when they return.
    static void answerNow(OvTaskGroup& replyTo, Done done, OvDatabaseStatus status);
    // afterDurable's wait on the calling thread. Never on an event-loop
    // thread, nor under a lock that a store's commit or flush takes.
    OvDatabaseStatus waitDurable();
    // While hurried, every batch starts as soon as a caller waits, whatever
    // the spacing: for a user about to stop, whose last commits must not
    // wait it out. Never blocks.
    void hurry(bool hurried);
    // Drops the answers still due to replyTo; once it returns nothing more
    // is posted there.
    void forget(OvTaskGroup& replyTo);
    // forget on every batcher alive: for a group that leaves before the
    // stores it waited on are known to be closed.
    static void forgetEverywhere(OvTaskGroup& replyTo);
    // No batch starts any more; every caller still waiting is answered
    // with a failure, later ones at once. Waits for a running batch.
    void stop();
    // Whether afterDurable waits for flushes (a store commits lazily).
    bool batches() const { return !m_stores.empty(); }
    Stats stats() const;

private:
    struct Waiter {
        OvTaskGroup* replyTo = nullptr;
        Done done;
    };

    static ACE_THR_FUNC_RETURN threadEntry(void* arg);
    void run();
    // Waits until a batch is due or the batcher stops; takes the batch.
    // Lock held. False when stopped.
    bool takeBatch(std::vector<Waiter>& batch);
    // Flushes every store written since its last flush.
    OvDatabaseStatus flushStores();
    // Posts each waiter's answer; lock held, so that forget can stop them.
    static void answer(std::vector<Waiter>& waiters, OvDatabaseStatus status);

    const Limits m_limits;
    std::vector<OvDatabase*> m_stores;
    // The count each store had before its last successful flush; touched
    // only by the batch thread.
    std::vector<uint64_t> m_flushedCounts;

    // Guards everything below; taken before a task manager's lock (answers
    // are posted under it), never held while flushing.
    mutable ACE_Thread_Mutex m_lock;
    ACE_Condition_Thread_Mutex m_wake;
    std::deque<Waiter> m_waiting;
    // The batch being flushed: forget reaches its answers too.
    std::vector<Waiter> m_running;
    bool m_stopped = false;
    bool m_threadRunning = false;
    // Set by hurry: no batch waits for the spacing.
    bool m_hurried = false;
    // When the last batch started; zero before the first, so that a lone
    // caller after a quiet spell never waits.
    ACE_Time_Value m_lastStart = ACE_Time_Value::zero;
    Stats m_stats;
    ACE_thread_t m_threadId{};
    ACE_hthread_t m_handle{};
};
