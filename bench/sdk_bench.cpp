// The client API's callback road: one million callbacks queued by four core
// threads and run on the owner's thread, which sleeps in poll on the
// on-demand policy's wake-up descriptor and drains the policy when woken,
// against a plain mutex-and-condition queue drained by the same owner; and
// the delay from queuing one callback to its run on an owner asleep in poll
// (or in the condition wait), median and 99th percentile.
//
// Status events: 10,000 status events of 20 transfers each read by the
// program's listener through the client, against a core status listener
// reading the same events on the same policy (below).
//
// The installer check: the whole check of a 100 MiB installer as the update
// handler makes it (the downloaded file copied into a sealed memory file
// and digested in the same pass, then the detached signature checked
// against the pinned signer) beside reading the same file with SHA-256, the digest the signature
// covers. The goal is at least 0.7 times the baseline's rate. The file lies
// in the system's temporary folder and is read from the page cache by both.
//
// File requests: a 100 MiB version fetched from ovserver by a fresh program
// (ovembed) through the file module's requestFile, beside a fresh
// ovtestclient fetching it through OvFileCacheManager::getFileReference
// ("ref", then "waitref", which also digests the file: the baseline pays
// that read); goal at least 0.9 times the baseline's rate. And 1,000 requests
// of cached 4 KiB versions (fetched once, untimed) beside 1,000 references
// taken directly from the same cache state; goal at least 0.7 times. Both
// sides drive a child process over its command pipe, one command per
// version, so the pipe's cost is on both sides.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OvClientImpl.h"
#include "OvCountdown.h"
#include "OvFileTransferStatus.h"
#include "OvManualNotificationPolicy.h"
#include "OvOnDemandNotificationPolicy.h"
#include "OvPath.h"
#include "OvPlatformEventManager.h"
#include "OvSdkStatusEvent.h"
#include "OvSdkStatusListener.h"
#include "OvSignTrust.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvStatusEvent.h"
#include "OvStatusListener.h"
#include "OvTestClient.h"
#include "OvTestCodeSigner.h"
#include "OvTestEmbed.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvTestServer.h"
#include "OvThreadTaskManager.h"

namespace {

constexpr int kProducers = 4;
constexpr int kCallbacks = 1000000;
constexpr int kEach = kCallbacks / kProducers;

using Clock = std::chrono::steady_clock;

class CountTask : public OvTask {
public:
    CountTask(OvTaskManager* m, int* ran) : OvTask(0, m), m_ran(ran) {}
    // Runs on the owner only, one callback at a time: no atomic needed.
    void execute() override { ++*m_ran; }

private:
    int* m_ran;
};

void waitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) != 1) {
    }
}

// The owner's side: an on-demand policy made on the benchmark's thread, with
// the shared pool running as in a client.
struct OnDemandOwner {
    OnDemandOwner()
    {
        OvThreadTaskManager::instance()->start();
        policy.reset(OVIMPL::OvOnDemandNotificationPolicy::create(0, &fd, 0));
    }
    ~OnDemandOwner()
    {
        policy.reset();
        OvThreadTaskManager::instance()->stop();
    }

    int fd = -1;
    std::unique_ptr<OVIMPL::OvOnDemandNotificationPolicy> policy;
};

void BM_OnDemandPolicyFourProducers(benchmark::State& state)
{
    OnDemandOwner owner;
    OVIMPL::OvOnDemandNotificationPolicy* policy = owner.policy.get();
    const int fd = owner.fd;
    OvTaskManager* manager = policy->getTaskManager();
    for (auto _ : state) {
        std::vector<std::unique_ptr<OvTaskGroup>> groups;
        for (int t = 0; t < kProducers; ++t) {
            groups.push_back(std::make_unique<OvTaskGroup>(manager, true, false));
            groups.back()->start();
        }
        int ran = 0;
        std::vector<std::thread> producers;
        for (int t = 0; t < kProducers; ++t)
            producers.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    groups[t]->addTask(new CountTask(manager, &ran));
            });
        while (ran < kCallbacks) {
            waitReadable(fd);
            policy->processNotifications();
        }
        for (auto& p : producers)
            p.join();
    }
    state.SetItemsProcessed(state.iterations() * kCallbacks);
}

