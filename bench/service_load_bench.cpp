// The service under many independent clients: a real ovserver of this build
// on 127.0.0.1 (plain, its connection caps raised in its configuration) and
// clients as threads of this process, each with a connection of its own that
// logs in, opens a relay channel and then alternates a save and a get of its
// own keys, one request in flight, for OV_BENCH_LOAD_SECONDS (default 3).
//
// ServiceLoad/N runs N clients against a freshly started service. Counters:
//   ops_per_s     - answered saves and gets per second of the measured phase
//                   (all clients logged in and their channels open);
//   vs_50         - ops_per_s over the 50-client case's of the same run (the
//                   baseline; the cases run in order 10, 50, 200, 1000);
//   save_p50_ms / save_p99_ms / save_max_ms - one save's round trip, over
//                   every save;
//   login_p50_ms / login_p99_ms - from the start of the TCP connect to the
//                   login's result;
//   failed        - answers with a status other than success;
//   unserved      - clients that did not log in, open their channel or get a
//                   single answer within the phase;
//   service_cores - the service's CPU time (user + system) over wall time
//                   during the phase; client_cores the same for this process.
// OV_BENCH_LOAD_EXTRA_CONFIG adds XML elements to the service's configuration
// (to compare, say, <event_loop num_threads="4"/>); OV_BENCH_LOAD_LOG_LEVEL
// sets its log level and prints its log after each case.
// BareConnect/N is the floor of a login: N threads each making a plain TCP
// connect to the same service at once (p99 of the connect), plus the
// client's own crypto of a login (hashing the password with its salt, then
// with the nonce), measured on its own (login_crypto_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <sys/resource.h>
#include <unistd.h>

#include "OvAuthToken.h"
#include "OvBinary.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvLoginResult.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvObjectManager.h"
#include "OvPathMsg.h"
#include "OvProtoChannel.h"
#include "OvProtocolManager.h"
#include "OvRecord.h"
#include "OvRelayProtocol.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"

namespace {

using LoadClock = std::chrono::steady_clock;

constexpr uint32_t kLoadUserId = 7;
constexpr int kLoadKeysPerClient = 8;
constexpr auto kLoadPatience = std::chrono::seconds(60);

int loadSeconds()
{
    const char* seconds = std::getenv("OV_BENCH_LOAD_SECONDS");
    const int value = seconds ? std::atoi(seconds) : 3;
    return value > 0 ? value : 3;
}

OvTestServer::Options loadServerOptions()
{
    OvTestServer::Options options;
    options.ssl = false;
    const char* level = std::getenv("OV_BENCH_LOAD_LOG_LEVEL");
    options.logLevel = level ? level : "warning";
    options.accounts = {{"load@orvantide.local", "pw-load", "Load", kLoadUserId, 1}};
    // Every client comes from 127.0.0.1: the caps on connections (in all and
    // per address) are raised here, in the configuration, for the run.
    options.extraConfig = "  <served_channels>\n"
                          "    <channel type=\"OvVolumeRelayServer\" role=\"server\"/>\n"
                          "  </served_channels>\n"
                          "  <peer_limits max_connections=\"4000\" max_connections_per_address=\"4000\"/>\n";
    if (const char* extra = std::getenv("OV_BENCH_LOAD_EXTRA_CONFIG"))
        options.extraConfig += extra;
    options.fileLimit = 16384;
    return options;
}

OvAuthToken loadToken()
{
    OvAuthToken token;
    token.setUserId(kLoadUserId);
    token.setRoles(OvAuthToken::ROLE_REGISTERED);
    return token;
}

OvString loadKey(size_t client, int key)
{
    return L"/ov/7/load_" + std::to_wstring(client) + L"_" + std::to_wstring(key);
}

OvRecord loadRecord(const OvString& path, uint64_t round)
{
    OvDatastoreObject object;
    object.setPath(OvPath(path));
    object.setDn(L"load");
    OvRecord record = object.getRecord();
    record.setStringField("v", OvString(L"value ") + std::to_wstring(round));
    return record;
}

// CPU seconds (user + system) a process has used, from /proc.
double cpuSecondsOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state is the 3rd field of the line; utime the
    // 14th and stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double>& values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A relay channel with one request in flight: the reply's status reaches the
// waiting client thread.
class LoadRelay : public OvMessageChannel {
public:
    ~LoadRelay() override { close(nullptr, true); }
    OvString getPeerObjectType() const override { return OvRelayProtocol::kServerChannelType; }

