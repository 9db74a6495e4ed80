// The sync manager's record traffic, in one process: the initial download of
// 10,000 server records into a fresh client (Berkeley DB, as a client runs)
// beside the floor of that work, the client volume's own batch save of the
// same records in pages of 1000 with the same sync flags; then the delay from
// a save to its arrival on the other side, both ways, once the initial sync is
// done. The server is a server-side local volume behind a remote volume that
// forwards to it in-process, so the figures hold the sync machinery and the
// datastore without the network.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvChannelStatusListener.h"
#include "OvDatabaseManager.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDownloadSyncer.h"
#include "OvDsId.h"
#include "OvLocalVolume.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvMemDatabase.h"
#include "OvPlatformEventManager.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvServerAddr.h"
#include "OvSyncManager.h"
#include "OvSyncServerLink.h"
#include "OvSyncSet.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// An in-memory server volume and a Berkeley DB client volume are joined by the real sync manager,
// with Link and ForwardingVolume standing where the network would be. World logs in, starts the
// task and event managers and fills the server once; the benchmarks then share it. The batch save
// uses a throwaway client, while the initial download installs a lasting client in the volume
// manager and leaves sync running. The arrival benchmark depends on that state, so it has to run
// after the download.
constexpr int kRecords = 10000;
constexpr int kPage = 1000;
constexpr int kDelaySamples = 200;

// Answers login requests with fixed credentials, so no prompt or account is needed. User id 7 is
// the same number as the client's volume id and the second segment of the record paths.
class BenchLogin : public OvLoginHandler {
public:
    bool getLogin(OvLoginInfo& login, int32_t, const OvString&) override
    {
        login.setDomain(L"users");
        login.setUsername(L"owner@example.org");
        login.setPasswordSalt({9, 8, 7});
        login.setPasswordHash({1, 2, 3, 4});
        login.setUserId(7);
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t) override {}
    void versionIncompatible(const OvCapability&) override {}
};

OvAuthToken superToken()
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    return token;
}

