// Pieces of the in-process sync tests: the client's local volume mounted at
// "/" (with injectable local save failures), a server-side local volume that
// stands in for the service behind each start's remote volume, a server link
// whose channel states the test drives, a recorder of "sync" and
// "bucket_sync" events, and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "OvAuditDump.h"
#include "OvChannelStatusListener.h"
#include "OvCommitBatcher.h"
#include "OvCompOp.h"
#include "OvDatastoreResponseListener.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileHash.h"
#include "OvFileInfo.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvServerAddr.h"
#include "OvSyncManager.h"
#include "OvSyncServerLink.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeContract.h"
#include "OvVolumeManager.h"

// Polls until the condition holds or the time-out passes: the state it
// waits for is written by the sync threads, which signal nothing a test
// could wait on.
inline bool ovEventually(const std::function<bool()>& condition, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline OvAuthToken ovSyncSuperToken()
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    return token;
}

// The client's local volume: fails the local saves of the paths in
// failPaths (one at a time and in a page) with status 3, counts pages,
// holds the page save holdPage names until releasePage (10 s at most), and
// while holdDurable holds the durability waits until answerDurable.
class OvFaultyLocalVolume : public OvLocalVolume {
public:
    OvVolumeStatus saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags) override
    {
        if (shouldFail(record))
            return VOL_STATUS_SYSTEM_ERROR;
        return OvLocalVolume::saveRecord(token, record, flags);
    }
    using OvLocalVolume::saveRecord;
    OvVolumeStatus saveRecords(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags) override
    {
        if (!beginPage(records))
            return VOL_STATUS_SYSTEM_ERROR;
        return OvLocalVolume::saveRecords(token, records, flags);
    }
    // A page with the record after it: held and failed as any page; a
    // follower whose path fails is refused alone, the page saved.
    OvVolumeStatus saveRecordsThen(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags,
                                   OvRecord& follower, uint32_t followerFlags, OvVolumeStatus& followerStatus) override
    {
        followerStatus = VOL_STATUS_SYSTEM_ERROR;
        if (!beginPage(records))
            return VOL_STATUS_SYSTEM_ERROR;
        if (shouldFail(follower))
            return OvLocalVolume::saveRecords(token, records, flags);
        return OvLocalVolume::saveRecordsThen(token, records, flags, follower, followerFlags, followerStatus);
    }

    void whenDurable(OvTaskGroup& replyTo, std::function<void(bool)> done) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_holdDurable) {
                m_heldDurable.emplace_back(&replyTo, std::move(done));
                return;
            }
        }
        OvLocalVolume::whenDurable(replyTo, std::move(done));
    }
    // Once durability was held, the volume answers as a store that commits
    // lazily, so that its callers ask whenDurable.
    bool commitsDurably() const override { return !m_askedDurable.load(); }
    void holdDurable(bool hold)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holdDurable = hold;
        if (hold)
            m_askedDurable = true;
    }
    size_t heldDurableCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_heldDurable.size();
    }
    // Answers the waits held so far, in their order.
    void answerDurable(bool durable)
    {
        std::vector<std::pair<OvTaskGroup*, std::function<void(bool)>>> held;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            held.swap(m_heldDurable);
        }
        for (auto& wait : held)
            OvCommitBatcher::answerNow(
                *wait.first, [done = std::move(wait.second), durable](OvDatabaseStatus) { done(durable); },
                OV_DB_SUCCESS);
    }

    void failPath(const OvString& path, int times)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_failures[path] = times;
    }
    // page: 1 for the first page save.
    void holdPage(size_t page)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_heldPage = page;
    }
    // False when the held save stopped waiting on its own (10 s passed);
    // one not begun yet is not held any more.
    bool releasePage()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_heldPage = 0;
        m_released.notify_all();
        return !m_holdTimedOut;
    }
    std::vector<size_t> pages()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return pageSizes;
    }
    // The paths of each page's records, in the order they were saved.
    std::vector<std::vector<OvString>> pagePaths()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_pagePaths;
    }

