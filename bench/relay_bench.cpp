// The relay server's speed on loopback, against what its parts cost alone.
// One process holds both ends: a client connection logged in over the
// protocol channel to a server end whose datastore is a server local volume
// on SQLite in a temporary directory. Round trips (one request in flight,
// p50 and p99 over every iteration):
//   RawTcpPingPong   - blocking sockets exchanging frames of the request's and
//                      the reply's sizes; the floor (baseline).
//   ChannelEcho      - a "GetObject" answered on the event-loop thread by a
//                      channel that replies with a prepared record: framing,
//                      connection and reactor, no datastore, no hand-off.
//   DatastoreGet     - the server's session reading the record, blocking, on
//                      the calling thread: the datastore's share.
//   RelayGetObject   - the real thing: a raw relay client's "GetObject".
// Throughput: RelayRequests keeps OV_BENCH_RELAY_WINDOW (default 32) requests
// in flight on one channel.
// Saves beside standing queries: RelaySave/0 is a "SaveObject" round trip with
// no other query open (the baseline), RelaySave/1 the same with 2,000 standing
// queries of other users on their own buckets, RelaySave/2 with 2,000 queries
// that other users asked for on "/" and the datastore refused.
// Saves of many clients at once: ConcurrentSaves runs 1, 10 and 50 clients,
// each a benchmark thread with a relay channel of its own and one save of its
// own record in flight, with the server volume committing saves in groups
// (grouped:1) and one transaction per save (grouped:0, the baseline) on the
// same database file in the same run; items per second are acknowledged
// saves, p50/p99 each client's save round trip averaged over the clients,
// p99_all/max over every save of the run. WriteFdatasync is the disk's limit
// beside it: appending 4 KiB to a file in the same directory and flushing it,
// once per item, with the p50/p99/max of one flush.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvCapability.h"
#include "OvConnection.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLogManager.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvObjectFactory.h"
#include "OvPathMsg.h"
#include "OvProtoTestPeers.h"
#include "OvProtocolManager.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvRelayProtocol.h"
#include "OvRequestHandlerT.h"
#include "OvServedChannels.h"
#include "OvTempDir.h"
#include "OvVolumeManager.h"

namespace {

const wchar_t* const kNotePath = L"/ov/7/bench_note";
const wchar_t* const kEchoType = L"OvBenchEchoChannel";

OvAuthToken userToken()
{
    OvAuthToken token;
    token.setUserId(7);
    token.setRoles(OvAuthToken::ROLE_REGISTERED);
    return token;
}

OvRecord benchNote()
{
    OvDatastoreObject object;
    object.setPath(OvPath(kNotePath));
    object.setDn(L"bench note");
    OvRecord record = object.getRecord();
    record.setStringField("v", OvString(200, L'n'));
    return record;
}

size_t frameSize(OvMessage& message)
{
    OvBuf buf(false, 4096);
    OvBufCursor writer(buf), reader(buf);
    message.write(writer);
    return static_cast<size_t>(reader.getAvailable());
}

// Records reply arrival; one waiter at a time.
class ReplyCounter {
public:
    void arrived()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_replies;
        m_changed.notify_all();
    }
    // Waits until at least n replies arrived in all.
    bool waitFor(uint64_t n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_replies >= n; });
    }
    uint64_t count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_replies;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_replies = 0;
};

// A client channel asking its peer for the given type; counts replies.
class BenchClient : public OvMessageChannel {
public:
    explicit BenchClient(const OvString& peerType) : m_peerType(peerType) {}
    ~BenchClient() override { close(nullptr, true); }
    OvString getPeerObjectType() const override { return m_peerType; }
    void recvMessage(OvMessage& message, OvConnection&) override
    {
        if (message.getHeader().isResponse())
            replies.arrived();
    }
    void handleOpened(OvConnection& connection) override
    {
        OvMessageChannel::handleOpened(connection);
        m_opened.countDown();
    }
    bool waitOpened() { return m_opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)); }
    void save(uint32_t msgId)
    {
        sendMessage(makeMessage(OvDatastoreMsg(userToken(), benchNote(), 0), OvRelayProtocol::kSaveObject, 0, msgId),
                    nullptr, true);
    }
    void saveAt(uint32_t msgId, const OvString& path)
    {
        OvRecord note = benchNote();
        note.setPathField("p", OvPath(path));
        sendMessage(makeMessage(OvDatastoreMsg(userToken(), note, 0), OvRelayProtocol::kSaveObject, 0, msgId), nullptr,
                    true);
    }
    void get(uint32_t msgId)
    {
        sendMessage(makeMessage(OvPathMsg(userToken(), OvPath(kNotePath), 0, 0), OvRelayProtocol::kGetObject, 0, msgId),
                    nullptr, true);
    }

    ReplyCounter replies;

