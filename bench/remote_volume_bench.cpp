// The remote volume's blocking calls against the service, beside what the
// wire alone costs, all in one run against one ovserver child process on
// loopback (a server volume on SQLite), one request in flight, p50 and p99
// over every iteration:
//   RawTcpPingPong     - blocking sockets exchanging frames of a GetObject's
//                        request and reply sizes; the floor.
//   RawRelayRoundTrip  - a bare channel sending "GetObject" to the relay
//                        server and waking on the reply in its handler: the
//                        service's round trip without the client's layers.
//   RemoteGetRecord    - OvRemoteVolume::getRecord, blocking.
//   RemoteSaveRecord   - OvRemoteVolume::saveRecord, blocking (an update of
//                        one record).
// The client side's share is RemoteGetRecord against RawRelayRoundTrip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "OvAuthToken.h"
#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvLogManager.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvPathMsg.h"
#include "OvRecord.h"
#include "OvRelayProtocol.h"
#include "OvRemoteVolume.h"
#include "OvResponseHandler.h"
#include "OvTestOpenWatch.h"
#include "OvTestRelayConnector.h"
#include "OvTestServer.h"
#include "OvVolumeRelayClient.h"

namespace {

// The three service benchmarks share this one record. Service::start saves it before any of them
// runs, so the reads find it.
const wchar_t* const kNotePath = L"/ov/7/bench_note";
// Both ends of the raw exchange size their buffers from these two counts, because each recv_n
// blocks until its whole count has arrived.
constexpr size_t kRequestBytes = 330;
constexpr size_t kReplyBytes = 760;

OvAuthToken serviceToken() { return OvTestRelayConnector::serviceToken(); }

// Builds the note with a 200-character "v" field, for the first save and as the fallback when
// BM_RemoteSaveRecord reads nothing back.
OvRecord benchNote()
{
    OvDatastoreObject object;
    object.setPath(OvPath(kNotePath));
    object.setDn(L"bench note");
    OvRecord record = object.getRecord();
    record.setStringField("v", OvString(200, L'n'));
    return record;
}

// Wakes the sender when its reply arrives (on the event-loop thread).
class WakeOnReply : public OvResponseHandler {
public:
    explicit WakeOnReply(OvCountdown& latch) : OvResponseHandler(OvRelayProtocol::kGetObject), m_latch(latch) {}
    void handleResponse(OvMessage&, OvConnection&) override { m_latch.countDown(); }
    // Counting down here too ends the wait in roundTrip when the channel closes before a reply
    // comes.
    void notifyClose() override { m_latch.countDown(); }

private:
    OvCountdown& m_latch;
};

// A relay channel with nothing of the client's own layers.
class RawRelayChannel : public OvMessageChannel {
public:
    // Closes while this class is still whole: once this destructor ends, virtual calls no longer
    // reach its getPeerObjectType.
    ~RawRelayChannel() override { close(nullptr, true); }
    OvString getPeerObjectType() const override { return OvRelayProtocol::kServerChannelType; }
    void roundTrip()
    {
        OvCountdown latch(1);
        const uint32_t id = sendRequest(
            makeMessage(OvPathMsg(serviceToken(), OvPath(kNotePath), 0, 0), OvRelayProtocol::kGetObject, 0, 0),
            std::make_unique<WakeOnReply>(latch), nullptr, true);
        latch.wait();
        // The handler refers to the latch on this stack frame, so its registration is removed
        // before the latch goes out of scope.
        removeResponseHandler(id);
    }
};

// ovserver and this process's ends, for the whole run.
struct Service {
    Service() : server(OvTestRelayConnector::relayServer()) {}
    // Returns true only when the server started, both channels opened and the note was saved. The
    // save is tried even if a channel stayed shut, so the message can report all three results.
    bool start()
    {
        if (!server.start())
            return false;
        connector = std::make_unique<OvTestRelayConnector>(server, server.login());
        volume = std::make_unique<OvRemoteVolume>(1);
        volume->setServerAddr(server.address());
        OvTestOpenWatch volumeOpen;
        // The watch is registered before connect so that a quick opening is not missed, and
        // removed after the wait because it is a local of this function.
        volume->getChannel(0).registerStatusListener(&volumeOpen);
        volume->connect(true, true, 0);
        const bool opened = volumeOpen.wait();
        volume->getChannel(0).removeStatusListener(&volumeOpen);
        OvTestOpenWatch rawOpen;
        raw.registerStatusListener(&rawOpen);
        raw.connect(server.address(), false, true, 0);
        const bool rawOpened = rawOpen.wait();
        raw.removeStatusListener(&rawOpen);
        OvRecord note = benchNote();
        const OvVolumeStatus saved = volume->saveRecord(serviceToken(), note, 0);
        if (!opened || !rawOpened || saved != OvVolume::VOL_STATUS_OK)
            fprintf(stderr, "volume channel %s, raw channel %s, save status %u\n", opened ? "open" : "not open",
                    rawOpened ? "open" : "not open", saved);
        return opened && rawOpened && saved == OvVolume::VOL_STATUS_OK;
    }
    ~Service()
    {
        // The volume is null when the server did not start, since start returns before making it.
        if (volume)
            volume->closeChannels();
        raw.close(nullptr, true);
        // raw is a member and outlives this body, so it is detached from its connection here,
        // before the connector is destroyed.
        raw.setConnection(nullptr);
        volume.reset();
        connector.reset();
    }

