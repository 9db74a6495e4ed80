// The connection layer's speed. (1) Frames: encoding and parsing a heartbeat
// and a message with a 4 KiB body through the connection's segmented buffers,
// against memcpy of the same bytes, with the allocations each message costs.
// (2) Payloads: a file streamed from one connection end to the other over
// loopback, plain against a raw blocking socket pair moving the same bytes
// (read from the same file in the same 32 KiB steps), and SSL against a raw
// OpenSSL SSL_write/SSL_read loop with the same cipher. (3) Downloads: a
// version of the payload's size fetched from a real ovserver on loopback
// through a client file channel into this process's storage, without and
// with the Merkle hash check that comes before the version is marked held,
// and the Merkle hash of the same file alone. The payload size is
// OV_BENCH_PAYLOAD_MB (default 64; the reported figures use 1024 or 256);
// the connection ends run on OV_BENCH_REACTOR_THREADS reactor threads
// (default 2, one for each end's callbacks).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvConnection.h"
#include "OvConnectionT.h"
#include "OvEmptyMessage.h"
#include "OvLogManager.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvRecord.h"
#include "OvTestCertificate.h"
#include "OvTestFileStorage.h"
#include "OvTestLoopback.h"
#include "OvTestProtoChannel.h"
#include "OvDatastoreSession.h"
#include "OvDownloadListener.h"
#include "OvFileChannel.h"
#include "OvFileChannelTestServer.h"
#include "OvLocalStorageProvider.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvTestServerClient.h"
#include "OvVolumeManager.h"
#include <ace/OS_NS_sys_time.h>