    void recvMessage(OvMessage& message, OvConnection&) override
    {
        if (!message.getHeader().isResponse())
            return;
        uint32_t status = kNoStatus;
        if (message.getBody()) {
            try {
                std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(*message.getBody()));
                if (auto* reply = dynamic_cast<OvDatastoreMsg*>(object.get()))
                    status = reply->getStatus();
            } catch (const OvException&) {
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_replies[message.getHeader().m_msgID] = status;
        m_changed.notify_all();
    }
    void handleOpened(OvConnection& connection) override
    {
        OvMessageChannel::handleOpened(connection);
        std::lock_guard<std::mutex> guard(m_lock);
        m_opened = true;
        m_changed.notify_all();
    }
    void handleLostConnection() override
    {
        OvMessageChannel::handleLostConnection();
        std::lock_guard<std::mutex> guard(m_lock);
        m_lost = true;
        m_changed.notify_all();
    }
    bool waitOpened(LoadClock::time_point until)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_until(guard, until, [&] { return m_opened || m_lost; });
        return m_opened && !m_lost;
    }
    void request(const OvString& type, const OvObject& body, uint32_t msgId)
    {
        sendMessage(makeMessage(body, type, 0, msgId), nullptr, true);
    }
    // The reply's status; kNoStatus without one in time.
    uint32_t waitReply(uint32_t msgId, LoadClock::time_point until)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_until(guard, until, [&] { return m_replies.count(msgId) || m_lost; });
        auto it = m_replies.find(msgId);
        if (it == m_replies.end())
            return kNoStatus;
        const uint32_t status = it->second;
        m_replies.erase(it);
        return status;
    }

    static constexpr uint32_t kNoStatus = 0xFFFFFFFF;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_opened = false;
    bool m_lost = false;
    std::map<uint32_t, uint32_t> m_replies;
};

// What one client thread measured.
struct LoadResult {
    bool loggedIn = false;
    bool opened = false;
    double loginMs = 0;
    uint64_t ops = 0;
    uint64_t failed = 0;
    std::vector<double> saveMs;
};

// Lets every client thread start its measured phase at once, after all
// have logged in (or given up), and tells them when it ends.
class LoadPhase {
public:
    explicit LoadPhase(size_t clients) : m_waiting(clients) {}
    void arrive()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_waiting == 0) {
            m_start = LoadClock::now();
            m_end = m_start + std::chrono::seconds(loadSeconds());
            m_started = true;
            m_changed.notify_all();
        }
    }
    // The phase's end, once it has started.
    LoadClock::time_point waitStart()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_started; });
        return m_end;
    }
    LoadClock::time_point start()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_start;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_waiting;
    bool m_started = false;
    LoadClock::time_point m_start;
    LoadClock::time_point m_end;
};

void runLoadClient(OvTestServerClient& client, const OvTestServer& server, size_t index, LoadPhase& phase,
                   LoadResult& result)
{
    LoadRelay relay;
    OvTestServerClient::Login& login = client.makeLogin(server.login());
    const auto began = LoadClock::now();
    OvConnectionRef connection = client.connect(server, login);
    if (connection && login.waitForResult() == LOGIN_SUCCESS) {
        result.loggedIn = true;
        result.loginMs = std::chrono::duration<double, std::milli>(LoadClock::now() - began).count();
        relay.setInitiator(true);
        connection->addChannel(&relay);
        relay.setConnection(connection.get());
        static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(relay);
        result.opened = relay.waitOpened(LoadClock::now() + kLoadPatience);
    }
    phase.arrive();
    const auto end = phase.waitStart();
    if (result.opened) {
        const OvAuthToken token = loadToken();
        uint32_t msgId = 1;
        for (uint64_t round = 0; LoadClock::now() < end; ++round) {
            const OvString path = loadKey(index, static_cast<int>(round % kLoadKeysPerClient));
            const auto sent = LoadClock::now();
            relay.request(OvRelayProtocol::kSaveObject, OvDatastoreMsg(token, loadRecord(path, round), 0), msgId);
            uint32_t status = relay.waitReply(msgId++, sent + kLoadPatience);
            if (status == LoadRelay::kNoStatus)
                break;
            result.saveMs.push_back(std::chrono::duration<double, std::milli>(LoadClock::now() - sent).count());
            status == 0 ? ++result.ops : ++result.failed;
            if (LoadClock::now() >= end)
                break;
            relay.request(OvRelayProtocol::kGetObject, OvPathMsg(token, OvPath(path), 0, 0), msgId);
            status = relay.waitReply(msgId++, LoadClock::now() + kLoadPatience);
            if (status == LoadRelay::kNoStatus)
                break;
            status == 0 ? ++result.ops : ++result.failed;
        }
    }
    relay.close(nullptr, true);
}

double s_fiftyClientOps = 0;

// A freshly started service for one case; null (and the case skipped) when
// it did not start.
std::unique_ptr<OvTestServer> startLoadServer(benchmark::State& state)
{
    raiseFileLimit();
    auto server = std::make_unique<OvTestServer>(loadServerOptions());
    if (server->start())
        return server;
    state.SkipWithError("the service did not start");
    return nullptr;
}

