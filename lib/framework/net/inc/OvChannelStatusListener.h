// Hears the states of the channels it is registered with (5 open, 4 failed,
// 6 closed). States arrive as tasks on the listener's own serial task group,
// one at a time and in order, never on the thread that changed the state and
// never under a channel lock. The owner removes the listener from its
// channels before destroying it, and a derived class calls
// stopStatusDelivery in its own destructor, so that no report runs on a
// half-destroyed listener.
#pragma once

#include <memory>

class OvTaskGroup;
class OvTaskManager;

class OvChannelStatusListener {
public:
    // A serial group of its own, owning its tasks, on manager (the shared
    // thread task manager when null), started.
    explicit OvChannelStatusListener(OvTaskManager* manager);
    // States run on the owner's serial group, which must own its tasks; the
    // owner starts and stops it.
    explicit OvChannelStatusListener(OvTaskGroup* sharedGroup);
    virtual ~OvChannelStatusListener();
    OvChannelStatusListener(const OvChannelStatusListener&) = delete;
    OvChannelStatusListener& operator=(const OvChannelStatusListener&) = delete;

    virtual void handleChannelStatus(int state) = 0;

    OvTaskGroup* getStatusTaskGroup() const { return m_group; }
    // Queues one state report on the listener's group.
    void postStatus(int state);
    // With an owned group: waits for a report in progress, drops the queued
    // ones and delivers nothing more. Safe to call more than once.
    void stopStatusDelivery();

private:
    std::unique_ptr<OvTaskGroup> m_ownedGroup;
    OvTaskGroup* m_group;
};
