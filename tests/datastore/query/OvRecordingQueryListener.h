// A query listener that writes down every callback ("update /ov/5/a",
// "remove ...", "complete", ...) with the thread it ran on, and lets a test
// wait, on a latch with a deadline, until a number of callbacks have arrived.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OvDatastoreObject.h"
#include "OvPath.h"
#include "OvQueryListener.h"
#include "OvRecordChanges.h"

// Callbacks may come on several task threads while the test thread reads, so both lists are
// guarded by m_mutex. The using lines keep base overloads visible that the overrides here would
// otherwise hide.
class OvRecordingQueryListener : public OvQueryListener {
public:
    using OvQueryListener::handleFailTestSpec;
    using OvQueryListener::handleRemove;
    using OvQueryListener::handleUpdate;

    explicit OvRecordingQueryListener(OvTaskManagerProvider* session) : OvQueryListener(session) {}
    // Cancels here, while the lists and the mutex still exist; by the time the base destructor
    // runs they are gone.
    ~OvRecordingQueryListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>,
                      bool) override
    {
        record(L"update " + pathOf(object.get()));
    }
    void handleRemove(std::unique_ptr<OvDatastoreObject> object, bool) override
    {
        record(L"remove " + pathOf(object.get()));
    }
    void handleFailTestSpec(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>) override
    {
        record(L"fail " + pathOf(object.get()));
    }
    void handleAccessRevoked(const OvPath& path, int64_t chid, bool) override
    {
        record(L"revoked " + path.getPath() + L" " + std::to_wstring(chid));
    }
    void handleAclUpdate() override { record(L"acl"); }
    void updatesComplete() override { record(L"complete"); }
    void handleReopening() override { record(L"reopening"); }
    void handleError() override { record(L"error"); }

    // Runs inside every callback, before it is written down.
    std::function<void(const OvString&)> m_onCallback;

    // Returns a copy taken under the lock, so the caller can go through it while callbacks keep
    // arriving.
    std::vector<OvString> events()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads;
    }
    // True when at least n callbacks arrived within the time-out.
    bool waitFor(size_t n, int seconds = 30)
    {
        // n counts from construction, not from the previous wait. The predicate is checked first,
        // so events that came earlier are not missed, and false means the deadline passed.
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return m_events.size() >= n; });
    }
    int maxConcurrent() const { return m_maxConcurrent.load(); }

private:
    static OvString pathOf(const OvDatastoreObject* object) { return object ? object->getPath().getPath() : L"null"; }

    void record(const OvString& event)
    {
        const int now = ++m_inCallback;
        int seen = m_maxConcurrent.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
        // once another thread has stored a value at least as high as now.
        while (now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        // Called without the mutex held, so the hook may itself call events or waitFor. It is read
        // unguarded and has to be set before callbacks start.
        if (m_onCallback)
            m_onCallback(event);
        {
            // One lock covers both lists, so entry i of m_threads belongs to entry i of m_events.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_events.push_back(event);
            m_threads.push_back(std::this_thread::get_id());
        }
        --m_inCallback;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<OvString> m_events;
    std::vector<std::thread::id> m_threads;
    std::atomic<int> m_inCallback{0};
    std::atomic<int> m_maxConcurrent{0};
};