// The baseline: heap-allocated callables in a deque under one mutex; the
// owner waits on a condition that a producer signals when the queue was
// empty, and takes the whole queue at once.
struct BaselineQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>*> queue;

    void post(std::function<void()>* f)
    {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> g(lock);
            wasEmpty = queue.empty();
            queue.push_back(f);
        }
        if (wasEmpty)
            wake.notify_one();
    }
    void drain()
    {
        std::deque<std::function<void()>*> batch;
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait(g, [&] { return !queue.empty(); });
            batch.swap(queue);
        }
        for (auto* f : batch) {
            (*f)();
            delete f;
        }
    }
};

void BM_BaselineMutexConditionQueue(benchmark::State& state)
{
    BaselineQueue q;
    for (auto _ : state) {
        int ran = 0;
        std::vector<std::thread> producers;
        for (int t = 0; t < kProducers; ++t)
            producers.emplace_back([&] {
                for (int i = 0; i < kEach; ++i)
                    q.post(new std::function<void()>([&ran] { ++ran; }));
            });
        while (ran < kCallbacks)
            q.drain();
        for (auto& p : producers)
            p.join();
    }
    state.SetItemsProcessed(state.iterations() * kCallbacks);
}

class StampTask : public OvTask {
public:
    StampTask(OvTaskManager* m, Clock::time_point* ran) : OvTask(0, m), m_ran(ran) {}
    void execute() override { *m_ran = Clock::now(); }

private:
    Clock::time_point* m_ran;
};

void reportLatency(benchmark::State& state, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

// One callback at a time from a core thread while the owner sleeps: the
// producer gives the owner 200 us to get into poll before it stamps and
// queues.
void BM_OnDemandWakeupLatency(benchmark::State& state)
{
    OnDemandOwner owner;
    OVIMPL::OvOnDemandNotificationPolicy* policy = owner.policy.get();
    const int fd = owner.fd;
    OvTaskManager* manager = policy->getTaskManager();
    OvTaskGroup group(manager, true, false);
    group.start();
    std::vector<double> micros;
    for (auto _ : state) {
        Clock::time_point queued;
        Clock::time_point ran;
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            queued = Clock::now();
            group.addTask(new StampTask(manager, &ran));
        });
        waitReadable(fd);
        policy->processNotifications();
        producer.join();
        micros.push_back(std::chrono::duration<double, std::micro>(ran - queued).count());
    }
    group.stop();
    reportLatency(state, micros);
}

void BM_BaselineWakeupLatency(benchmark::State& state)
{
    BaselineQueue q;
    std::vector<double> micros;
    for (auto _ : state) {
        Clock::time_point queued;
        Clock::time_point ran;
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            queued = Clock::now();
            q.post(new std::function<void()>([&ran] { ran = Clock::now(); }));
        });
        q.drain();
        producer.join();
        micros.push_back(std::chrono::duration<double, std::micro>(ran - queued).count());
    }
    reportLatency(state, micros);
}

} // namespace

