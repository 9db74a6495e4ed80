// The bandwidth meter on a pacer the test steps by hand: each step is one
// sample second, and the test waits for the handler's report of it.
#include "OvBandwidthMeter.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuditDump.h"
#include "OvAuthToken.h"
#include "OvBandwidthHandler.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvTempDir.h"
#include "OvTestPatience.h"
#include "OvThreadTaskManager.h"

namespace {

// One sample per step; a wait also ends when the meter stops.
class SteppedPacer : public OvBandwidthMeter::Pacer {
public:
    // Returning false lets the meter take a sample and true ends its loop. Steps are counted
    // rather than flagged, so one made before the thread gets here is not lost. A stop wins over
    // steps still pending.
    bool wait(OvCountdown&) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_steps > 0 || m_stopping; });
        if (m_stopping) {
            // Set under the lock before returning, so that a stop() which really joins the thread
            // is certain to find it true afterwards.
            m_threadEnded = true;
            return true;
        }
        --m_steps;
        return false;
    }
    void stopping() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_changed.notify_all();
    }
    void step()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_steps;
        m_changed.notify_all();
    }
    // Set by the sampling thread as it leaves its loop.
    bool threadEnded()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threadEnded;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_steps = 0;
    bool m_stopping = false;
    bool m_threadEnded = false;
};

struct Rates {
    uint32_t upload;
    uint32_t download;
    bool operator==(const Rates& o) const { return upload == o.upload && download == o.download; }
};

std::ostream& operator<<(std::ostream& out, const Rates& r) { return out << r.upload << "/" << r.download; }

// Keeps every report; shared with the test, which outlives the meter's copy.
struct Reports {
    // Guards the vector, which the sampling thread appends to while the test reads it.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Rates> rates;
};

class RecordingHandler : public OvBandwidthHandler {
public:
    explicit RecordingHandler(std::shared_ptr<Reports> reports) : m_reports(std::move(reports)) {}
    void handleBandwidth(uint32_t upload, uint32_t download) override
    {
        std::lock_guard<std::mutex> lock(m_reports->lock);
        m_reports->rates.push_back({upload, download});
        m_reports->changed.notify_all();
    }

private:
    std::shared_ptr<Reports> m_reports;
};

class BandwidthMeterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvThreadTaskManager::instance()->start();
        auto pacer = std::make_unique<SteppedPacer>();
        // The meter takes ownership of the pacer, so this raw pointer is the test's only way to
        // step it and is valid only as long as m_meter lives.
        m_pacer = pacer.get();
        m_meter = std::make_unique<OvBandwidthMeter>(std::move(pacer));
        m_meter->setHandler(std::make_unique<RecordingHandler>(m_reports));
    }
    void TearDown() override { m_meter.reset(); }

    void add(uint32_t bytes, bool incoming)
    {
        // The event is handed straight to the meter on the test's thread, so its bytes are already
        // counted when add() returns and fall into the next sample. The event may live on the
        // stack because nothing is queued.
        OvNetworkEvent event(OvAuthToken(), bytes, incoming);
        ASSERT_TRUE(m_meter->acceptsEvent(&event));
        m_meter->handleEvent(&event);
    }

    // One sample second; the rates it reported.
    Rates second()
    {
        // The lock is held from reading the size until the wait releases it. Stepping without it
        // could let the report arrive before the size is read, and the wait would then look for a
        // second report that never comes. Holding it across step() cannot deadlock, since the
        // pacer's methods take only their own lock.
        std::unique_lock<std::mutex> lock(m_reports->lock);
        const size_t before = m_reports->rates.size();
        m_pacer->step();
        if (!m_reports->changed.wait_for(lock, kTestPatience, [&] { return m_reports->rates.size() > before; })) {
            ADD_FAILURE() << "no report";
            // The largest values match no expected rate, so the caller's comparison fails too.
            return {~0u, ~0u};
        }
        return m_reports->rates.back();
    }

    std::string dump()
    {
        OvTempDir dir;
        {
            // The inner scope destroys the dump object before the file is read back.
            OvAuditDump audit;
            EXPECT_TRUE(audit.begin(dir.wfile("audit.xml")));
            m_meter->dumpStatus(audit);
        }
        return ovTestReadFile(dir.file("audit.xml"));
    }

    std::shared_ptr<Reports> m_reports = std::make_shared<Reports>();
    SteppedPacer* m_pacer = nullptr;
    std::unique_ptr<OvBandwidthMeter> m_meter;
};

TEST_F(BandwidthMeterTest, RatesAreKilobitsPerSecondAndIncomingBytesCountAsReceived)
{
    m_meter->start();
    EXPECT_EQ((Rates{0, 0}), second()) << "no traffic";
    // 16 times 65536 bytes is 1048576 bytes, or 8192 kilobits of 1024 bits. Averaged with the idle
    // first sample this gives 4096; the 2048 incoming bytes are 16 kilobits and give 8.
    for (int i = 0; i < 16; ++i)
        add(65536, false);
    add(2048, true);
    // 1 MiB out and 2 KiB in over two samples: the means halve them.
    EXPECT_EQ((Rates{4096, 8}), second());
}