private:
    OvString m_peerType;
    OvCountdown m_opened{1};
};

// The server end of the echo: answers "GetObject" at once with the note.
class EchoChannel;
class EchoHandler : public OvRequestHandlerT<EchoChannel, OvPathMsg> {
public:
    explicit EchoHandler(EchoChannel* channel) : OvRequestHandlerT(OvRelayProtocol::kGetObject, channel) {}
    void handle(const OvMessageHeader& header, std::unique_ptr<OvPathMsg>, OvConnection& connection) override;
};

class EchoChannel : public OvMessageChannel {
public:
    EchoChannel() : m_handler(this)
    {
        m_reply.setRecord(std::make_unique<OvRecord>(benchNote()));
        registerRequestHandler(&m_handler);
    }
    ~EchoChannel() override { close(nullptr, false); }
    const OvDatastoreMsg& reply() const { return m_reply; }

private:
    EchoHandler m_handler;
    OvDatastoreMsg m_reply;
};

void EchoHandler::handle(const OvMessageHeader& header, std::unique_ptr<OvPathMsg>, OvConnection& connection)
{
    m_channel->sendMessage(m_channel->makeMessage(m_channel->reply(), OvRelayProtocol::kGetObject,
                                                  OvMessageHeader::kFlagResponse, header.m_msgID),
                           &connection, true);
}

OvObjectFactoryT<EchoChannel> s_echoFactory(kEchoType, L"OvMessageChannel");

// Both ends, the server's datastore and the channels, made once per run.
struct Environment {
    OvTempDir dir;
    std::unique_ptr<OvProtoTestPeers> peers;
    std::unique_ptr<OvProtoTestLoginHandler> login;
    OvConnectionRef client;
    OvConnectionRef server;
    std::unique_ptr<BenchClient> relay;
    std::unique_ptr<BenchClient> echo;
    OvLocalVolume* volume = nullptr;
    // One connection and relay channel per concurrent saver, opened on
    // first use (a connection carries a bounded number of channels).
    std::mutex saverLock;
    std::vector<OvConnectionRef> saverConnections;
    std::vector<std::unique_ptr<BenchClient>> savers;
    uint32_t nextId = 1;
    size_t requestBytes = 0;
    size_t replyBytes = 0;

    Environment()
    {
        OvProtoTestAuthHandler::instance().addUser(L"bench", {1, 2, 3}, L"pw", 7, L"Bench");
        OvProtocolManager& protocol = OvProtocolManager::instance();
        protocol.setAgentName(L"relay bench");
        protocol.setAgentVersion(OvVersion(1, 0));
        protocol.addCapability(OvCapability(OvCapability::kAgentKey, L"relay bench", OvVersion(1, 0), OvCapability::OK));
        OvServedChannels::instance().allow(false, OvRelayProtocol::kServerChannelType);
        OvServedChannels::instance().allow(false, kEchoType);

        auto opened = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 1, true);
        volume = opened.get();
        OvVolume* mounted = opened.get();
        OvVolumeManager::instance()->addVolume(std::move(opened), OvPath(L"/"));
        OvVolumeManager::instance()->mountVolume(OvPath(L"/"), mounted);
        OvRecord note = benchNote();
        mounted->saveRecord(userToken(), note, 0);

        const char* threads = std::getenv("OV_BENCH_REACTOR_THREADS");
        peers = std::make_unique<OvProtoTestPeers>(threads ? std::atoi(threads) : 2);
        login = std::make_unique<OvProtoTestLoginHandler>(
            std::initializer_list<OvProtoTestLoginHandler::Credentials>{{L"bench", L"pw"}});
        client = peers->connect(login.get());
        server = peers->accept();
        relay = open(OvRelayProtocol::kServerChannelType);
        echo = open(kEchoType);

