// Holds the accepted local events of one monitored volume for a short hold
// time that adapts to bursts (500 to 2000 ms), merges each new event with the
// queued ones by a fixed rule table (an add then a delete of one path leave
// the delete, two moves chain into one, ...), and hands the survivors,
// oldest first, to the dispatcher on a serial task group of the fs task
// manager. While events wait it publishes the folder being worked on as
// "fs_watch". Owned by its monitored volume and destroyed on the fs task
// manager's thread.
//
// Lock order: the consolidator's mutex is taken before the task manager's and
// the platform event manager's locks, and released while an event is
// dispatched.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvFsTempFilter.h"
#include "OvString.h"

class OvAuditDump;
class OvFsEventDispatcher;
class OvFsWatcherListener;
class OvLogger;
class OvTaskGroup;
class OvTaskManager;
struct OvFsEvent;

class OvFsEventConsolidator {
public:
    static constexpr int64_t kMinHoldMs = 500;
    static constexpr int64_t kMaxHoldMs = 2000;
    static constexpr int64_t kHoldStepMs = 250;
    static constexpr int kMaxCountedSteps = 12;
    static constexpr int kEventsPerDequeue = 15;
    static constexpr int64_t kStatusIntervalMs = 256;

    // The on-disk form of a folder path; false when it cannot be had.
    using LongPathFunction = std::function<bool(const OvString& path, OvString& longPath)>;

    // listener and dispatcher are not owned; dequeue tasks run on fsManager.
    // longPath null: the status shows folder names as the events give them.
    OvFsEventConsolidator(OvFsWatcherListener* listener, OvFsEventDispatcher* dispatcher, OvTaskManager* fsManager,
                          LongPathFunction longPath = nullptr);
    // Cancels a queued dequeue task (waiting for one that runs) first.
    virtual ~OvFsEventConsolidator();
    OvFsEventConsolidator(const OvFsEventConsolidator&) = delete;
    OvFsEventConsolidator& operator=(const OvFsEventConsolidator&) = delete;

    // Takes the event; an event with flags 0 is deleted at once.
    void enqueue(OvFsEvent* event);
    // Events inside folder that happened before now are dropped when they leave.
    void addTempFilter(const OvString& folder);
    // The queued events' describe texts, newest first, joined with "; ".
    OvString queueText() const;
    // Element "consolidator" with the hold time, the queue, the temp filter
    // and the status.
    void dump(OvAuditDump& dump) const;

    int64_t holdTime() const;
    size_t queueSize() const;

private:
    struct Rules;
    using Queue = std::list<std::unique_ptr<OvFsEvent>>;  // newest first
    using RuleFunction = int (*)(OvFsEventConsolidator& self, Queue::iterator& queued, std::unique_ptr<OvFsEvent>& event);

    void adaptThreshold();
    void applyRules(std::unique_ptr<OvFsEvent> event, Queue::iterator position);
    void scheduleDequeue();
    static void dequeueTask(OvFsEventConsolidator* self);
    void dequeue();
    void publishStatus(bool queueEmpty);

    static OvLogger* s_plog;
    static const RuleFunction s_rules[16];

    OvFsWatcherListener* m_listener;
    OvFsEventDispatcher* m_dispatcher;
    LongPathFunction m_longPath;
    // Guards every member below; recursive because operations that hold it
    // call others that take it again.
    mutable ACE_Recursive_Thread_Mutex m_mutex;
    Queue m_queue;
    OvFsTempFilter m_tempFilter;
    std::unique_ptr<OvTaskGroup> m_group;  // serial, owns its tasks
    bool m_scheduled = false;
    OvString m_status;
    int64_t m_latestUpdate = 0;
    int64_t m_lastEnqueue = 0;
    int64_t m_holdTime = kMinHoldMs;
};