private:
    // Counts the page and holds it if asked; false when one of its records
    // is to fail.
    bool beginPage(const std::vector<OvRecord*>& records)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            pageSizes.push_back(records.size());
            m_pagePaths.emplace_back();
            for (const OvRecord* record : records)
                m_pagePaths.back().push_back(record ? OvDatastoreObject::getRecordPath(*record).getPath() : OvString());
            if (pageSizes.size() == m_heldPage &&
                !m_released.wait_for(lock, std::chrono::seconds(10), [this] { return m_heldPage == 0; }))
                m_holdTimedOut = true;
        }
        for (OvRecord* record : records)
            if (shouldFail(*record))
                return false;
        return true;
    }
    bool shouldFail(const OvRecord& record)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_failures.find(OvDatastoreObject::getRecordPath(record).getPath());
        if (it == m_failures.end() || it->second == 0)
            return false;
        --it->second;
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_released;
    size_t m_heldPage = 0;
    bool m_holdTimedOut = false;
    std::map<OvString, int> m_failures;
    std::vector<size_t> pageSizes;
    std::vector<std::vector<OvString>> m_pagePaths;
    bool m_holdDurable = false;
    std::atomic<bool> m_askedDurable{false};
    std::vector<std::pair<OvTaskGroup*, std::function<void(bool)>>> m_heldDurable;
};

// A remote volume of one start: forwards everything to the server stand-in,
// failing the first failSaves asynchronous saves (uploads) with status 3.
class OvForwardingVolume : public OvVolume {
public:
    OvForwardingVolume(OvVolume& target, std::atomic<int>& failSaves) : m_target(target), m_failSaves(failSaves) {}
    bool isLocal() const override { return false; }
    bool isPersistent() const override { return true; }
    uint32_t getVolumeId() const override { return m_target.getVolumeId(); }
    int64_t getBucketChangeId(const OvAuthToken& t, int32_t b) override { return m_target.getBucketChangeId(t, b); }
    OvVolumeStatus reserveDsId(const OvAuthToken& t, int32_t b, OvDsId& out) override
    {
        return m_target.reserveDsId(t, b, out);
    }
    OvVolumeStatus getRecord(const OvAuthToken& t, const OvDsId& p, std::unique_ptr<OvRecord>& out) override
    {
        return m_target.getRecord(t, p, out);
    }
    void getRecord(const OvAuthToken& t, const OvDsId& p, OvDatastoreResponseListener* l) override
    {
        m_target.getRecord(t, p, l);
    }
    OvVolumeStatus removeRecord(const OvAuthToken& t, const OvDsId& p, uint32_t f, uint32_t df) override
    {
        return m_target.removeRecord(t, p, f, df);
    }
    void removeRecord(const OvAuthToken& t, const OvDsId& p, OvDatastoreResponseListener* l, uint32_t f,
                      uint32_t df) override
    {
        m_target.removeRecord(t, p, l, f, df);
    }
    OvVolumeStatus saveRecord(const OvAuthToken& t, OvRecord& r, uint32_t f) override
    {
        return m_target.saveRecord(t, r, f);
    }
    void saveRecord(const OvAuthToken& t, const OvRecord& r, OvDatastoreResponseListener* l, uint32_t f) override
    {
        if (m_failSaves.fetch_sub(1) > 0) {
            if (l)
                l->postSaveResponse(nullptr, VOL_STATUS_SYSTEM_ERROR);
            return;
        }
        m_failSaves.store(0);
        m_target.saveRecord(t, r, l, f);
    }
    OvVolumeStatus incrCounter(const OvAuthToken& t, const OvDsId& p, int64_t i, int64_t a,
                               std::unique_ptr<OvRecord>& out) override
    {
        return m_target.incrCounter(t, p, i, a, out);
    }
    void incrCounter(const OvAuthToken& t, const OvDsId& p, int64_t i, int64_t a,
                     OvDatastoreResponseListener* l) override
    {
        m_target.incrCounter(t, p, i, a, l);
    }
    OvVolumeStatus getObjectWithTest(const OvAuthToken& t, const OvObjectType& ty, const OvTestOp& op,
                                     const OvDsId& p, std::unique_ptr<OvRecord>& out) override
    {
        return m_target.getObjectWithTest(t, ty, op, p, out);
    }
    OvVolumeStatus saveRecords(const OvAuthToken& t, std::vector<OvRecord*> r, uint32_t f) override
    {
        return m_target.saveRecords(t, r, f);
    }
    OvVolumeStatus getQueryResultCount(const OvAuthToken& t, OvQuery& q, uint32_t& c) override
    {
        return m_target.getQueryResultCount(t, q, c);
    }
    OvVolumeStatus executeQuery(const OvAuthToken& t, OvQuery& q) override { return m_target.executeQuery(t, q); }
    OvVolumeStatus openQuery(const OvAuthToken& t, OvQuery& q) override { return m_target.openQuery(t, q); }
    OvVolumeStatus closeQuery(const OvAuthToken& t, OvQuery& q) override { return m_target.closeQuery(t, q); }

private:
    OvVolume& m_target;
    std::atomic<int>& m_failSaves;
};