// --- allocation counting -----------------------------------------------------
// Every allocation of the process goes through malloc, calloc or realloc
// (operator new included); counted only while a benchmark asks.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
std::atomic<bool> s_counting{false};
std::atomic<uint64_t> s_allocations{0};
inline void countOne()
{
    if (s_counting.load(std::memory_order_relaxed))
        s_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace
extern "C" void* malloc(size_t n)
{
    countOne();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    countOne();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    countOne();
    return __libc_realloc(p, n);
}

namespace {

constexpr uint32_t kSegment = OvConnection::kSegmentSize;
constexpr int kBatch = 256;

struct QuietLogs {
    QuietLogs() { OvLogManager::instance().getRoot()->setLevel(0); }
} s_quiet;

std::unique_ptr<OvMessage> makeFrame(bool big)
{
    OvMessageChannel channel;
    channel.setChannelID(big ? 5 : 0);
    if (!big)
        return channel.makeStatusMessage(L"ov.heartbeat", 0, 7, 0, OvString());
    OvRecord body;
    body.setStringField("data", std::string(4096, 'x'));
    class RecordBody : public OvObject {
    public:
        explicit RecordBody(const OvRecord& r) : m_r(r) {}
        void exchange(OvExchangeContext& c) override
        {
            OvObject::exchange(c);
            std::string data;
            m_r.getStringField("data", data);
            c.record->setStringField("data", data);
        }
        const OvRecord& m_r;
    };
    return channel.makeMessage(RecordBody(body), L"ov.test", 0, 7);
}

std::vector<uint8_t> frameBytes(OvMessage& m)
{
    OvBuf buf(false, kSegment);
    OvBufCursor w(buf), r(buf);
    m.write(w);
    std::vector<uint8_t> out(static_cast<size_t>(r.getAvailable()));
    r.readExact(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

void report(benchmark::State& state, size_t bytesPerMessage, uint64_t allocations)
{
    const double messages = static_cast<double>(state.iterations()) * kBatch;
    state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["allocs/msg"] = static_cast<double>(allocations) / messages;
    state.SetBytesProcessed(static_cast<int64_t>(messages * bytesPerMessage));
}

// Writes a batch of messages into a connection-style output buffer and
// drains it, as the output path does.
void BM_FrameEncode(benchmark::State& state)
{
    auto message = makeFrame(state.range(0) != 0);
    const size_t size = frameBytes(*message).size();
    OvBuf buf(false, kSegment);
    OvBufCursor writer(buf), reader(buf);
    uint8_t sink[kSegment];
    s_allocations = 0;
    s_counting = true;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            message->write(writer);
            while (reader.getAvailable() >= kSegment)
                reader.readExact(sink, kSegment);
        }
    }
    s_counting = false;
    benchmark::DoNotOptimize(sink);
    report(state, size, s_allocations);
}

// Parses a batch of messages out of a connection-style input buffer.
void BM_FrameParse(benchmark::State& state)
{
    auto sent = makeFrame(state.range(0) != 0);
    const std::vector<uint8_t> bytes = frameBytes(*sent);
    OvBuf buf(false, kSegment);
    OvBufCursor writer(buf), reader(buf);
    OvMessage message;
    s_allocations = 0;
    s_counting = true;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            writer.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        for (int i = 0; i < kBatch; ++i) {
            message.read(reader);
            if (!message.isComplete())
                state.SkipWithError("incomplete");
            message.reset();
        }
    }
    s_counting = false;
    report(state, bytes.size(), s_allocations);
}

// The floor: copying the same bytes.
void BM_FrameMemcpy(benchmark::State& state)
{
    auto sent = makeFrame(state.range(0) != 0);
    const std::vector<uint8_t> bytes = frameBytes(*sent);
    std::vector<uint8_t> target(bytes.size() * kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            std::memcpy(target.data() + i * bytes.size(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    report(state, bytes.size(), 0);
}

BENCHMARK(BM_FrameEncode)->Arg(0)->Arg(1)->ArgName("body4k");
BENCHMARK(BM_FrameParse)->Arg(0)->Arg(1)->ArgName("body4k");
BENCHMARK(BM_FrameMemcpy)->Arg(0)->Arg(1)->ArgName("body4k");

// --- payloads ------------------------------------------------------------------

uint64_t payloadBytes()
{
    const char* mb = std::getenv("OV_BENCH_PAYLOAD_MB");
    return (mb ? std::strtoull(mb, nullptr, 10) : 64) * 1024 * 1024;
}

// One payload file for the whole run, in the page cache after it is written.
const std::string& payloadFile()
{
    static const std::string path = [] {
        std::string p = "/tmp/ov_net_bench_payload_XXXXXX";
        const int fd = mkstemp(p.data());
        // The bytes of the version the download benchmarks seed on the
        // server, so that every payload benchmark moves the same bytes.
        constexpr int64_t kBlock = 1 << 20;
        for (int64_t offset = 0; offset < static_cast<int64_t>(payloadBytes()); offset += kBlock) {
            std::string block(static_cast<size_t>(std::min<int64_t>(kBlock, payloadBytes() - offset)), '\0');
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = ovFilePatternByte(offset + static_cast<int64_t>(i));
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        }
        close(fd);
        // Removed at exit by a copy of its name: the string itself is
        // destroyed before the handler runs.
        static char name[sizeof "/tmp/ov_net_bench_payload_XXXXXX"];
        std::strncpy(name, p.c_str(), sizeof name - 1);
        std::atexit([] { unlink(name); });
        return p;
    }();
    return path;
}

void reportPayload(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payloadBytes()));
}

// Takes each chunk of a payload (leaving the bytes for the connection to skip)
// and wakes the benchmark only when the whole payload is there.
class SinkChannel : public OvMessageChannel {
public:
    SinkChannel()
    {
        setChannelID(5);
        setState(CHANSTATE_OPEN);
    }
    void expect(uint64_t total)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_expected = total;
    }
    bool wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_done.wait_for(guard, std::chrono::seconds(600), [&] { return m_received >= m_expected; });
    }
    void handleFileChunk(OvMessage&, OvConnection&, OvBufCursor&, uint64_t, uint64_t length) override
    {
        const uint64_t received = m_received.fetch_add(length) + length;
        if (received >= m_expected.load()) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done.notify_all();
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_expected{0};
};

// Two connection ends: the client sends the file as one payload to the
// server's sink channel.
void BM_PayloadConnection(benchmark::State& state)
{
    const bool ssl = state.range(0) != 0;
    OvTestFileStorage storage;
    storage.add(L"payload", payloadFile());
    const char* threads = std::getenv("OV_BENCH_REACTOR_THREADS");
    OvTestLoopback loop(ssl, threads ? std::atoi(threads) : 2);
    auto [client, server] = loop.connectPair();
    if (!client || !server) {
        state.SkipWithError("no connection");
        return;
    }
    SinkChannel receiver;
    server->addChannel(&receiver);
    OvTestChannel sender(5);
    uint64_t expected = 0;
    for (auto _ : state) {
        expected += payloadBytes();
        receiver.expect(expected);
        client->queueMessage(sender.makeFileMessage(OvEmptyMessage(), L"payload", 0, payloadBytes(), 1), true);
        if (!receiver.wait())
            state.SkipWithError("payload did not arrive");
    }
    if (ssl) {
        auto* end = dynamic_cast<OvConnectionT<ACE_SSL_SOCK_Stream>*>(client.get());
        state.SetLabel(SSL_get_cipher_name(end->peer().ssl()));
    }
    server->removeChannel(&receiver);
    reportPayload(state);
}

struct RawPair {
    int sender = -1;
    int receiver = -1;
    RawPair()
    {
        ACE_SOCK_Acceptor acceptor(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), 1);
        ACE_INET_Addr bound;
        acceptor.get_local_addr(bound);
        ACE_SOCK_Stream a, b;
        ACE_SOCK_Connector().connect(a, ACE_INET_Addr(bound.get_port_number(), "127.0.0.1"));
        acceptor.accept(b);
        acceptor.close();
        // The sending side as a connection sets it up.
        int size = 65536, one = 1;
        setsockopt(a.get_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(a.get_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(a.get_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(b.get_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sender = a.get_handle();
        receiver = b.get_handle();
    }
    ~RawPair()
    {
        close(sender);
        close(receiver);
    }
};

// Reads the file in 32 KiB steps and hands each to send, on its own thread.
template <class Send>
void sendFile(Send send)
{
    const int fd = open(payloadFile().c_str(), O_RDONLY);
    std::vector<char> chunk(OvConnection::kFileChunkSize);
    uint64_t offset = 0;
    while (offset < payloadBytes()) {
        const ssize_t n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        if (n <= 0 || !send(chunk.data(), static_cast<size_t>(n)))
            break;
        offset += static_cast<uint64_t>(n);
    }
    close(fd);
}

void BM_PayloadRawSocket(benchmark::State& state)
{
    // Written before the timing, as the connection benchmark's storage does.
    payloadFile();
    RawPair pair;
    std::vector<char> in(OvConnection::kReadSize);
    for (auto _ : state) {
        std::thread sender([&] {
            sendFile([&](const char* p, size_t n) {
                while (n > 0) {
                    const ssize_t sent = send(pair.sender, p, n, MSG_NOSIGNAL);
                    if (sent <= 0)
                        return false;
                    p += sent;
                    n -= static_cast<size_t>(sent);
                }
                return true;
            });
        });
        for (uint64_t got = 0; got < payloadBytes();) {
            const ssize_t n = recv(pair.receiver, in.data(), in.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<uint64_t>(n);
        }
        sender.join();
    }
    reportPayload(state);
}

// Raw OpenSSL over a blocking socket pair, with the cipher suite the
// connection ends negotiate (TLS 1.3, AES-256-GCM).
void BM_PayloadRawOpenSsl(benchmark::State& state)
{
    const OvTestCertificate& cert = OvTestCertificate::instance();
    SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_use_certificate_file(serverCtx, cert.certificateFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(serverCtx, cert.privateKeyFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_ciphersuites(serverCtx, "TLS_AES_256_GCM_SHA384");
    SSL_CTX_set_ciphersuites(clientCtx, "TLS_AES_256_GCM_SHA384");
    payloadFile();
    RawPair pair;
    SSL* server = SSL_new(serverCtx);
    SSL* client = SSL_new(clientCtx);
    SSL_set_fd(server, pair.receiver);
    SSL_set_fd(client, pair.sender);
    std::thread handshake([&] { SSL_accept(server); });
    SSL_connect(client);
    handshake.join();
    state.SetLabel(SSL_get_cipher_name(client));
    std::vector<char> in(OvConnection::kReadSize);
    for (auto _ : state) {
        std::thread sender([&] {
            sendFile([&](const char* p, size_t n) { return SSL_write(client, p, static_cast<int>(n)) > 0; });
        });
        for (uint64_t got = 0; got < payloadBytes();) {
            const int n = SSL_read(server, in.data(), static_cast<int>(in.size()));
            if (n <= 0)
                break;
            got += static_cast<uint64_t>(n);
        }
        sender.join();
    }
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(clientCtx);
    SSL_CTX_free(serverCtx);
    reportPayload(state);
}


// --- downloads -----------------------------------------------------------------

// Counts the outcomes the file channel reports.
class DownloadOutcomes : public OvDownloadListener {
public:
    void notifyDownloadComplete(std::unique_ptr<OvFileGroup>, const OvString&) override { add(true); }
    void notifyDownloadFailed(std::unique_ptr<OvFileGroup>, const OvString&, bool) override { add(false); }
    void notifyDownloadFailed(const OvPath&, const OvString&) override { add(false); }
    void notifyDownloadVersionObsolete(std::unique_ptr<OvFileGroup>, const OvString&, const OvFileInfo&) override
    {
        add(false);
    }
    // Waits (generously) for the next outcome: whether it was a completion.
    bool next()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(600), [&] { return m_reported > m_taken; });
        if (m_reported == m_taken)
            return false;
        return m_completed[m_taken++];
    }

private:
    void add(bool complete)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_completed.push_back(complete);
        ++m_reported;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_completed;
    size_t m_reported = 0;
    size_t m_taken = 0;
};

// The server's copy of the payload-sized version, seeded once per run.
struct DownloadServer : OvFileChannelTestServer {
    DownloadServer()
    {
        seed({{L"/ov/40/a", {{L"!1_1", static_cast<int64_t>(payloadBytes()), static_cast<int64_t>(payloadBytes()),
                              true}}}});
        started = server().start();
    }
    bool started = false;
};

DownloadServer& downloadServer()
{
    static DownloadServer server;
    return server;
}

// The stored file the download benchmarks fetch: the bytes of the server's
// copy.
const std::string& downloadFile()
{
    static const std::string file = downloadServer().storedFile(L"/ov/40/a", L"!1_1");
    return file;
}

// A client's file channel (with progress) open on the server as the demo
// account while it exists; closed with the scope.
struct BenchFileChannel {
    explicit BenchFileChannel(const OvTestServer& server) : login(server.login())
    {
        channel.registerStatusListener(&status);
        opened = client.openChannel(server, login, channel) &&
                 status.opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
    }
    ~BenchFileChannel()
    {
        channel.removeStatusListener(&status);
        channel.close(nullptr, true);
    }

    OvTestServerClient client;
    OvTestServerClient::Login login;
    OvFileChannelOpened status;
    OvFileChannel channel{true};
    bool opened = false;
};

// The client side: storage in a temp folder, a memory volume at "/" holding
// the version's record, and a file channel open on the server. Each
// iteration asks for the version anew (no storage key: a new storage file)
// and deletes the file outside the timing.
void BM_FileDownload(benchmark::State& state)
{
    const bool hashed = state.range(0) != 0;
    DownloadServer& seeded = downloadServer();
    if (!seeded.started) {
        state.SkipWithError("ovserver did not start");
        return;
    }
    static const std::shared_ptr<OvFileHash> hash = ovFilePatternHash(static_cast<int64_t>(payloadBytes()));
    OvTempDir dir;
    OvStorageManager::resetInstance();
    OvStorageManager::instance().addProvider(OvLocalStorageProvider::forDirectory(OvPath(dir.wfile("store"))));
    OvVolumeManager* volumes = OvVolumeManager::instance();
    {
        OvTempDir volumeDir;
        auto volume = ovOpenTestVolume(OvTestDbKind::Memory, volumeDir, 7, false);
        OvLocalVolume* local = volume.get();
        volumes->dropVolumes();
        volumes->addVolume(std::move(volume), OvPath(L"/"));
        volumes->mountVolume(OvPath(L"/"), local);
    }
    DownloadOutcomes outcomes;
    OvDownloadListener::install(&outcomes);
    OvDatastoreSession session(static_cast<OvTaskManager*>(nullptr));
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"download bench");
    session.open(token);
    {
        BenchFileChannel link(seeded.server());
        OvFileChannel& channel = link.channel;
        if (!link.opened) {
            state.SkipWithError("no file channel");
        } else {
            for (auto _ : state) {
                auto group = std::make_unique<OvFileGroup>();
                group->setPath(OvPath(L"/ov/40/a"));
                OvFileInfo info;
                info.setCacheName(L"Cache None");
                info.setTotalSize(static_cast<int64_t>(payloadBytes()));
                info.setLocalSize(-1);
                if (hashed)
                    info.setFileHashEx(hash.get());
                group->getGlobalMap()[L"!1_1"] = info;
                session.saveObject(*group, 0);
                channel.initiateDownload(std::move(group), L"!1_1");
                const bool complete = outcomes.next();
                state.PauseTiming();
                std::unique_ptr<OvDatastoreObject> saved;
                session.getObject(saved, OvPath(L"/ov/40/a"));
                auto* savedGroup = dynamic_cast<OvFileGroup*>(saved.get());
                const OvFileInfo* version = savedGroup ? savedGroup->getFileInfo(L"!1_1") : nullptr;
                if (!complete || !version || !version->haveLocalCopy() ||
                    version->getLocalSize() != static_cast<int64_t>(payloadBytes()))
                    state.SkipWithError("the download did not complete");
                OvPath stored;
                if (version && !version->getStorageKey().empty() &&
                    OvStorageManager::storageKeyToPath(version->getStorageKey(), stored) == 0)
                    unlink(ovToOsString(stored.getPath()).c_str());
                state.ResumeTiming();
                if (!complete)
                    break;
            }
        }
    }
    session.close();
    OvDownloadListener::install(nullptr);
    volumes->dropVolumes();
    OvStorageManager::resetInstance();
    state.SetLabel(hashed ? "transfer + hash check" : "transfer");
    reportPayload(state);
}

// The Merkle hash of the downloaded file, read as the download's check
// reads it.
void BM_FileDownloadHash(benchmark::State& state)
{
    if (!downloadServer().started) {
        state.SkipWithError("ovserver did not start");
        return;
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
        const int fd = open(downloadFile().c_str(), O_RDONLY);
        for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
            hasher.add(buffer.data(), static_cast<size_t>(n));
        close(fd);
        benchmark::DoNotOptimize(hasher.finish());
    }
    reportPayload(state);
}

// --- uploads -------------------------------------------------------------------

constexpr int kUploadRounds = 2;

// The server's records of the versions the upload benchmarks push, one per
// round of each variant, with no bytes stored yet.
struct UploadServer : OvFileChannelTestServer {
    UploadServer() : OvFileChannelTestServer(unlimitedOptions())
    {
        std::vector<std::pair<OvString, std::vector<OvSeededVersion>>> groups;
        for (int i = 0; i < 2 * kUploadRounds; ++i)
            groups.push_back({L"/ov/40/u" + std::to_wstring(i),
                              {{L"!1_1", -1, static_cast<int64_t>(payloadBytes()), false}}});
        seed(groups);
        started = server().start();
    }
    bool started = false;
    int next = 0;

private:
    // The default quota is 1 GiB, which a payload of that size with the
    // server's bookkeeping exceeds.
    static OvTestServer::Options unlimitedOptions()
    {
        OvTestServer::Options options = OvFileChannelTestServer::options();
        for (OvTestServer::Account& account : options.accounts)
            account.fileQuota = -1;
        return options;
    }
};

UploadServer& uploadServer()
{
    static UploadServer server;
    return server;
}

// The Merkle hash of the payload file, read in 1 MiB blocks.
std::unique_ptr<OvFileHash> payloadFileHash()
{
    std::vector<uint8_t> buffer(1 << 20);
    OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    const int fd = open(payloadFile().c_str(), O_RDONLY);
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
        hasher.add(buffer.data(), static_cast<size_t>(n));
    close(fd);
    return std::make_unique<OvMerkleTreeFileHash>(hasher.finish());
}

// Removes what the server stored, outside the timing.
void removeServerCopies(UploadServer& server)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(server.server().dataDirectory() + "/files", error))
        std::filesystem::remove(entry.path(), error);
}

// A push of the payload file from a client file channel in this process to
// ovserver, from the "PushFile" to its reply: the server's lookups, the pull
// of every byte into its storage and, with hashed:1, its Merkle check of the
// stored bytes against the announced hash before it marks the version
// present (without a hash it records the bytes unchecked). The client's own
// hash of the file, which comes before the push, is BM_FileUploadHash.
void BM_FileUpload(benchmark::State& state)
{
    const bool hashed = state.range(0) != 0;
    UploadServer& seeded = uploadServer();
    if (!seeded.started) {
        state.SkipWithError("ovserver did not start");
        return;
    }
    static const std::shared_ptr<OvFileHash> hash = payloadFileHash();
    OvTempDir dir;
    OvStorageManager::resetInstance();
    OvStorageManager::instance().addProvider(OvLocalStorageProvider::forDirectory(OvPath(dir.wfile("store"))));
    OvString payloadKey;
    OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(payloadFile())), payloadKey);
    {
        BenchFileChannel link(seeded.server());
        OvFileChannel& channel = link.channel;
        if (!link.opened) {
            state.SkipWithError("no file channel");
        } else {
            for (auto _ : state) {
                const OvString group = L"/ov/40/u" + std::to_wstring(seeded.next++);
                OvTestLogCapture log(OvFileChannel::s_plog, 6);
                auto info = std::make_unique<OvFileInfo>();
                info->setStorageKey(payloadKey);
                info->setTotalSize(static_cast<int64_t>(payloadBytes()));
                info->setLocalSize(static_cast<int64_t>(payloadBytes()));
                info->setHaveLocalCopy(true);
                channel.initiateUpload(OvPath(group), L"!1_1", std::move(info), hashed ? hash->clone() : nullptr);
                const bool complete = log.waitForCount(L"completed upload of file " + group + L":!1_1", 1);
                state.PauseTiming();
                removeServerCopies(seeded);
                state.ResumeTiming();
                if (!complete) {
                    state.SkipWithError("the upload did not complete");
                    break;
                }
            }
        }
    }
    OvStorageManager::resetInstance();
    state.SetLabel(hashed ? "pull + server hash check" : "pull");
    reportPayload(state);
}

BENCHMARK(BM_PayloadRawSocket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PayloadConnection)->Arg(0)->ArgName("ssl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PayloadRawOpenSsl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PayloadConnection)->Arg(1)->ArgName("ssl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileDownload)->Arg(0)->Arg(1)->ArgName("hashed")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileDownloadHash)->Unit(benchmark::kMillisecond)->UseRealTime();
// The client's Merkle hash of the file it is about to push.
void BM_FileUploadHash(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(payloadFileHash());
    reportPayload(state);
}

BENCHMARK(BM_FileUploadHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileUpload)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("hashed")
    ->Iterations(kUploadRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