    // Declared first, so it is built before the members that use its address and destroyed after
    // them.
    OvTestServer server;
    std::unique_ptr<OvTestRelayConnector> connector;
    std::unique_ptr<OvRemoteVolume> volume;
    RawRelayChannel raw;
};

// The benchmarks are registered as plain functions and reach the service through this pointer
// without a null check. main sets it only after a successful start.
Service* s_service = nullptr;

// Times each iteration of body and reports p50 and p99 in microseconds.
template <class F>
void timed(benchmark::State& state, F body)
{
    std::vector<double> micros;
    // Room for the first 100000 samples, so the vector does not reallocate in the loop until then.
    // The push falls outside its own sample but inside the library's time for the iteration.
    micros.reserve(100000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // Without samples, size() - 1 below would wrap round and the indexing would read past the end.
    if (micros.empty())
        return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    // With 1000 sorted samples p50 is index 500 and p99 index 990. With 100 or fewer, p99 is the
    // largest sample: 50 * 99 / 100 is 49, the last index.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// True only if the whole request went out and the whole reply came back; after a failed send it
// does not wait for a reply.
bool exchange(ACE_SOCK_Stream& stream, std::vector<char>& out, std::vector<char>& in)
{
    return stream.send_n(out.data(), out.size()) == static_cast<ssize_t>(out.size()) &&
           stream.recv_n(in.data(), in.size()) == static_cast<ssize_t>(in.size());
}

void BM_RawTcpPingPong(benchmark::State& state)
{
    ACE_SOCK_Acceptor acceptor;
    // Port 0 lets the system pick a free port, which get_local_addr reads back for the client to
    // connect to.
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    if (acceptor.open(any, 1) == -1) {
        state.SkipWithError("cannot listen");
        return;
    }
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    std::thread echo([&] {
        ACE_SOCK_Stream peer;
        if (acceptor.accept(peer) == -1)
            return;
        int one = 1;
        peer.set_option(IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::vector<char> request(kRequestBytes);
        std::vector<char> reply(kReplyBytes, 'r');
        // Serves one client until a read comes up short, which is how the client's close ends this
        // thread.
        while (peer.recv_n(request.data(), request.size()) == static_cast<ssize_t>(request.size()))
            if (peer.send_n(reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                break;
        peer.close();
    });
    ACE_SOCK_Stream client;
    ACE_SOCK_Connector connector;
    if (connector.connect(client, bound) == -1) {
        state.SkipWithError("cannot connect");
        acceptor.close();
        echo.join();
        return;
    }
    int one = 1;
    // Set on both ends, so that a small frame is sent at once instead of waiting for earlier data
    // to be acknowledged.
    client.set_option(IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<char> request(kRequestBytes, 'q');
    std::vector<char> reply(kReplyBytes);
    timed(state, [&] {
        if (!exchange(client, request, reply))
            state.SkipWithError("exchange failed");
    });
    // Closing must come before the join: the echo thread blocks in recv_n until the client's end
    // is gone.
    client.close();
    echo.join();
    acceptor.close();
}

void BM_RawRelayRoundTrip(benchmark::State& state)
{
    // Each sample includes building the token, path and message, whereas BM_RemoteGetRecord makes
    // its token and path once, outside the timing.
    timed(state, [] { s_service->raw.roundTrip(); });
}

void BM_RemoteGetRecord(benchmark::State& state)
{
    const OvAuthToken token = serviceToken();
    const OvDsId path(kNotePath);
    timed(state, [&] {
        // Fresh for each call, so freeing the fetched record counts in the sample too.
        std::unique_ptr<OvRecord> out;
        if (s_service->volume->getRecord(token, path, out) != OvVolume::VOL_STATUS_OK)
            state.SkipWithError("get failed");
    });
}

void BM_RemoteSaveRecord(benchmark::State& state)
{
    const OvAuthToken token = serviceToken();
    std::unique_ptr<OvRecord> stored;
    s_service->volume->getRecord(token, OvDsId(kNotePath), stored);
    // Updates start from the record as the server returned it; a null result, whatever the status,
    // falls back to a new note.
    OvRecord record = stored ? *stored : benchNote();
    int64_t n = 0;
    timed(state, [&] {
        // The counter makes each save in a run differ from the one before: "version 1", then
        // "version 2".
        record.setStringField("v", OvString(L"version ") + std::to_wstring(++n));
        if (s_service->volume->saveRecord(token, record, 0) != OvVolume::VOL_STATUS_OK)
            state.SkipWithError("save failed");
    });
}

} // namespace

// Blocking calls spend much of their time asleep, so the one-second minimum is measured in wall
// time, not CPU time.
BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawRelayRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RemoteGetRecord)->UseRealTime()->MinTime(1.0);
// Registered last because its saves replace the 200-character value that the benchmarks above
// fetch.
BENCHMARK(BM_RemoteSaveRecord)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    // The variable's presence alone selects level 8, whatever its value.
    OvLogManager::instance().getRoot()->setLevel(getenv("OV_BENCH_DEBUG") ? 8 : 3);
    benchmark::Initialize(&argc, argv);
    Service service;
    if (!service.start()) {
        fprintf(stderr, "ovserver did not serve: %s\n", service.server.output().c_str());
        // Returning runs the Service destructor, which also closes a start that got only part of
        // the way.
        return 1;
    }
    s_service = &service;
    benchmark::RunSpecifiedBenchmarks();
    s_service = nullptr;
    benchmark::Shutdown();
    return 0;
}
