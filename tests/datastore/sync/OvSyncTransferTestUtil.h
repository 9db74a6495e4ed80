// The running machinery the upload and download tests give the sync manager:
// a manual "OvSyncManager" thread that the test drains (so delayed retries
// and idle closes stay queued where the test can see them), a real hashing
// thread, file channel slots holding test channels, and stored files in a
// temp directory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvFileGroup.h"
#include "OvLocalStorageProvider.h"
#include "OvManualTaskHelper.h"
#include "OvManualTaskManager.h"
#include "OvStorageManager.h"
#include "OvSyncManager.h"
#include "OvSyncTransferRuntime.h"
#include "OvTaskGroup.h"
#include "OvTempDir.h"
#include "OvTestFileChannel.h"
#include "OvThreadTaskManager.h"

// A sync manager of the test's own (the singleton stays untouched).
class OvTestSyncManager : public OvSyncManager {
public:
    OvTestSyncManager() = default;
    ~OvTestSyncManager() override { setTransferRuntime(nullptr); }
};

class OvTestSyncRuntime : public OvSyncTransferRuntime, public OvManualTaskHelper {
public:
    explicit OvTestSyncRuntime(OvSyncManager& manager)
        : m_manager(manager), m_main(this), m_background(L"OvSyncManager_Background", nullptr)
    {
        m_main.start();
        m_background.setNumThreads(1);
        m_background.start();
        // Not serial: a serial group on a manager without threads of its own
        // holds every later task behind a delayed retry, where the one-thread
        // manager of the real sync manager hands them on by due time. The
        // test's single draining thread keeps them in order.
        m_listenerGroup = std::make_unique<OvTaskGroup>(&m_main, true, false);
        m_hashGroup = std::make_unique<OvTaskGroup>(&m_background, true, true);
        m_listenerGroup->start();
        m_hashGroup->start();
    }

    ~OvTestSyncRuntime() override
    {
        m_hashGroup->stop();
        m_listenerGroup->stop();
        m_background.stop();
    }

    // --- OvSyncTransferRuntime
    ACE_Recursive_Thread_Mutex& managerLock() override { return m_lock; }
    bool isConfigured() override { return true; }
    bool isRunning() override { return running; }
    OvTaskGroup& listenerGroup() override { return *m_listenerGroup; }
    OvTaskGroup& hashGroup() override { return *m_hashGroup; }
    OvFileTransferChannel* fileChannel(Slot slot, int lane) override { return m_slots[slot][lane].get(); }
    void connectFileChannel(Slot slot, int lane) override
    {
        m_slots[slot][lane] = std::make_unique<OvTestFileChannel>(m_manager);
    }
    void disconnectFileChannel(Slot slot, int lane) override { m_closed.push_back(std::move(m_slots[slot][lane])); }
    int laneCount() override { return lanes; }
    bool hasIdleClose(Slot slot) override { return m_idle[slot]; }
    void scheduleIdleClose(Slot slot) override { m_idle[slot] = true; }
    void cancelIdleClose(Slot slot) override { m_idle[slot] = false; }
    OvDatastoreSession* localSession() override { return session; }

    // --- OvManualTaskHelper
    bool isNotificationThread() override { return false; }
    void notificationsPending() override
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        ++m_wakeups;
        m_wake.notify_all();
    }

    // Runs the sync manager's tasks that are due now until pred holds; false
    // when it does not within the time-out. Delayed tasks stay queued.
    template <class Pred>
    bool pumpUntil(Pred pred, int seconds = 10)
    {
        // The manager tells of a new task only when its queue head changes,
        // so a task queued behind a delayed retry brings no wake-up: the
        // wait is also cut short every few milliseconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (true) {
            uint64_t seen;
            {
                std::lock_guard<std::mutex> guard(m_wakeLock);
                seen = m_wakeups;
            }
            drainDue();
            if (pred())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> guard(m_wakeLock);
            m_wake.wait_for(guard, std::chrono::milliseconds(5), [&] { return m_wakeups != seen; });
        }
    }
    void drainDue()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_main.getLock());
        while (m_main.getQueueCount() > 0 && m_main.getHeadTask()->getDue() <= ACE_OS::gettimeofday())
            m_main.executeTask();
    }
    // Tasks queued on the sync manager's thread that are not due yet
    // (retries, in these tests).
    size_t delayedTaskCount()
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_main.getLock());
        return m_main.getQueueCount();
    }

    OvTestFileChannel* channel(Slot slot, int lane = 0) { return m_slots[slot][lane].get(); }
    size_t closedChannels() const { return m_closed.size(); }
    OvTestFileChannel* closedChannel(size_t i) { return m_closed.at(i).get(); }

    bool running = true;
    OvDatastoreSession* session = nullptr;
    // One lane unless a test asks for more: most cases check the order in
    // which one lane serves the queue.
    int lanes = 1;

private:
    OvSyncManager& m_manager;
    ACE_Recursive_Thread_Mutex m_lock;
    OvManualTaskManager m_main;
    OvThreadTaskManager m_background;
    std::unique_ptr<OvTaskGroup> m_listenerGroup;
    std::unique_ptr<OvTaskGroup> m_hashGroup;
    std::unique_ptr<OvTestFileChannel> m_slots[2][kOvTransferLanes];
    std::vector<std::unique_ptr<OvTestFileChannel>> m_closed;
    bool m_idle[2] = {false, false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    uint64_t m_wakeups = 0;
};

// A file group at path with versions (key, priority, storage key).
struct OvTestVersion {
    const wchar_t* key;
    uint32_t priority;
    OvString storageKey;
};

inline std::unique_ptr<OvFileGroup> ovTestUploadGroup(const wchar_t* path, const std::vector<OvTestVersion>& versions)
{
    auto group = std::make_unique<OvFileGroup>();
    group->setPath(OvPath(path));
    for (const OvTestVersion& v : versions) {
        OvFileInfo info;
        info.setHaveLocalCopy(true);
        info.setUploadPriority(v.priority);
        info.setStorageKey(v.storageKey);
        info.setTotalSize(1000);
        group->getGlobalMap()[v.key] = info;
    }
    return group;
}

// Stored files in a temporary directory, named by their "file://" storage
// keys and served by a local provider of the storage manager, which the
// connections also stream file payloads from.
class OvTestStoredFiles {
public:
    OvTestStoredFiles()
    {
        OvStorageManager& storage = OvStorageManager::instance();
        if (!storage.getLocalProvider())
            storage.addProvider(std::make_unique<OvLocalStorageProvider>());
    }
    OvString add(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir.file(name);
        std::ofstream(path, std::ios::binary) << content;
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(path)), key);
        return key;
    }
    const OvTempDir& dir() const { return m_dir; }

private:
    OvTempDir m_dir;
};