        BenchClient sizing(L"none");
        auto request = sizing.makeMessage(OvPathMsg(userToken(), OvPath(kNotePath), 0, 0), OvRelayProtocol::kGetObject,
                                          0, 1);
        requestBytes = frameSize(*request);
        EchoChannel replying;
        auto response = replying.makeMessage(replying.reply(), OvRelayProtocol::kGetObject,
                                             OvMessageHeader::kFlagResponse, 1);
        replyBytes = frameSize(*response);
    }

    std::unique_ptr<BenchClient> open(const OvString& type) { return open(type, client); }
    std::unique_ptr<BenchClient> open(const OvString& type, OvConnectionRef& connection)
    {
        auto channel = std::make_unique<BenchClient>(type);
        channel->setInitiator(true);
        connection->addChannel(channel.get());
        channel->setConnection(connection.get());
        OvProtoTestPeers::proto(connection).connectChannel(*channel);
        if (!channel->waitOpened())
            std::abort();
        return channel;
    }

    BenchClient& saver(size_t index)
    {
        std::lock_guard<std::mutex> guard(saverLock);
        while (savers.size() <= index) {
            saverConnections.push_back(peers->connect(login.get()));
            saverConnections.push_back(peers->accept());
            savers.push_back(open(OvRelayProtocol::kServerChannelType, saverConnections[saverConnections.size() - 2]));
        }
        return *savers[index];
    }

    ~Environment()
    {
        savers.clear();
        saverConnections.clear();
        relay.reset();
        echo.reset();
        client.reset();
        server.reset();
        peers.reset();
        OvVolumeManager::instance()->dropVolumes();
    }
};

Environment* s_env = nullptr;

// Made once, by whichever thread asks first: a benchmark that runs on many
// threads from its start asks from all of them at once.
Environment& env()
{
    static Environment* const made = s_env = new Environment();
    return *made;
}

void reportLatencies(benchmark::State& state, std::vector<double>& nanos)
{
    if (nanos.empty())
        return;
    std::sort(nanos.begin(), nanos.end());
    auto at = [&](double q) { return nanos[std::min(nanos.size() - 1, static_cast<size_t>(q * nanos.size()))]; };
    state.counters["p50_us"] = at(0.50) / 1000.0;
    state.counters["p99_us"] = at(0.99) / 1000.0;
}

template <class RoundTrip>
void measureRoundTrips(benchmark::State& state, RoundTrip roundTrip)
{
    std::vector<double> nanos;
    nanos.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!roundTrip()) {
            state.SkipWithError("no reply");
            break;
        }
        nanos.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    reportLatencies(state, nanos);
}

void BM_RelayGetObject(benchmark::State& state)
{
    Environment& e = env();
    BenchClient& relay = *e.relay;
    measureRoundTrips(state, [&] {
        const uint64_t target = relay.replies.count() + 1;
        relay.get(e.nextId++);
        return relay.replies.waitFor(target);
    });
}

void BM_ChannelEcho(benchmark::State& state)
{
    Environment& e = env();
    BenchClient& echo = *e.echo;
    measureRoundTrips(state, [&] {
        const uint64_t target = echo.replies.count() + 1;
        echo.get(e.nextId++);
        return echo.replies.waitFor(target);
    });
}

void BM_DatastoreGet(benchmark::State& state)
{
    env();
    OvDatastoreSession session(static_cast<OvTaskManager*>(nullptr));
    session.open(userToken(), 1);
    measureRoundTrips(state, [&] {
        std::unique_ptr<OvRecord> out;
        return session.getRecord(out, OvPath(kNotePath)) == 0 && out;
    });
}

