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
#include "OvTestCodeSigner.h"
#include "OvTestOwnerThreadHelper.h"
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

} // namespace

BENCHMARK_MAIN();