// A file-like record of about a dozen fields.
OvRecord typicalRecord(const OvString& path, int i)
{
    OvDatastoreObject object;
    object.setPath(OvPath(path));
    OvRecord r = object.getRecord();
    r.setObjectType(OvObjectType(L"OvDatastoreObject"));
    r.setStringField("dn", OvString(L"report-") + std::to_wstring(i) + L".docx");
    r.setStringField("owner", OvString(L"someone@example.com"));
    r.setStringField("mime", OvString(L"application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
    r.setUIntField("ver", 7);
    r.setPathField("parent", OvPath(L"/ov/7/folder"));
    r.setStringField("etag", OvString(L"\"5f2a-61c8e3b0\""));
    // For i = 42 the size is 123498 and the mtime 1700000042. Apart from these, only the path and
    // dn depend on i, so records differ little in size and timings are not skewed by a few large
    // ones.
    r.setInt64Field("size", 123456 + i);
    r.setInt64Field("mtime", 1700000000 + i);
    return r;
}

// Each start's remote volume: the server volume itself, reached in-process.
class ForwardingVolume : public OvVolume {
public:
    // Only a reference is kept, so the target has to outlive every volume made from it.
    explicit ForwardingVolume(OvVolume& target) : m_t(target) {}
    // Answers false although the target sits in the same process, so that callers treat this
    // volume as the remote side.
    bool isLocal() const override { return false; }
    bool isPersistent() const override { return true; }
    uint32_t getVolumeId() const override { return m_t.getVolumeId(); }
    int64_t getBucketChangeId(const OvAuthToken& t, int32_t b) override { return m_t.getBucketChangeId(t, b); }
    OvVolumeStatus reserveDsId(const OvAuthToken& t, int32_t b, OvDsId& o) override { return m_t.reserveDsId(t, b, o); }
    OvVolumeStatus getRecord(const OvAuthToken& t, const OvDsId& p, std::unique_ptr<OvRecord>& o) override
    {
        return m_t.getRecord(t, p, o);
    }
    // The listener is handed to the target as it is, so a reply goes straight to it and does not
    // pass through this object. The other listener overloads work the same way.
    void getRecord(const OvAuthToken& t, const OvDsId& p, OvDatastoreResponseListener* l) override
    {
        m_t.getRecord(t, p, l);
    }
    OvVolumeStatus removeRecord(const OvAuthToken& t, const OvDsId& p, uint32_t f, uint32_t d) override
    {
        return m_t.removeRecord(t, p, f, d);
    }
    void removeRecord(const OvAuthToken& t, const OvDsId& p, OvDatastoreResponseListener* l, uint32_t f,
                      uint32_t d) override
    {
        m_t.removeRecord(t, p, l, f, d);
    }
    OvVolumeStatus saveRecord(const OvAuthToken& t, OvRecord& r, uint32_t f) override { return m_t.saveRecord(t, r, f); }
    void saveRecord(const OvAuthToken& t, const OvRecord& r, OvDatastoreResponseListener* l, uint32_t f) override
    {
        m_t.saveRecord(t, r, l, f);
    }
    OvVolumeStatus incrCounter(const OvAuthToken& t, const OvDsId& p, int64_t i, int64_t a,
                               std::unique_ptr<OvRecord>& o) override
    {
        return m_t.incrCounter(t, p, i, a, o);
    }
    void incrCounter(const OvAuthToken& t, const OvDsId& p, int64_t i, int64_t a, OvDatastoreResponseListener* l) override
    {
        m_t.incrCounter(t, p, i, a, l);
    }
    OvVolumeStatus getObjectWithTest(const OvAuthToken& t, const OvObjectType& y, const OvTestOp& op, const OvDsId& p,
                                     std::unique_ptr<OvRecord>& o) override
    {
        return m_t.getObjectWithTest(t, y, op, p, o);
    }
    OvVolumeStatus getQueryResultCount(const OvAuthToken& t, OvQuery& q, uint32_t& c) override
    {
        return m_t.getQueryResultCount(t, q, c);
    }
    OvVolumeStatus executeQuery(const OvAuthToken& t, OvQuery& q) override { return m_t.executeQuery(t, q); }
    OvVolumeStatus openQuery(const OvAuthToken& t, OvQuery& q) override { return m_t.openQuery(t, q); }
    OvVolumeStatus closeQuery(const OvAuthToken& t, OvQuery& q) override { return m_t.closeQuery(t, q); }

private:
    OvVolume& m_t;
};

// Gives the sync manager its remote side without any sockets: each remote volume it asks for is a
// new ForwardingVolume over the one server. The server is held by reference and has to outlive the
// link.
class Link : public OvSyncServerLink {
public:
    explicit Link(OvVolume& server) : m_server(server) {}
    std::unique_ptr<OvVolume> createRemoteVolume() override { return std::make_unique<ForwardingVolume>(m_server); }
    // Volume and address are ignored because there is nothing to connect. The open status is
    // posted before this call returns, so the listener has to be ready for it by the time it is
    // passed in.
    void connectRemoteVolume(OvVolume&, const OvServerAddr&, OvChannelStatusListener* listener, int) override
    {
        listener->postStatus(OvSyncManager::kChannelOpen);
    }
    void closeRemoteVolume(OvVolume&, OvChannelStatusListener*) override {}
    // No file channel is offered, which limits the link to record traffic.
    std::unique_ptr<OvSyncFileChannel> createFileChannel() override { return nullptr; }

private:
    OvVolume& m_server;
};

// Holds the server side shared by the benchmarks. The constructor's order counts: login first,
// then the task and event managers, then the server volume and its records, and last the link that
// refers to that volume.
struct World {
    World()
    {
        // Static because the login manager is given its address, which has to stay valid after the
        // constructor returns.
        static BenchLogin login;
        OvLoginManager::instance().setLoginHandler(&login);
        OvLoginInfo info;
        OvLoginManager::instance().getLoginInfo(info);
        OvLoginManager::instance().loginResult(info, 0);
        OvThreadTaskManager::instance()->start();
        OvPlatformEventManager::instance()->start();

        server = std::make_unique<OvLocalVolume>();
        server->setDatabase(std::make_unique<OvMemDatabase>());
        // The server takes id 9 and the clients id 7, so the two sides are distinct volumes.
        // Database, id and server flag are all set before open().
        server->setVolumeId(9);
        server->setServer(true);
        server->open();
        // All records are on the server before any sync starts, so the initial download finds the
        // full 10,000 waiting.
        for (int i = 0; i < kRecords; ++i) {
            OvRecord r = typicalRecord(L"/ov/7/f" + std::to_wstring(i), i);
            server->saveRecord(superToken(), r, 0);
        }
        link = std::make_unique<Link>(*server);
    }

    // A fresh client volume over Berkeley DB in dir.
    static std::unique_ptr<OvLocalVolume> client(const OvTempDir& dir)
    {
        // The database files live in dir, so the caller has to keep dir alive as long as the
        // returned volume.
        auto db = std::make_unique<OvBdbDatabase>(OvPath(dir.wpath()), OvString(L"client.bdb"), false);
        // Options have to be applied here, since db is empty once it has been moved into the
        // volume and the volume is then opened.
        OvDatabaseManager::instance().applyDefaultOptions(*db);
        auto volume = std::make_unique<OvLocalVolume>();
        volume->setDatabase(std::move(db));
        volume->setVolumeId(7);
        volume->open();
        return volume;
    }

    // The server's records as the download receives them.
    std::vector<OvRecord> serverRecords()
    {
        std::vector<OvRecord> records;
        for (int i = 0; i < kRecords; ++i) {
            std::unique_ptr<OvRecord> r;
            // Read back from the volume instead of being rebuilt with typicalRecord, so the
            // records include whatever the server's save added to them.
            server->getRecord(superToken(), OvDsId(L"/ov/7/f" + std::to_wstring(i)), r);
            records.push_back(*r);
        }
        return records;
    }

    std::unique_ptr<OvLocalVolume> server;
    std::unique_ptr<Link> link;
};

// The first call pays for the login and the 10,000 server saves. Benchmarks call it ahead of their
// loops, which keeps that cost out of the figures.
World& world()
{
    static World* w = new World(); // lives until exit, as the sync manager does
    return *w;
}

// Any status other than OK counts as absent, so a failed read looks the same as a record that has
// not arrived.
bool has(OvVolume& volume, const OvString& path)
{
    std::unique_ptr<OvRecord> r;
    return volume.getRecord(superToken(), OvDsId(path), r) == OvVolume::VOL_STATUS_OK;
}

void BM_LocalBatchSave(benchmark::State& state)
{
    World& w = world();
    std::vector<OvRecord> records = w.serverRecords();
    for (auto _ : state) {
        // Declared before the client so that it is destroyed after it: the volume goes away first,
        // then the directory under its database.
        OvTempDir dir;
        auto client = World::client(dir);
        // The clock starts once the volume is open, so creating the database is not counted.
        const auto start = Clock::now();
        // The inner loop has no check against kRecords, so kRecords has to stay a multiple of
        // kPage. Here the last page starts at 9000 and ends with record 9999. The page holds
        // pointers into records, which must not be resized meanwhile.
        for (int first = 0; first < kRecords; first += kPage) {
            std::vector<OvRecord*> page;
            for (int i = first; i < first + kPage; ++i)
                page.push_back(&records[i]);
            if (client->saveRecords(superToken(), page, OvDownloadSyncer::kSyncFlags) != 0)
                state.SkipWithError("batch save failed");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = kRecords / seconds;
    }
}
BENCHMARK(BM_LocalBatchSave)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Kept at file scope because the client volume stays in use after BM_InitialDownload returns, and
// its database needs the directory.
std::unique_ptr<OvTempDir> s_clientDir;
// Not an owner: the volume manager holds the volume. It stays null until BM_InitialDownload has
// run, which BM_SaveToArrival uses as its test.
OvLocalVolume* s_client = nullptr;

void BM_InitialDownload(benchmark::State& state)
{
    World& w = world();
    OvSyncManager& sync = OvSyncManager::instance();
    for (auto _ : state) {
        s_clientDir = std::make_unique<OvTempDir>();
        auto client = World::client(*s_clientDir);
        // Taken before the move below, which leaves client empty.
        s_client = client.get();
        OvVolumeManager::instance()->addVolume(std::move(client), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(s_client, OvPath(L"/"));
        // Link and server address are both set before start(). The address is only a placeholder,
        // as Link ignores it when connecting.
        sync.setServerLink(w.link.get());
        sync.setSyncServer(OvServerAddr(L"127.0.0.1", 1, false));

        const auto start = Clock::now();
        sync.start();
        // A sync set or downloader that does not exist yet counts as not finished. The 200
        // microsecond sleep sets the resolution of the result, small beside the download of 10,000
        // records.
        while (true) {
            OvSyncSet* set = sync.getSyncSet(0);
            OvDownloadSyncer* downloader = set ? set->getDownloadSyncer() : nullptr;
            if (downloader && downloader->isInitialSyncComplete())
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = kRecords / seconds;
        // Looks for the last record saved on the server, after the time has been taken so that the
        // read is not counted.
        if (!has(*s_client, L"/ov/7/f" + std::to_wstring(kRecords - 1)))
            state.SkipWithError("records missing");
    }
}
// One iteration only: a second would add another client volume at the same root path and start the
// sync manager again.
BENCHMARK(BM_InitialDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Waits for the path to appear on the volume, polling.
double arrival(OvVolume& volume, const OvString& path, Clock::time_point saved)
{
    // The limit runs from the save, not from this call. A path that never appears ends the wait
    // and gives a value of about 30,000 ms.
    const auto end = saved + std::chrono::seconds(30);
    // Yields instead of sleeping, so that a timer's granularity does not hide short delays.
    while (!has(volume, path) && Clock::now() < end)
        std::this_thread::yield();
    return std::chrono::duration<double, std::milli>(Clock::now() - saved).count();
}

// Takes the delays by value because it sorts them. The list must not be empty, since both
// percentiles index into it.
void report(benchmark::State& state, std::vector<double> delays, const char* prefix)
{
    std::sort(delays.begin(), delays.end());
    state.counters[std::string(prefix) + "_p50_ms"] = delays[delays.size() / 2];
    // With 200 samples this is index 198, the second largest delay; the median above is index 100.
    state.counters[std::string(prefix) + "_p99_ms"] = delays[delays.size() * 99 / 100];
}

void BM_SaveToArrival(benchmark::State& state)
{
    World& w = world();
    if (!s_client) {
        state.SkipWithError("needs the initial download first");
        return;
    }
    for (auto _ : state) {
        // Let the initial sync settle first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<double> up;
        std::vector<double> down;
        for (int i = 0; i < kDelaySamples; ++i) {
            const OvString upPath = L"/ov/7/up" + std::to_wstring(i);
            OvRecord local = typicalRecord(upPath, i);
            // Read before the save, so the delay includes the local write as well as the transfer.
            const auto saved = Clock::now();
            s_client->saveRecord(superToken(), local, 0);
            // The wait comes before the next save, so one record is in flight at a time and the
            // delays show latency, not queueing.
            up.push_back(arrival(*w.server, upPath, saved));

            const OvString downPath = L"/ov/7/down" + std::to_wstring(i);
            OvRecord remote = typicalRecord(downPath, i);
            const auto savedRemote = Clock::now();
            // Saved directly on the server volume, not through the link, so the client can get it
            // only by way of sync.
            w.server->saveRecord(superToken(), remote, 0);
            down.push_back(arrival(*s_client, downPath, savedRemote));
        }
        report(state, up, "client_to_server");
        report(state, down, "server_to_client");
    }
}
// A second iteration would reuse the same paths, which would already be present on the far side
// and seem to arrive at once.
BENCHMARK(BM_SaveToArrival)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