// A file channel that only counts its closes.
class OvLinkTestFileChannel : public OvSyncFileChannel {
public:
    explicit OvLinkTestFileChannel(std::atomic<int>& closes) : m_closes(closes) {}
    void initiateUpload(const OvPath&, const OvString&, std::unique_ptr<OvFileInfo>, std::unique_ptr<OvFileHash>) override
    {
    }
    void initiateDownload(std::unique_ptr<OvFileGroup>, const OvString&) override {}
    void connect(const OvServerAddr&, OvChannelStatusListener* listener) override { m_listener = listener; }
    void removeStatusListener(OvChannelStatusListener*) override { m_listener = nullptr; }
    bool close() override
    {
        ++m_closes;
        return true;
    }
    void dumpState(OvAuditDump& dump) override
    {
        dump.beginElement(L"file_channel");
        dump.endElement();
    }
    OvChannelStatusListener* m_listener = nullptr;

private:
    std::atomic<int>& m_closes;
};

// The server link of the tests: each start's remote volume forwards to the
// server stand-in; the test opens and loses the channels.
class OvTestSyncLink : public OvSyncServerLink {
public:
    explicit OvTestSyncLink(OvVolume& server) : m_server(server) {}

    std::unique_ptr<OvVolume> createRemoteVolume() override
    {
        return std::make_unique<OvForwardingVolume>(m_server, failUploads);
    }
    void connectRemoteVolume(OvVolume&, const OvServerAddr&, OvChannelStatusListener* listener, int delay) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_listener = listener;
        m_delays.push_back(delay);
    }
    void closeRemoteVolume(OvVolume&, OvChannelStatusListener*) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_listener = nullptr;
    }
    std::unique_ptr<OvSyncFileChannel> createFileChannel() override
    {
        return std::make_unique<OvLinkTestFileChannel>(fileChannelCloses);
    }

    // The channels of the current start report a state (as a relay channel
    // does from the event loop).
    // times reports at once, as several channels of one volume would: none
    // of them can reach the volume of the next start.
    void report(int state, int times = 1)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int i = 0; i < times && m_listener; ++i)
            m_listener->postStatus(state);
    }
    std::vector<int> connectDelays()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_delays;
    }

    std::atomic<int> failUploads{0};
    std::atomic<int> fileChannelCloses{0};

private:
    OvVolume& m_server;
    std::mutex m_mutex;
    OvChannelStatusListener* m_listener = nullptr;
    std::vector<int> m_delays;
};

// Every "sync" and "bucket_sync" event, in publishing order.
class OvSyncEventRecorder : public OvPlatformEventListener {
public:
    struct Bucket {
        bool inProgress;
        bool uploadsComplete;
        bool downloadsComplete;
    };

    OvSyncEventRecorder() : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)) { attach(); }
    ~OvSyncEventRecorder() override { detach(); }

    bool acceptsEvent(OvPlatformEvent* event) override
    {
        return event->getName() == L"sync" || event->getName() == L"bucket_sync";
    }
    void handleEvent(OvPlatformEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (auto* sync = dynamic_cast<OvSyncEvent*>(event))
            syncEvents.push_back(sync->getStatus());
        else if (auto* bucket = dynamic_cast<OvBucketSyncEvent*>(event))
            bucketEvents.push_back({bucket->isInProgress(), bucket->areUploadsComplete(), bucket->areDownloadsComplete()});
    }
    std::vector<OvSyncStatus> syncs()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return syncEvents;
    }
    std::vector<Bucket> buckets()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return bucketEvents;
    }

private:
    std::mutex m_mutex;
    std::vector<OvSyncStatus> syncEvents;
    std::vector<Bucket> bucketEvents;
};

using OvSyncRecords = std::map<OvString, OvString>;

// Path to payload of every live record a query reports.
class OvSyncCollectingListener : public OvQueryListener {
public:
    explicit OvSyncCollectingListener(OvTaskManagerProvider* session) : OvQueryListener(session) {}
    ~OvSyncCollectingListener() override { cancel(); }
    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges>, bool) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records[ovContractPath(*record)] = ovContractPayload(*record);
    }
    OvSyncRecords records()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    OvSyncRecords m_records;
};