BENCHMARK(BM_OnDemandPolicyFourProducers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineMutexConditionQueue)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnDemandWakeupLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BaselineWakeupLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Status events: 10,000 "sync_status" events of 20 transfers each (10
// uploads, 10 downloads) published as the sync status manager publishes
// them, and read whole on the notification thread, which drains a manual
// policy. Through the client the program's listener reads every field
// through the API's view and walks both transfer lists with new iterators
// and statuses; the baseline is a core status listener on the same policy
// reading the same fields straight from the event.
namespace {

constexpr int kStatusEvents = 10000;
constexpr int kTransfersEach = 10;

::OvStatusEvent* newBenchStatusEvent(int n)
{
    auto* event = new ::OvStatusEvent(n % 2 == 0, true, L"/home/user/Documents", L"", 1000 + n, 2000 + n, 10,
                                      int64_t(n) << 20);
    for (int i = 0; i < kTransfersEach; ++i) {
        event->getUploads().emplace_back(OvPath(L"/orvantide.com/1/up" + std::to_wstring(i)), L"k1",
                                         L"upload " + std::to_wstring(i) + L".jpg", i * 1000, 1 << 20);
        event->getDownloads().emplace_back(OvPath(L"/orvantide.com/1/down" + std::to_wstring(i)), L"k2",
                                           L"download " + std::to_wstring(i) + L".jpg", i * 2000, 1 << 21);
    }
    return event;
}

// The drain thread's side for both: a manual policy whose helper wakes it.
struct StatusBenchOwner {
    OvTestOwnerThreadHelper* helper = new OvTestOwnerThreadHelper;
    OVIMPL::OvManualNotificationPolicy policy{helper};

    // Publishes the events and drains until the listener has read them all.
    bool run(const int& read)
    {
        for (int n = 0; n < kStatusEvents; ++n)
            OvPlatformEventManager::instance()->publish(newBenchStatusEvent(n));
        return helper->drainUntil(policy, [&] { return read >= kStatusEvents; });
    }
};

int64_t readApiTransfers(OV::OvFileTransferStatusIterator* iterator)
{
    std::unique_ptr<OV::OvFileTransferStatusIterator> owned(iterator);
    int64_t sum = 0;
    while (owned && owned->hasNext()) {
        std::unique_ptr<OV::OvFileTransferStatus> status(owned->next());
        sum += status->getOffset() + status->getTotalBytes() + status->getDsid()[0] + status->getDisplayName()[0];
    }
    return sum;
}

class ApiStatusBenchListener : public OV::OvStatusListener {
public:
    void statusChanged(const OV::OvStatusEvent* event) override
    {
        int64_t sum = event->isConnected() + event->isMetadataSyncActive() + event->hasDownloads() +
                      event->getUploadBandwidth() + event->getDownloadBandwidth() + event->getUploadCount() +
                      event->getUploadBytes() + event->isFileSystemBusy();
        std::unique_ptr<wchar_t[]> watch(event->getFsWatchStatus());
        std::unique_ptr<wchar_t[]> scan(event->getFsScanStatus());
        sum += watch[0] + scan[0];
        sum += readApiTransfers(event->getUploads()) + readApiTransfers(event->getDownloads());
        benchmark::DoNotOptimize(sum);
        ++read;
    }
    int read = 0;
};

int64_t readCoreTransfers(const std::vector<::OvFileTransferStatus>& transfers)
{
    int64_t sum = 0;
    for (const ::OvFileTransferStatus& status : transfers)
        sum += status.getOffset() + status.getTotal() + status.getDsId().getPath().c_str()[0] + status.getDisp()[0];
    return sum;
}

class CoreStatusBenchListener : public ::OvStatusListener {
public:
    explicit CoreStatusBenchListener(OvTaskManager* manager) : ::OvStatusListener(manager) { attach(); }
    ~CoreStatusBenchListener() override { detach(); }
    void statusChanged(::OvStatusEvent* event) override
    {
        int64_t sum = event->isConnected() + event->isMdSyncActive() + !event->getDownloads().empty() +
                      event->getUploadBw() + event->getDownloadBw() + event->getUploadCount() +
                      event->getUploadBytes() + !(event->getFsWatch().empty() && event->getFsScan().empty());
        sum += event->getFsWatch().c_str()[0] + event->getFsScan().c_str()[0];
        sum += readCoreTransfers(event->getUploads()) + readCoreTransfers(event->getDownloads());
        benchmark::DoNotOptimize(sum);
        ++read;
    }
    int read = 0;
};

void runStatusBench(benchmark::State& state, StatusBenchOwner& owner, int& read)
{
    for (auto _ : state) {
        read = 0;
        if (!owner.run(read)) {
            state.SkipWithError("the events did not all arrive");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kStatusEvents);
}

void BM_StatusEventsThroughTheClient(benchmark::State& state)
{
    StatusBenchOwner owner;
    OVIMPL::OvClientImpl client(&owner.policy);
    ApiStatusBenchListener listener;
    client.setStatusListener(&listener);
    runStatusBench(state, owner, listener.read);
}

void BM_StatusEventsCoreListener(benchmark::State& state)
{
    StatusBenchOwner owner;
    CoreStatusBenchListener listener(owner.policy.getTaskManager());
    runStatusBench(state, owner, listener.read);
}

} // namespace

BENCHMARK(BM_StatusEventsThroughTheClient)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusEventsCoreListener)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

constexpr int64_t kInstallerBenchBytes = int64_t(100) << 20;

// The signed installer, made once per run and removed at its end.
struct InstallerBenchFile {
    std::string dir;
    std::string path;
    std::string signature;
    std::string pinned;

    InstallerBenchFile()
    {
        std::string pattern = "/tmp/ov-sdk-bench-XXXXXX";
        dir = ::mkdtemp(&pattern[0]) ? pattern : std::string();
        path = dir + "/setup.bin";
        std::vector<unsigned char> block(1 << 20);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (int64_t done = 0; fd >= 0 && done < kInstallerBenchBytes; done += int64_t(block.size())) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<unsigned char>((done >> 20) * 131 + i * 7);
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        }
        if (fd >= 0)
            ::close(fd);
        const OvTestCodeSigner signer;
        signature = signer.signFile(path);
        pinned = signer.certificatePem();
    }
    ~InstallerBenchFile()
    {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
};

const InstallerBenchFile& installerBenchFile()
{
    static const InstallerBenchFile file;
    return file;
}

void BM_InstallerReadSha256(benchmark::State& state)
{
    const InstallerBenchFile& file = installerBenchFile();
    std::vector<unsigned char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, digest, &len);
        EVP_MD_CTX_free(ctx);
        ::close(fd);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kInstallerBenchBytes);
}
BENCHMARK(BM_InstallerReadSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallerWholeCheck(benchmark::State& state)
{
    const InstallerBenchFile& file = installerBenchFile();
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        int sealed = -1;
        const bool ok = OvSignTrust::verifySealedCopy(fd, file.signature, file.pinned, L"Orvantide, Inc.", sealed);
        ::close(fd);
        ::close(sealed);
        if (!ok) {
            state.SkipWithError("the installer did not verify");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kInstallerBenchBytes);
}
BENCHMARK(BM_InstallerWholeCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- file requests through the file module against direct file references

constexpr int64_t kLargeVersionBytes = 100LL << 20;
constexpr int kSmallVersions = 1000;
constexpr int64_t kSmallVersionBytes = 4096;

std::string answerKey(const std::vector<std::string>& answer)
{
    const std::string& last = answer.back();
    return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
}

// The server and the computer that uploaded the versions, made once: "big"
// (100 MiB) and "s0" .. "s999" (4 KiB each).
struct FileWorld {
    FileWorld()
    {
        if (!server.start() || !uploader.start())
            return;
        const std::string path = uploader.command("path").back();
        if (path.compare(0, 3, "ok ") != 0)
            return;
        userPath = path.substr(3);
        const std::string big = dir.file("big");
        {
            std::ofstream out(big, std::ios::binary);
            const std::string chunk(1 << 20, 'b');
            for (int64_t written = 0; written < kLargeVersionBytes; written += chunk.size())
                out << chunk;
        }
        bigKey = answerKey(uploader.command("pushfile big " + big + " 600", 700));
        const std::string small(kSmallVersionBytes, 's');
        for (int i = 0; i < kSmallVersions; ++i) {
            const std::string file = dir.file("s" + std::to_string(i));
            std::ofstream(file, std::ios::binary) << small;
            const std::string key = answerKey(uploader.command("addfile s" + std::to_string(i) + " " + file));
            if (key.empty())
                return;
            smallKeys.push_back(key);
        }
        ready = !bigKey.empty() && uploader.ok("waituploads " + std::to_string(kSmallVersions + 1) + " 600", 700);
    }

    OvTempDir dir;
    OvTestServer server{OvTestServer::clientService()};
    OvTestClient uploader{server};
    std::string userPath;
    std::string bigKey;
    std::vector<std::string> smallKeys;
    bool ready = false;
};

FileWorld& fileWorld()
{
    static FileWorld world;
    return world;
}

using FileVersions = std::vector<std::pair<std::string, std::string>>;

// One side of a comparison: a fresh fetching process that asks for every
// version of a list, then waits for every answer.
class FetchSide {
public:
    virtual ~FetchSide() = default;
    virtual bool fetchAll(const FileVersions& all) = 0;
    // Between the untimed first fetch and the timed one.
    virtual void settle(const FileVersions&) {}
    virtual void finish() = 0;
};

// The program (ovembed) through the file module's requestFile.
class EmbedSide : public FetchSide {
public:
    explicit EmbedSide(FileWorld& world) : m_world(world), m_embed(world.server.host(), world.server.port()) {}

    bool start()
    {
        return m_embed.start() &&
               m_embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword) &&
               m_embed.ok("connect") && m_embed.ok("wait session created 60", 70) && m_embed.ok("filesview");
    }
    bool fetchAll(const FileVersions& all) override
    {
        for (const auto& version : all) {
            std::string got;
            // The group, and then its version's presence on the server,
            // reach the program's volume on their own time.
            for (int i = 0; i < 600; ++i) {
                got = m_embed.command("fetch " + path(version) + " - replace").back();
                if (got.compare(0, 8, "error no") != 0 && got != "ok 0 status=1")
                    break;
                m_embed.command("wait nothing-comes 0.1");
            }
            if (got != "ok 1")
                return false;
        }
        // Answers of cached versions arrive in any order: each wait prints
        // the lines up to the next answer, which are counted, not matched.
        size_t answered = 0;
        while (answered < all.size()) {
            const std::vector<std::string> lines = m_embed.command("wait fetched 600", 700);
            if (lines.back() != "ok")
                return false;
            for (const std::string& line : lines)
                answered += line.compare(0, 8, "fetched ") == 0 ? 1 : 0;
        }
        return true;
    }
    void finish() override { m_embed.quit(); }

private:
    std::string path(const std::pair<std::string, std::string>& version) const
    {
        return m_world.userPath + "/" + version.first + " " + version.second;
    }

    FileWorld& m_world;
    OvTestEmbed m_embed;
};

// A client of the same account through OvFileCacheManager::getFileReference.
class ReferenceSide : public FetchSide {
public:
    ReferenceSide(FileWorld& world, const char* cache) : m_client(world.server), m_cache(cache) {}

    bool start()
    {
        return m_client.start() && m_client.ok("waitgroups " + std::to_string(kSmallVersions + 1) + " 600", 700);
    }
    bool fetchAll(const FileVersions& all) override
    {
        for (const auto& version : all)
            if (!m_client.ok("ref " + version.first + " " + version.second + " 3 " + m_cache))
                return false;
        for (const auto& version : all)
            if (!m_client.ok("waitref " + version.first + " " + version.second + " 600", 700))
                return false;
        return true;
    }
    // A reference is held until released; the adapters release theirs.
    void settle(const FileVersions& all) override
    {
        for (const auto& version : all)
            m_client.ok("releaseref " + version.first + " " + version.second);
    }
    void finish() override { m_client.quit(); }

private:
    OvTestClient m_client;
    const std::string m_cache;
};

// One fresh side per iteration fetching all (after an untimed first fetch
// when cached), timed.
template <class Side, class... Args>
void runFileFetch(benchmark::State& state, bool cached, bool small, Args... args)
{
    FileWorld& world = fileWorld();
    if (!world.ready) {
        state.SkipWithError("the versions were not uploaded");
        return;
    }
    FileVersions all;
    if (small) {
        for (int i = 0; i < kSmallVersions; ++i)
            all.emplace_back("s" + std::to_string(i), world.smallKeys[i]);
    } else {
        all.emplace_back("big", world.bigKey);
    }
    const int64_t bytes = small ? kSmallVersions * kSmallVersionBytes : kLargeVersionBytes;
    for (auto _ : state) {
        Side side(world, args...);
        if (!side.start()) {
            state.SkipWithError("the fetching process did not start");
            return;
        }
        if (cached) {
            if (!side.fetchAll(all)) {
                state.SkipWithError("the versions did not arrive");
                return;
            }
            side.settle(all);
        }
        const Clock::time_point start = Clock::now();
        if (!side.fetchAll(all)) {
            state.SkipWithError("a version was not answered");
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["versions_per_s"] = all.size() / seconds;
        state.counters["MiB_per_s"] = bytes / seconds / (1 << 20);
        side.settle(all);
        side.finish();
    }
}

void BM_LargeVersionThroughRequestFile(benchmark::State& state) { runFileFetch<EmbedSide>(state, false, false); }
BENCHMARK(BM_LargeVersionThroughRequestFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargeVersionThroughFileReference(benchmark::State& state)
{
    runFileFetch<ReferenceSide>(state, false, false, "large_file");
}
BENCHMARK(BM_LargeVersionThroughFileReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CachedSmallVersionsThroughRequestFile(benchmark::State& state) { runFileFetch<EmbedSide>(state, true, true); }
BENCHMARK(BM_CachedSmallVersionsThroughRequestFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CachedSmallVersionsThroughFileReference(benchmark::State& state)
{
    runFileFetch<ReferenceSide>(state, true, true, "small_file");
}
BENCHMARK(BM_CachedSmallVersionsThroughFileReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
