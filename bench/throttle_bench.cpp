// The upload throttle against a real shaped link. A veth pair joins this
// process's network to a network namespace made for the run; the host side
// sends through a token-bucket qdisc at 10 Mbit/s. A connection end streams
// one large payload to a plain socket in the namespace that counts what
// arrives. Baseline: the same connection with the throttle off (the link's
// own rate). Measured: utilization 60 with a 5 s burst and no reset; the
// achieved rate after the burst should lie within 10 % of 60 % of the link.
// Needs root (namespaces, tc); otherwise every case is skipped with a
// message. Runs OV_BENCH_THROTTLE_SECONDS (default 30) per case.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OvConnectionManager.h"
#include "OvConnectionT.h"
#include "OvEmptyMessage.h"
#include "OvEventLoop.h"
#include "OvLogManager.h"
#include "OvTempDir.h"
#include "OvTestFileStorage.h"
#include "OvTestProtoChannel.h"
#include "OvThreadTaskManager.h"

namespace {

// Measures how fast one connection can push a large file through a rate-limited virtual link. The
// benchmark thread builds the link, starts a receiver whose own thread moves into the namespace,
// then connects, queues one file message and sleeps for the length of the run. Meanwhile the
// receiver records a running byte total in ten slots a second, and the reported rates are
// differences between two of those slots. The link must exist before the receiver, and the
// receiver must be listening before the connect.
constexpr double kLinkBitsPerSecond = 10e6;
constexpr uint16_t kPort = 47311;
const char* const kHostAddress = "10.203.77.1";
const char* const kPeerAddress = "10.203.77.2";

// A value that is not a number becomes 0 in atoi and so ends up as 10. The floor of 10 keeps the
// measuring window open: it starts as late as 8.0 s and ends half a second before the run does, at
// 9.5 s.
int seconds()
{
    const char* text = std::getenv("OV_BENCH_THROTTLE_SECONDS");
    return text ? std::max(10, std::atoi(text)) : 30;
}

// True only when the command exits with status 0. Its output is discarded, so a missing tool or
// missing rights show up just as false.
bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The namespace, the veth pair and the shaping, removed again at the end.
class ShapedLink {
public:
    ShapedLink() : m_name("ovthrottle" + std::to_string(::getpid()))
    {
        // The process id keeps parallel runs apart. The remainder keeps the name short, as Linux
        // allows 15 characters for an interface: process 1234567 gives "ovth34567" and the peer
        // "ovth34567p".
        const std::string host = "ovth" + std::to_string(::getpid() % 100000);
        const std::string peer = host + "p";
        m_ok = run("ip netns add " + m_name);
        if (!m_ok)
            return;
        // The chain stops at the first command that fails. The peer gets its address only after it
        // has moved, because an interface loses its addresses when it changes namespace.
        m_ok = run("ip link add " + host + " type veth peer name " + peer) &&
               run("ip link set " + peer + " netns " + m_name) &&
               run("ip addr add " + std::string(kHostAddress) + "/24 dev " + host) &&
               run("ip link set " + host + " up") &&
               run("ip netns exec " + m_name + " ip addr add " + kPeerAddress + "/24 dev " + peer) &&
               run("ip netns exec " + m_name + " ip link set " + peer + " up") &&
               run("ip netns exec " + m_name + " ip link set lo up") &&
               run("tc qdisc add dev " + host + " root tbf rate 10mbit burst 32kbit latency 100ms");
        // Set even when a step of the chain failed, so that the destructor still removes what was
        // made by then.
        m_host = host;
    }
    ~ShapedLink()
    {
        // Deleting one end of a veth pair deletes the other end too. The name is empty when the
        // namespace could not be created, and then there is no link to remove.
        if (!m_host.empty())
            run("ip link del " + m_host);
        run("ip netns del " + m_name);
    }
    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    std::string m_host;
    bool m_ok = false;
};

// Counts the bytes arriving in the namespace, sampled every 100 ms.
class Receiver {
public:
    explicit Receiver(const std::string& netns)
    {
        // Started in the body rather than the initializer list: the thread uses the flags, the
        // lock and the samples, which are declared after m_thread and must be constructed first.
        m_thread = std::thread([this, netns] { serve(netns); });
        while (!m_listening.load() && !m_failed.load())
            std::this_thread::yield();
    }
    ~Receiver()
    {
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return !m_failed.load(); }
    // Bytes received by the given time since the first byte.
    uint64_t bytesAt(double secondsSinceStart) const
    {
        // Ten slots a second: 8.0 s reads slot 80. A time past the last slot gives the last total,
        // and no samples at all give 0.
        const size_t index = static_cast<size_t>(secondsSinceStart * 10);
        std::lock_guard<std::mutex> guard(m_lock);
        return m_samples.empty() ? 0 : m_samples[std::min(index, m_samples.size() - 1)];
    }

private:
    void serve(const std::string& netns)
    {
        // Only this thread enters the namespace.
        const int nsFd = ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY);
        // A socket belongs to the namespace its thread was in when it was created, so setns has to
        // come first. Any failure leaves -1, which the check below turns into m_failed.
        const int listener = nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) == 0 ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        inet_pton(AF_INET, kPeerAddress, &address.sin_addr);
        const int one = 1;
        if (listener >= 0)
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
            ::listen(listener, 1)) {
            m_failed = true;
            return;
        }
        m_listening = true;
        const int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        if (nsFd >= 0)
            ::close(nsFd);
        if (fd < 0) {
            m_failed = true;
            return;
        }
        // A receive gives up after 20 ms, so the loop keeps checking m_stop and keeps sampling
        // while the sender is silent.
        timeval wait = {0, 20000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::vector<char> buffer(256 * 1024);
        uint64_t total = 0;
        auto start = std::chrono::steady_clock::time_point();
        while (!m_stop.load()) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n == 0)
                break;
            if (n > 0) {
                // Time counts from the first byte, which keeps connection setup out of the rates.
                if (total == 0)
                    start = std::chrono::steady_clock::now();
                total += static_cast<uint64_t>(n);
            }
            if (total == 0)
                continue;
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const size_t index = static_cast<size_t>(std::chrono::duration<double>(elapsed).count() * 10);
            std::lock_guard<std::mutex> guard(m_lock);
            // Fills slots that passed without a sample: with 41 slots and index 45, slots 41 to 45
            // all get the current total. Later passes in the same slot overwrite it, so a slot
            // ends with the last total seen in its tenth of a second.
            while (m_samples.size() <= index)
                m_samples.push_back(total);
            m_samples[index] = total;
        }
        ::close(fd);
    }

    std::thread m_thread;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<uint64_t> m_samples;
};

