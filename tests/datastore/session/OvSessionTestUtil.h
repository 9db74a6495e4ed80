// Pieces shared by the session, volume manager, response listener and result
// aggregator tests: a datastore object type of their own, a user directory
// whose lookups can be held, a listener that records what reaches it, and a
// volume layout (a root volume at "/" and a user volume at "/Users/*").
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvTestMemVolume.h"
#include "OvUserVolumeLookup.h"
#include "OvVolumeManager.h"

// A stored note: a datastore object of a type of its own.
class OvTestNote : public OvDatastoreObject {
public:
    static const OvObjectType& type()
    {
        static const OvObjectType t = OvTestNote().OvObject::getObjectType();
        return t;
    }
};

inline OvObjectFactoryT<OvTestNote> s_testNoteFactory(L"OvTestNote", L"OvDatastoreObject");

// True when the latch reaches zero within the time-out.
inline bool ovWaitLatch(OvCountdown& latch, int seconds = 10)
{
    return latch.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(seconds));
}

// Users and their volume ids; lookups can be held on a gate.
class OvTestUserLookup : public OvUserVolumeLookup {
public:
    ~OvTestUserLookup() override { openGate(); }

    bool getUserVolumeId(int32_t userId, uint32_t& volumeId) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_lookups;
            m_maxRunning = std::max(m_maxRunning, ++m_running);
        }
        m_entered.countDown();
        m_gate.wait();
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_running;
        auto it = m_users.find(userId);
        if (it == m_users.end())
            return false;
        volumeId = it->second;
        return true;
    }

    void addUser(int32_t userId, uint32_t volumeId)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_users[userId] = volumeId;
    }
    // The most lookups that ever ran at the same time.
    int maxRunning()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_maxRunning;
    }
    int lookups()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lookups;
    }
    // Holds every later lookup until openGate; entered() falls to zero when
    // a lookup is waiting.
    void closeGate()
    {
        m_entered.setCount(1);
        m_gate.setCount(1);
    }
    void openGate() { m_gate.setCount(0); }
    OvCountdown& entered() { return m_entered; }

private:
    std::mutex m_mutex;
    std::map<int32_t, uint32_t> m_users;
    int m_lookups = 0;
    int m_running = 0;
    int m_maxRunning = 0;
    OvCountdown m_gate{0};
    OvCountdown m_entered{1};
};

// Records every response: its kind, status and the path of the object (empty
// when none); done() falls by one per response.
class OvRecordingResponseListener : public OvDatastoreResponseListener {
public:
    struct Response {
        std::string kind;
        uint32_t status;
        OvString path;
        int64_t count; // "count" of a counter object
    };

    explicit OvRecordingResponseListener(OvTaskManager* manager, int expected = 1)
        : OvDatastoreResponseListener(manager), m_done(expected)
    {
    }
    ~OvRecordingResponseListener() override { cancel(); }

    void handleGetObject(std::unique_ptr<OvDatastoreObject> o, uint32_t s) override { add("get", std::move(o), s); }
    void handleSaveObject(std::unique_ptr<OvDatastoreObject> o, uint32_t s) override { add("save", std::move(o), s); }
    void handleRemoveObject(std::unique_ptr<OvDatastoreObject> o, uint32_t s) override
    {
        add("remove", std::move(o), s);
    }
    void handleIncrObject(std::unique_ptr<OvDatastoreObject> o, uint32_t s) override { add("incr", std::move(o), s); }

    std::vector<Response> responses()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_responses;
    }
    OvCountdown& done() { return m_done; }

private:
    void add(const char* kind, std::unique_ptr<OvDatastoreObject> object, uint32_t status)
    {
        int64_t count = 0;
        OvString path;
        if (object) {
            path = object->getPath().getPath();
            object->getRecord().getInt64Field("count", count);
        }
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_responses.push_back({kind, status, path, count});
        }
        m_done.countDown();
    }

    std::mutex m_mutex;
    std::vector<Response> m_responses;
    OvCountdown m_done;
};

// The volume manager holding a root volume (id 1) at "/", which also answers
// the root bucket, and a user volume (id 2) at "/Users/*", so that paths with
// a bucket resolve by bucket. Users: 7 and 8 on volume 2, 9 on the unmounted
// volume 99; no user 11.
class OvTestVolumeLayout {
public:
    OvTestVolumeLayout()
    {
        OvVolumeManager* manager = OvVolumeManager::instance();
        manager->dropVolumes();
        auto root = std::make_unique<OvTestMemVolume>(1);
        auto user = std::make_unique<OvTestMemVolume>(2);
        rootVolume = root.get();
        userVolume = user.get();
        manager->addVolume(std::move(root), OvPath(L"/"));
        manager->mountVolume(OvPath(L"/"), rootVolume);
        manager->addVolume(std::move(user), OvVolumeManager::usersMountPoint());
        manager->mountVolume(OvVolumeManager::usersMountPoint(), userVolume);
        lookup.addUser(7, 2);
        lookup.addUser(8, 2);
        lookup.addUser(9, 99);
        manager->setUserVolumeLookup(&lookup);
    }
    ~OvTestVolumeLayout()
    {
        lookup.openGate();
        OvVolumeManager::instance()->setUserVolumeLookup(nullptr);
        OvVolumeManager::instance()->dropVolumes();
    }

    OvTestUserLookup lookup;
    OvTestMemVolume* rootVolume;
    OvTestMemVolume* userVolume;
};