void BM_RelayRequests(benchmark::State& state)
{
    Environment& e = env();
    BenchClient& relay = *e.relay;
    const char* window = std::getenv("OV_BENCH_RELAY_WINDOW");
    const uint64_t inFlight = window ? std::strtoull(window, nullptr, 10) : 32;
    const uint64_t base = relay.replies.count();
    uint64_t sent = 0;
    for (auto _ : state) {
        if (sent >= inFlight && !relay.replies.waitFor(base + sent - inFlight + 1)) {
            state.SkipWithError("no reply");
            break;
        }
        relay.get(e.nextId++);
        ++sent;
    }
    relay.replies.waitFor(base + sent);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

// A listener that drops what it hears.
class QuietListener : public OvQueryListener {
public:
    explicit QuietListener(OvDatastoreSession* session) : OvQueryListener(session) {}
};

// Standing queries of other users, opened on the server's datastore in
// sessions of their own as their relay channels would open them.
class StandingQueries {
public:
    StandingQueries(size_t count, bool refused)
    {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t user = 1000 + static_cast<uint32_t>(i);
            OvAuthToken token;
            token.setUserId(user);
            token.setRoles(OvAuthToken::ROLE_REGISTERED);
            auto session = std::make_unique<OvDatastoreSession>(static_cast<OvTaskManager*>(nullptr));
            session->open(token, static_cast<int32_t>(user));
            auto listener = std::make_unique<QuietListener>(session.get());
            auto query = std::make_unique<OvQuery>(session.get(),
                                                   refused ? OvPath(L"/") : OvPath(L"/ov/" + std::to_wstring(user)), 0);
            query->open(listener.get(), OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES, false);
            m_sessions.push_back(std::move(session));
            m_listeners.push_back(std::move(listener));
            m_queries.push_back(std::move(query));
        }
    }
    ~StandingQueries()
    {
        for (auto& query : m_queries)
            query->close();
        m_queries.clear();
        m_listeners.clear();
        m_sessions.clear();
    }

private:
    std::vector<std::unique_ptr<OvDatastoreSession>> m_sessions;
    std::vector<std::unique_ptr<QuietListener>> m_listeners;
    std::vector<std::unique_ptr<OvQuery>> m_queries;
};

void BM_RelaySave(benchmark::State& state)
{
    Environment& e = env();
    BenchClient& relay = *e.relay;
    constexpr size_t kQueries = 2000;
    const int64_t kind = state.range(0);
    std::unique_ptr<StandingQueries> others;
    if (kind != 0)
        others = std::make_unique<StandingQueries>(kQueries, kind == 2);
    measureRoundTrips(state, [&] {
        const uint64_t target = relay.replies.count() + 1;
        relay.save(e.nextId++);
        return relay.replies.waitFor(target);
    });
    others.reset();
    state.SetLabel(kind == 0 ? "no other query" : kind == 1 ? "2000 queries of others" : "2000 refused queries");
}

// Every client's save round trips of one run, for the percentiles over all
// saves: the last client to finish reports them.
struct PooledRoundTrips {
    std::mutex lock;
    std::vector<double> nanos;
    int finished = 0;
};

PooledRoundTrips& pooledRoundTrips()
{
    static PooledRoundTrips pooled;
    return pooled;
}

void BM_ConcurrentSaves(benchmark::State& state)
{
    Environment& e = env();
    const bool grouped = state.range(0) != 0;
    e.volume->setGroupCommit(grouped);
    PooledRoundTrips& pooled = pooledRoundTrips();
    if (state.thread_index() == 0) {
        // Before the start barrier: no client has finished a run yet.
        std::lock_guard<std::mutex> guard(pooled.lock);
        pooled.nanos.clear();
        pooled.finished = 0;
    }
    const size_t index = static_cast<size_t>(state.thread_index());
    BenchClient& relay = e.saver(index);
    const OvString path = L"/ov/7/bench_saver" + std::to_wstring(index);
    uint32_t id = 1;
    std::vector<double> nanos;
    nanos.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t target = relay.replies.count() + 1;
        relay.saveAt(id++, path);
        if (!relay.replies.waitFor(target)) {
            state.SkipWithError("no reply");
            break;
        }
        nanos.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    auto at = [](const std::vector<double>& sorted, double q) {
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * sorted.size()))];
    };
    std::sort(nanos.begin(), nanos.end());
    if (!nanos.empty()) {
        // Each client's own percentiles, averaged over the clients.
        state.counters["p50_ms"] = benchmark::Counter(at(nanos, 0.50) / 1e6, benchmark::Counter::kAvgThreads);
        state.counters["p99_ms"] = benchmark::Counter(at(nanos, 0.99) / 1e6, benchmark::Counter::kAvgThreads);
    }
    std::lock_guard<std::mutex> guard(pooled.lock);
    pooled.nanos.insert(pooled.nanos.end(), nanos.begin(), nanos.end());
    if (++pooled.finished == state.threads() && !pooled.nanos.empty()) {
        // Over every save of every client; only this client reports it, so
        // the sum over the clients is the figure.
        std::sort(pooled.nanos.begin(), pooled.nanos.end());
        state.counters["p99_all_ms"] = at(pooled.nanos, 0.99) / 1e6;
        state.counters["max_ms"] = pooled.nanos.back() / 1e6;
    }
    state.SetLabel(grouped ? "group commit" : "one transaction per save");
}