std::string payloadFile(const OvTempDir& dir, uint64_t bytes)
{
    const std::string path = dir.file("payload");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7919);
    // Writes whole 1 MiB blocks, so a size that is not a multiple is rounded up.
    for (uint64_t written = 0; written < bytes; written += block.size())
        std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return path;
}

// utilization 0: throttle off (the link's own rate).
void BM_UploadThroughShapedLink(benchmark::State& state)
{
    const unsigned utilization = static_cast<unsigned>(state.range(0));
    ShapedLink link;
    if (!link.ok()) {
        state.SkipWithError("no traffic shaping here (needs root for network namespaces and tc)");
        return;
    }
    Receiver receiver(link.name());
    if (!receiver.ok()) {
        state.SkipWithError("no listener in the namespace");
        return;
    }
    // The payload size follows from this: 30 s gives 60 << 20 bytes, or 60 MiB, while 10 Mbit/s
    // carries about 37.5 MB in that time.
    const int duration = seconds();
    OvTempDir dir;
    OvTestFileStorage storage;
    // More than the link can carry in the run.
    storage.add(L"payload", payloadFile(dir, static_cast<uint64_t>(duration) * 2 << 20));

    OvConnectionManager& manager = OvConnectionManager::instance();
    // The manager is shared by all cases in the process, so the baseline switches the throttle off
    // explicitly.
    if (utilization) {
        manager.setUploadThrottle(utilization, 0, 5000);
        manager.setThrottleEnabled(true);
    } else {
        manager.setThrottleEnabled(false);
    }
    OvThreadTaskManager::instance()->start();
    OvEventLoop::instance()->setNumThreads(2);
    OvEventLoop::instance()->start();
    {
        using Connection = OvConnectionT<ACE_SOCK_Stream>;
        auto* connection = new Connection(std::make_unique<OvTestProtoChannel>());
        OvConnectionRef client(connection);
        connection->setPeer(ovWiden(kPeerAddress), kPort);
        ACE_Connector<Connection, ACE_SOCK_Connector> connector;
        if (connector.connect(connection, ACE_INET_Addr(kPort, kPeerAddress)) == -1) {
            state.SkipWithError("cannot connect through the link");
        } else {
            OvTestChannel sender(5);
            client->queueMessage(
                sender.makeFileMessage(OvEmptyMessage(), L"payload", 0, static_cast<uint64_t>(duration) * 2 << 20, 1),
                true);
            for (auto _ : state)
                std::this_thread::sleep_for(std::chrono::seconds(duration));
            const double burstEnd = utilization ? 8.0 : 2.0; // past the burst (and TCP's ramp)
            // Half a second of margin, because the receiver's clock starts a little after the
            // message is queued.
            const double end = duration - 0.5;
            // For 30 s at utilization 60 the window is 8.0 to 29.5 s. About 16.1 MB arriving in
            // those 21.5 s make 6000 kbit/s, a share of 60 %.
            const double rate = (receiver.bytesAt(end) - receiver.bytesAt(burstEnd)) * 8.0 / (end - burstEnd);
            state.counters["kbit_per_s"] = rate / 1000;
            state.counters["share_of_link_pct"] = rate / kLinkBitsPerSecond * 100;
            state.counters["first_5s_kbit_per_s"] = receiver.bytesAt(5.0) * 8.0 / 5.0 / 1000;
            client->close(0);
        }
        client.reset();
    }
    // Waits until the connection's channel is gone before the event loop and the task threads are
    // stopped, and after the reference above was dropped.
    OvTestProtoChannel::waitAllDestroyed(std::chrono::seconds(30));
    OvEventLoop::instance()->close();
    OvThreadTaskManager::instance()->stop();
}

} // namespace

// One iteration already lasts the whole run. Real time is reported because the benchmark thread
// mostly sleeps and uses hardly any CPU time.
BENCHMARK(BM_UploadThroughShapedLink)
    ->Arg(0)
    ->Arg(60)
    ->ArgName("utilization")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