TEST_F(BandwidthMeterTest, OnlyTheLastFiveSecondsCount)
{
    m_meter->start();
    Rates last{};
    for (uint32_t s = 1; s <= 7; ++s) {
        add(s * 1024, false);         // 8 s kilobits
        add(s * 2 * 1024, true);      // 16 s kilobits
        last = second();
    }
    // Seconds 3 to 7: 24..56 up, 48..112 down.
    EXPECT_EQ((Rates{40, 80}), last);
    const std::string xml = dump();
    // The dump lists samples newest first: second 7 sent 7 * 1024 bytes, which is 56 kilobits, and
    // second 3, the oldest one kept, sent 24.
    EXPECT_NE(std::string::npos, xml.find("upload=\"56; 48; 40; 32; 24\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("download=\"112; 96; 80; 64; 48\"")) << xml;
}

TEST_F(BandwidthMeterTest, ASecondOfOneMebibyteIsAnUploadSampleOf8192)
{
    m_meter->start();
    add(1u << 20, false);
    EXPECT_EQ((Rates{8192, 0}), second());
    // Wide arithmetic: 1 GiB in a second is not wrapped.
    add(1u << 30, false);
    // 2^30 bytes are 2^33 bits, more than 32 bits can hold, yet only 8388608 kilobits. The mean
    // with the first sample is 4198400.
    EXPECT_EQ((Rates{(8192 + 8388608) / 2, 0}), second());
}

TEST_F(BandwidthMeterTest, PublishedNetworkEventsReachTheMeterAndOthersDoNot)
{
    // A probe on the meter's own serial group hears each event after the
    // meter has.
    struct Probe : OvPlatformEventListener {
        // Attaches itself on construction and detaches on destruction, so it listens exactly for
        // the length of the test.
        explicit Probe(OvTaskGroup* group) : OvPlatformEventListener(group) { attach(); }
        ~Probe() override { detach(); }
        bool acceptsEvent(OvPlatformEvent*) override { return true; }
        void handleEvent(OvPlatformEvent*) override { heard.countDown(); }
        // One count for each of the four events published below. The probe accepts the login event
        // as well, so that one counts too.
        OvCountdown heard{4};
    } probe(m_meter->getGroup());
    OvLoginEvent login(OvAuthToken(), L"someone", 0);
    EXPECT_FALSE(m_meter->acceptsEvent(&login));
    OvPlatformEventManager& events = *OvPlatformEventManager::instance();
    events.publish(new OvNetworkEvent(OvAuthToken(), 1u << 20, false));
    events.publish(new OvLoginEvent(OvAuthToken(), L"someone", 0));
    events.publish(new OvNetworkEvent(OvAuthToken(), 1024, true));
    events.publish(new OvNetworkEvent(OvAuthToken(), 1024, true));
    // Once the probe has heard all four events the meter has handled its three, so sampling may
    // start. Starting earlier could spread the bytes over two samples. The two incoming events add
    // up to 2048 bytes, or 16 kilobits, and the login adds nothing.
    ASSERT_TRUE(probe.heard.timedWait(testDeadline()));
    m_meter->start();
    EXPECT_EQ((Rates{8192, 16}), second());
}

TEST_F(BandwidthMeterTest, StopJoinsTheThreadAndNothingIsReportedAfterwards)
{
    // Before the first start there are no samples, so both lists are empty rather than filled with
    // zeros.
    const std::string fresh = dump();
    EXPECT_NE(std::string::npos, fresh.find("running=\"0\"")) << fresh;
    EXPECT_NE(std::string::npos, fresh.find("upload=\"\"")) << fresh;
    EXPECT_NE(std::string::npos, fresh.find("download=\"\"")) << fresh;

    m_meter->start();
    EXPECT_TRUE(m_meter->isRunning());
    second();
    m_meter->stop();
    EXPECT_TRUE(m_pacer->threadEnded()) << "stop returned before the thread ended";
    EXPECT_FALSE(m_meter->isRunning());
    // Neither a further step nor a second start may produce a report, so the count stays at the
    // one made by second() above.
    m_pacer->step();
    m_meter->start(); // a stopped meter stays stopped
    std::lock_guard<std::mutex> lock(m_reports->lock);
    EXPECT_EQ(1u, m_reports->rates.size());
}

TEST(BandwidthMeterWallClockTest, StopEndsAWaitingSecondAtOnce)
{
    // No pacer is passed in, so the meter runs on its own and nothing here steps it; stop() has to
    // end the wait by itself.
    OvBandwidthMeter meter;
    meter.start();
    meter.stop();
    EXPECT_FALSE(meter.isRunning());
}

} // namespace