void BM_WriteFdatasync(benchmark::State& state)
{
    Environment& e = env();
    const std::string file = e.dir.file("flush_limit");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    const std::vector<char> page(4096, 'f');
    // Each flush's time too: where the saves' longest round trips wait out a
    // stalled flush, the disk's own tail shows here.
    std::vector<double> nanos;
    nanos.reserve(1 << 14);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) {
            state.SkipWithError("write or flush failed");
            break;
        }
        nanos.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    ::unlink(file.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (!nanos.empty()) {
        std::sort(nanos.begin(), nanos.end());
        auto at = [&](double q) { return nanos[std::min(nanos.size() - 1, static_cast<size_t>(q * nanos.size()))]; };
        state.counters["p50_ms"] = at(0.50) / 1e6;
        state.counters["p99_ms"] = at(0.99) / 1e6;
        state.counters["max_ms"] = nanos.back() / 1e6;
    }
}

// Two blocking loopback sockets; the far end answers every request frame
// with a reply frame, on its own thread.
void BM_RawTcpPingPong(benchmark::State& state)
{
    Environment& e = env();
    const size_t requestBytes = e.requestBytes;
    const size_t replyBytes = e.replyBytes;
    ACE_SOCK_Acceptor acceptor(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), 1);
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    ACE_SOCK_Stream near, far;
    ACE_SOCK_Connector().connect(near, ACE_INET_Addr(bound.get_port_number(), "127.0.0.1"));
    acceptor.accept(far);
    acceptor.close();
    int one = 1;
    setsockopt(near.get_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(far.get_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread answerer([&] {
        std::vector<char> in(requestBytes), out(replyBytes, 'r');
        while (far.recv_n(in.data(), in.size()) == static_cast<ssize_t>(in.size()))
            if (far.send_n(out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                break;
    });
    std::vector<char> request(requestBytes, 'q'), reply(replyBytes);
    measureRoundTrips(state, [&] {
        return near.send_n(request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
               near.recv_n(reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    });
    near.close_writer();
    answerer.join();
    near.close();
    far.close();
    state.SetLabel(std::to_string(requestBytes) + " B out, " + std::to_string(replyBytes) + " B back");
}

// OV_BENCH_ROUND_TRIPS=n runs the round trips exactly n times instead of for
// a second: a profiler's counts of two runs then differ by round trips alone.
void roundTrips(benchmark::internal::Benchmark* bench)
{
    bench->UseRealTime();
    if (const char* count = std::getenv("OV_BENCH_ROUND_TRIPS"))
        bench->Iterations(static_cast<benchmark::IterationCount>(std::strtoull(count, nullptr, 10)));
    else
        bench->MinTime(1.0);
}

BENCHMARK(BM_RawTcpPingPong)->Apply(roundTrips);
BENCHMARK(BM_ChannelEcho)->Apply(roundTrips);
BENCHMARK(BM_DatastoreGet)->Apply(roundTrips);
BENCHMARK(BM_RelayGetObject)->Apply(roundTrips);
BENCHMARK(BM_RelayRequests)->Apply(roundTrips);
BENCHMARK(BM_RelaySave)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ConcurrentSaves)
    ->ArgName("grouped")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(10)
    ->Threads(50)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_WriteFdatasync)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    OvLogManager::instance().getRoot()->setLevel(3);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete s_env;
    return 0;
}
