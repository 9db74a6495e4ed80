// The base of every asynchronous listener: it gives the listener its own
// serial task group, so that its callbacks run one at a time, in the order
// they were posted, on a worker of its owner's task manager, and can be
// waited for and cancelled. The owner constructs, cancels and deletes it on
// its own thread; posting may happen on any thread.
#pragma once

#include <memory>

class OvLogger;
class OvTaskGroup;
class OvTaskManager;
class OvTaskManagerProvider;

class OvResponseListener {
public:
    // A group on manager (null: the shared thread task manager), owned,
    // serial, owning its tasks, and started.
    explicit OvResponseListener(OvTaskManager* manager);
    // The same on the owner's task manager, started only when start is set.
    OvResponseListener(OvTaskManagerProvider* owner, bool start);
    // Delivers on a group that someone else owns, starts and stops.
    explicit OvResponseListener(OvTaskGroup* sharedGroup);
    OvResponseListener(const OvResponseListener&) = delete;
    OvResponseListener& operator=(const OvResponseListener&) = delete;

    // With an owned group: when it is started, waits until every task queued
    // on it has run, then stops it, so nothing is delivered afterwards. On
    // the only thread that runs the group's tasks (a manual manager's
    // notification thread) it cannot wait for them: there it drops them, as
    // disable does. Must not be called from one of the listener's own
    // callbacks.
    virtual void cancel();
    // As cancel, then deletes an owned group; never throws.
    virtual ~OvResponseListener();

    // Stops an owned group without waiting for the queued tasks: they are
    // dropped (a running one still finishes first).
    void disable();

    OvTaskGroup* getTaskGroup() const { return m_group; }
    bool ownsTaskGroup() const { return m_ownsGroup; }

private:
    static OvLogger* s_plog;

    std::unique_ptr<OvTaskGroup> m_ownedGroup;
    OvTaskGroup* m_group;
    bool m_ownsGroup;
};