void BM_ServiceLoad(benchmark::State& state)
{
    const size_t clients = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        const std::unique_ptr<OvTestServer> started = startLoadServer(state);
        if (!started)
            return;
        OvTestServer& server = *started;
        std::vector<LoadResult> results(clients);
        LoadPhase phase(clients);
        double serviceCpu = 0, clientCpu = 0;
        LoadClock::time_point phaseStart;
        {
            OvTestServerClient client;
            std::vector<std::thread> threads;
            threads.reserve(clients);
            for (size_t c = 0; c < clients; ++c)
                threads.emplace_back([&, c] { runLoadClient(client, server, c, phase, results[c]); });
            phase.waitStart();
            phaseStart = phase.start();
            const double serviceCpuBefore = cpuSecondsOf(server.pid());
            const double clientCpuBefore = cpuSecondsOf(getpid());
            std::this_thread::sleep_until(phaseStart + std::chrono::seconds(loadSeconds()));
            serviceCpu = cpuSecondsOf(server.pid()) - serviceCpuBefore;
            clientCpu = cpuSecondsOf(getpid()) - clientCpuBefore;
            for (std::thread& thread : threads)
                thread.join();
        }
        const double wall = std::chrono::duration<double>(LoadClock::now() - phaseStart).count();
        const double phaseSeconds = std::min(wall, static_cast<double>(loadSeconds()));
        uint64_t ops = 0, failed = 0, unserved = 0;
        std::vector<double> saves, logins;
        for (LoadResult& r : results) {
            ops += r.ops;
            failed += r.failed;
            if (!r.opened || r.ops == 0)
                ++unserved;
            if (r.loggedIn)
                logins.push_back(r.loginMs);
            saves.insert(saves.end(), r.saveMs.begin(), r.saveMs.end());
        }
        // Ops are counted only while the phase runs; the last answers of
        // each client may come just after its end.
        const double opsPerSecond = static_cast<double>(ops) / wall;
        state.counters["ops_per_s"] = opsPerSecond;
        if (clients == 50)
            s_fiftyClientOps = opsPerSecond;
        if (s_fiftyClientOps > 0)
            state.counters["vs_50"] = opsPerSecond / s_fiftyClientOps;
        state.counters["save_p50_ms"] = percentile(saves, 0.50);
        state.counters["save_p99_ms"] = percentile(saves, 0.99);
        state.counters["save_max_ms"] = saves.empty() ? 0 : saves.back();
        state.counters["login_p50_ms"] = percentile(logins, 0.50);
        state.counters["login_p99_ms"] = percentile(logins, 0.99);
        state.counters["unserved"] = static_cast<double>(unserved);
        state.counters["failed"] = static_cast<double>(failed);
        state.counters["service_cores"] = serviceCpu / phaseSeconds;
        state.counters["client_cores"] = clientCpu / phaseSeconds;
        if (std::getenv("OV_BENCH_LOAD_LOG_LEVEL"))
            std::fprintf(stderr, "%s", server.output().c_str());
        if (server.stop() != 0)
            state.SkipWithError("the service did not exit cleanly");
    }
}

// The login's own crypto on the client: the password hashed with its salt,
// then that hash with the server's nonce.
double loginCryptoMicros()
{
    const int32_t algorithm = OvProtocolManager::instance().getHashAlgorithm();
    const uint32_t length = OvHash::getHashLength(algorithm);
    std::vector<uint8_t> salt(16, 7), nonce(16, 9), hash(length), answer(length);
    constexpr int kRounds = 200;
    const auto start = LoadClock::now();
    for (int i = 0; i < kRounds; ++i) {
        OvHash::instance().hashString(OvString(L"pw-load"), OvBinary(salt.data(), static_cast<uint32_t>(salt.size())),
                                      algorithm, hash.data());
        OvHash::instance().computeHash(algorithm, nonce.data(), static_cast<uint32_t>(nonce.size()), hash.data(),
                                       length, answer.data());
    }
    return std::chrono::duration<double, std::micro>(LoadClock::now() - start).count() / kRounds;
}

void BM_BareConnect(benchmark::State& state)
{
    const size_t clients = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        const std::unique_ptr<OvTestServer> started = startLoadServer(state);
        if (!started)
            return;
        OvTestServer& server = *started;
        const ACE_INET_Addr address(server.port(), server.host());
        std::vector<double> connects(clients, -1);
        std::vector<std::thread> threads;
        for (size_t c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                ACE_SOCK_Stream stream;
                ACE_SOCK_Connector connector;
                const auto start = LoadClock::now();
                if (connector.connect(stream, address) == 0)
                    connects[c] = std::chrono::duration<double, std::milli>(LoadClock::now() - start).count();
                stream.close();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        connects.erase(std::remove(connects.begin(), connects.end(), -1.0), connects.end());
        state.counters["connect_p99_ms"] = percentile(connects, 0.99);
        state.counters["login_crypto_us"] = loginCryptoMicros();
        server.stop();
    }
}

} // namespace

BENCHMARK(BM_BareConnect)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceLoad)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

BENCHMARK_MAIN();
