/*
 * Keeps tasks in the order they should run, for a manager or for a group. Tasks without a due time
 * sit in linked lists, one lane per priority, threaded through links inside the tasks; delayed
 * ones go into a sorted set. The role picks the link, so one task can be in a manager's queue and
 * a group's queue at once.
 */
#include "OvTaskQueue.h"

#include <algorithm>

#include <ace/Time_Value.h>

bool OvTaskQueue::DelayedOrder::operator()(const OvTask* a, const OvTask* b) const
{
    return role == MANAGER ? OvTaskManagerOrder()(a, b) : OvTaskGroupOrder()(a, b);
}

OvTaskQueue::OvTaskQueue(Role role) : m_role(role), m_delayed(DelayedOrder{role}) {}

OvTaskLink& OvTaskQueue::link(const OvTask* task) const
{
    OvTask* t = const_cast<OvTask*>(task);
    return m_role == MANAGER ? t->m_managerLink : t->m_groupLink;
}

// Lanes run from high to low priority: with lanes 5 and 1, asking for 3 gives 5, 3, 1.
OvTaskQueue::Lane& OvTaskQueue::laneFor(int32_t priority)
{
    auto it = m_lanes.begin();
    while (it != m_lanes.end() && it->priority > priority)
        ++it;
    if (it == m_lanes.end() || it->priority != priority)
        it = m_lanes.insert(it, Lane{priority, nullptr, nullptr});
    return *it;
}

void OvTaskQueue::insert(OvTask* task)
{
    OvTaskLink& l = link(task);
    if (l.linked)
        return;
    if (task->getDue() != ACE_Time_Value::zero) {
        m_delayed.insert(task);
    } else {
        Lane& lane = laneFor(task->getPriority());
        // Sequences only grow, so the tail is the right place; a task given an
        // older sequence would break the order, which the tests of the order
        // would show at once.
        l.prev = lane.tail;
        l.next = nullptr;
        if (lane.tail)
            link(lane.tail).next = task;
        else
            lane.head = task;
        lane.tail = task;
    }
    l.linked = true;
    ++m_size;
}

bool OvTaskQueue::erase(OvTask* task)
{
    OvTaskLink& l = link(task);
    if (!l.linked)
        return false;
    // Due time and priority must not change while a task is linked, since they are used to find it
    // again here.
    if (task->getDue() != ACE_Time_Value::zero) {
        m_delayed.erase(task);
    } else {
        Lane& lane = laneFor(task->getPriority());
        if (l.prev)
            link(l.prev).next = l.next;
        else
            lane.head = l.next;
        if (l.next)
            link(l.next).prev = l.prev;
        else
            lane.tail = l.prev;
    }
    l = OvTaskLink();
    --m_size;
    return true;
}

bool OvTaskQueue::contains(const OvTask* task) const
{
    return link(task).linked;
}

bool OvTaskQueue::holdsAddress(const OvTask* task) const
{
    for (const Lane& lane : m_lanes)
        for (OvTask* t = lane.head; t; t = link(t).next)
            if (t == task)
                return true;
    // A linear search compares addresses only; a lookup by the set's order would read a task that
    // may already be freed.
    return std::find(m_delayed.begin(), m_delayed.end(), task) != m_delayed.end();
}

OvTask* OvTaskQueue::front() const
{
    if (m_size == 0)
        return nullptr;
    // Undelayed tasks go first, even before a delayed one that is overdue and has a higher
    // priority. Emptied lanes remain, hence the check.
    for (const Lane& lane : m_lanes)
        if (lane.head)
            return lane.head;
    return *m_delayed.begin();
}

std::vector<OvTask*> OvTaskQueue::toVector() const
{
    std::vector<OvTask*> all;
    all.reserve(m_size);
    for (const Lane& lane : m_lanes)
        for (OvTask* t = lane.head; t; t = link(t).next)
            all.push_back(t);
    all.insert(all.end(), m_delayed.begin(), m_delayed.end());
    return all;
}

void OvTaskQueue::clear()
{
    // The tasks must still exist: their links are reset so they can be queued
    // again.
    for (OvTask* t : toVector())
        link(t) = OvTaskLink();
    for (Lane& lane : m_lanes)
        lane.head = lane.tail = nullptr;
    m_delayed.clear();
    m_size = 0;
}
