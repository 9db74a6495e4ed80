// A program's notification helper for the client API tests: the thread that
// made it is the notification thread, and drainUntil runs the policy there,
// as a program's event loop would, each time the policy asks to be woken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"

class OvTestOwnerThreadHelper : public OV::OvThreadNotificationHelper {
public:
    void notificationsPending(OV::OvThreadNotificationPolicy*) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending = true;
        m_wake.notify_all();
    }
    bool isNotificationThread() override { return std::this_thread::get_id() == m_owner; }

    // Drains the policy on the calling thread whenever it asked to be woken,
    // until done() holds; false when it has not after 20 s.
    bool drainUntil(OV::OvThreadNotificationPolicy& policy, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                if (!m_wake.wait_until(lock, deadline, [this] { return m_pending; }))
                    return false;
                m_pending = false;
            }
            while (policy.processNotifications() > 0) {
            }
        }
        return true;
    }

private:
    std::thread::id m_owner = std::this_thread::get_id();
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_pending = false;
};
