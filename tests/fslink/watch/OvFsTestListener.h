// What the change monitor's tests share: the shared task pool its read lane
// runs on, a monitored volume that records every event it is handed as its
// describe text, and every overflow as "overflow <key>", a hold on the
// reading thread, and the process's thread count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "OvFsEvent.h"
#include "OvFsEventListener.h"
#include "OvThreadTaskManager.h"

// The read lane and the hold timer run on the shared thread task manager,
// which nothing else starts in these tests. Declared before the monitor or
// lane it serves, so that it stops after them.
class OvFsTestTaskPool {
public:
    OvFsTestTaskPool() { OvThreadTaskManager::instance()->start(); }
    ~OvFsTestTaskPool() { OvThreadTaskManager::instance()->stop(); }
    OvFsTestTaskPool(const OvFsTestTaskPool&) = delete;
    OvFsTestTaskPool& operator=(const OvFsTestTaskPool&) = delete;
};

class OvFsTestListener : public OvFsEventListener {
public:
    void handleFsEvent(OvFsEvent* event) override
    {
        std::unique_ptr<OvFsEvent> owned(event);
        record(ovToOsString(owned->describe()), owned->replacesEntry);
    }
    void onOverflow(const OvString& volumeKey) override { record("overflow " + ovToOsString(volumeKey)); }

    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // The texts of the events that stand for an entry replaced by a new one
    // of its name (a delete paired with the add that followed it).
    std::vector<std::string> replacing()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_replacing;
    }
    std::vector<std::string> takeEvents()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    // Wait (generously) until n events arrived, or one with this text.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_events.size() >= n; });
    }
    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Each event is looked at once: a burst may bring tens of thousands.
        size_t next = 0;
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] {
            for (; next < m_events.size(); ++next) {
                if (m_events[next] == text)
                    return true;
            }
            return false;
        });
    }

private:
    void record(const std::string& text, bool replaces = false)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(text);
        if (replaces)
            m_replacing.push_back(text);
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::string> m_replacing;
};

// Holds the reading thread before its first wait for changes until released,
// and can stand in for an overflow the system's limit is too high to allow
// (a ChangeMonitor::OverflowCause reported once; -1 none). Set as the
// monitor's read hook.
class OvFsTestHeldReader {
public:
    explicit OvFsTestHeldReader(int injectOnce) : m_inject(injectOnce) {}

    int operator()()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_released; });
        const int inject = m_inject;
        m_inject = -1;
        return inject;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_inject;
};

// The process's threads, as the kernel lists them.
inline size_t ovTestThreadCount()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// The count once it has come down to `expected`, or the last one seen after
// two seconds. A joined thread stays listed until the kernel has released
// it, a moment after the join returned, so a count taken right after a stop
// can still hold it on a loaded machine.
inline size_t ovTestSettledThreadCount(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t count = ovTestThreadCount();
    while (count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        count = ovTestThreadCount();
    }
    return count;
}