// The user's records on a volume, as a download from nothing would bring
// them: live, change-id records left out.
inline OvSyncRecords ovLiveRecords(OvVolume& volume)
{
    OvDatastoreSession session(&volume, nullptr);
    session.open(ovSyncSuperToken(), 0);
    OvSyncCollectingListener listener(&session);
    OvQuery query(&session);
    query.setPath(OvPath(L"/ov/7"));
    query.addTypeTestSpec(OvObjectType(L"OvDatastoreObject"),
                          std::make_unique<OvNotEqualOp>("f", OvValue(static_cast<uint32_t>(12)), true), -1, 0);
    query.execute(&listener, OvQuery::NOTIFY_LIVE);
    OvSyncRecords records = listener.records();
    session.close();
    return records;
}

// The client side of an in-process sync test: the process's task and event
// managers started, the test login (user 7), and the client's local volume
// (in memory under dir) mounted at "/".
template <class Volume>
Volume* ovMountSyncClient(const OvTempDir& dir, OvTestDbKind kind = OvTestDbKind::Memory)
{
    OvThreadTaskManager::instance()->start();
    OvPlatformEventManager::instance()->start();
    ovVolumeTestLogin();
    auto client = std::make_unique<Volume>();
    client->setDatabase(ovVolumeTestDatabase(kind, dir));
    client->setVolumeId(7);
    client->open();
    Volume* mounted = client.get();
    OvVolumeManager::instance()->addVolume(std::move(client), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(mounted, OvPath(L"/"));
    return mounted;
}

// A client whose local volume is mounted at "/", a server stand-in with the
// user's bucket, and the sync manager configured against them (not started).
class OvSyncFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_client = ovMountSyncClient<OvFaultyLocalVolume>(clientDir, clientDatabase());
        server = ovOpenTestVolume(OvTestDbKind::Memory, serverDir, 9, true);
        link = std::make_unique<OvTestSyncLink>(*server);

        OvSyncTimings timings;
        timings.uploadRetry = OvSyncBackoff(20, 200);
        timings.idleCloseMs = 20;
        timings.deallocMs = 20;
        sync().setTimings(timings);
        sync().setClock([this] { return clockMs.load(); });
        sync().setServerLink(link.get());
        sync().setSyncServer(OvServerAddr(L"127.0.0.1", 4433, false));
    }
    void TearDown() override
    {
        // Back to a new process's manager while the link, its volumes and
        // channels, which it may still hold, are here.
        OvSyncManager::resetInstance();
        OvVolumeManager::instance()->dropVolumes();
    }

    // The client volume's database (SQLite keeps a page's progress in the
    // page's transaction; memory and Berkeley DB write it after).
    virtual OvTestDbKind clientDatabase() const { return OvTestDbKind::Memory; }
    static OvSyncManager& sync() { return OvSyncManager::instance(); }
    OvFaultyLocalVolume& client() { return *m_client; }

    // Saves on the server as the service would (change ids assigned there).
    void serverSave(const OvString& path, const OvString& payload = L"payload")
    {
        OvRecord record = ovContractObject(path, payload);
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, server->saveRecord(ovSyncSuperToken(), record, 0));
    }
    // A server volume keeps no batches: one save each.
    void serverSaveMany(int count, const wchar_t* prefix)
    {
        for (int i = 0; i < count; ++i)
            serverSave(OvString(prefix) + std::to_wstring(i));
    }
    static bool has(OvVolume& volume, const OvString& path)
    {
        std::unique_ptr<OvRecord> record;
        return volume.getRecord(ovSyncSuperToken(), OvDsId(path), record) == OvVolume::VOL_STATUS_OK && record &&
               !OvDatastoreObject::getRecordDeleted(*record);
    }
    int64_t serverBucketChid() { return server->getBucketChangeId(ovSyncSuperToken(), 7); }
    // Starts the manager and opens the channels of its remote volume.
    void startConnected()
    {
        sync().start();
        link->report(OvSyncManager::kChannelOpen);
    }

    // The n-th restart has run: sync started again, not yet connected.
    bool restarted(uint32_t n)
    {
        return ovEventually([&] {
            return sync().getRestartCount() == n && !sync().isRestartScheduled() && sync().isRunning() &&
                   !sync().isConnected();
        });
    }

    OvTempDir clientDir;
    OvTempDir serverDir;
    std::unique_ptr<OvLocalVolume> server;
    std::unique_ptr<OvTestSyncLink> link;
    std::atomic<int64_t> clockMs{1000000};

private:
    OvFaultyLocalVolume* m_client = nullptr;
};
