// Small building blocks for the task tests: a deadline helper, a task made of
// a callable, and a thread-safe run log.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include "OvTask.h"

// An absolute deadline this many seconds from now.
inline ACE_Time_Value ovTestDeadline(int seconds = 30)
{
    return ACE_OS::gettimeofday() + ACE_Time_Value(seconds);
}

inline ACE_Time_Value ovTestMillis(long ms)
{
    return ACE_Time_Value(ms / 1000, (ms % 1000) * 1000);
}

// Waits (yielding) until pred holds or the deadline passes; returns pred().
// For effects that trail a latch by a moment, such as an owning group
// deleting a task just after counting it finished.
template <class Pred>
bool ovTestEventually(Pred pred, int seconds = 30)
{
    const ACE_Time_Value deadline = ovTestDeadline(seconds);
    while (!pred() && ACE_OS::gettimeofday() < deadline)
        std::this_thread::yield();
    return pred();
}

class OvFnTask : public OvTask {
public:
    OvFnTask(std::function<void()> fn, int32_t priority = 0, OvTaskManager* manager = nullptr,
             const ACE_Time_Value& delay = ACE_Time_Value::zero, std::atomic<int>* destroyed = nullptr)
        : OvTask(priority, manager, delay), m_fn(std::move(fn)), m_destroyed(destroyed)
    {
    }
    ~OvFnTask() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    void execute() override { m_fn(); }

private:
    std::function<void()> m_fn;
    std::atomic<int>* m_destroyed;
};

class OvRunLog {
public:
    void add(const std::string& name)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_names.push_back(name);
    }
    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_names;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_names;
};
