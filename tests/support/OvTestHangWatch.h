// Turns a hang of the test's own thread into a failure: unless finish() is
// called within the limit, a second thread runs unstick (e.g. drains the
// queue the stuck thread waits on) and finish() then answers false. Nothing
// sleeps: the watch waits on a condition that finish() signals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class OvTestHangWatch {
public:
    OvTestHangWatch(std::chrono::seconds limit, std::function<void()> unstick)
        : m_thread([this, limit, unstick = std::move(unstick)] {
              {
                  std::unique_lock<std::mutex> lock(m_lock);
                  if (m_wake.wait_for(lock, limit, [this] { return m_done; }))
                      return;
                  m_fired = true;
              }
              unstick();
          })
    {
    }
    ~OvTestHangWatch() { finish(); }
    OvTestHangWatch(const OvTestHangWatch&) = delete;
    OvTestHangWatch& operator=(const OvTestHangWatch&) = delete;

    // True when the watched work ended within the limit.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_fired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread; // last: it starts with the members above in place
};
