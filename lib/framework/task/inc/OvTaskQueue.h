// The ordered task container of a task manager's queue and of a task group:
// due time first (the zero time before every real time), then the larger
// priority, then the smaller sequence number. Undelayed tasks, nearly all of
// them, sit in one intrusive first-in-first-out list per priority, so adding,
// taking the head and removing cost no allocation and no tree walk; delayed
// tasks keep a sorted set. Guarded by the owning manager's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "OvTask.h"

class OvTaskQueue {
public:
    // The manager's queue (links and sequences of the manager) or a group's.
    enum Role { MANAGER, GROUP };

    explicit OvTaskQueue(Role role);
    OvTaskQueue(const OvTaskQueue&) = delete;
    OvTaskQueue& operator=(const OvTaskQueue&) = delete;

    // The task's sequence for this role must already be stamped, larger than
    // any given before: an undelayed task then belongs at its list's tail.
    void insert(OvTask* task);
    // Takes the task out; false when it is not in this queue.
    bool erase(OvTask* task);
    bool contains(const OvTask* task) const;
    // By address only, never reading the task: for pointers that may have
    // been freed since they were copied.
    bool holdsAddress(const OvTask* task) const;

    OvTask* front() const;
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    // Every task in queue order.
    std::vector<OvTask*> toVector() const;
    // Forgets every task (their links are reset).
    void clear();

private:
    struct Lane {
        int32_t priority;
        OvTask* head;
        OvTask* tail;
    };

    struct DelayedOrder {
        Role role;
        bool operator()(const OvTask* a, const OvTask* b) const;
    };

    OvTaskLink& link(const OvTask* task) const;
    Lane& laneFor(int32_t priority);

    Role m_role;
    // Undelayed tasks, one lane a priority, higher priorities first. Lanes are
    // kept once made: only a handful of priorities are ever used.
    std::vector<Lane> m_lanes;
    std::set<OvTask*, DelayedOrder> m_delayed;
    size_t m_size = 0;
};
