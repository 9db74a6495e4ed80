// The consolidator where threads meet: behind the real change monitor on a
// temporary folder, and with enqueues, dequeues and registrations at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OvFileNameHandler.h"
#include "OvFsConsolidatorTestUtil.h"
#include "OvFsEventFilter.h"
#include "OvFsEventListener.h"
#include "OvFsMonitorThread.h"
#include "OvFsTestListener.h"
#include "OvInvokeTask.h"
#include "OvPlatformChangeMonitor.h"
#include "OvTaskGroup.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"

namespace {

// The monitored volume's part between the monitor and the consolidator: the
// event filter, then the consolidator.
class ConsolidatingVolume : public OvFsEventListener {
public:
    explicit ConsolidatingVolume(OvFsEventConsolidator& consolidator) : m_consolidator(consolidator) {}
    void handleFsEvent(OvFsEvent* event) override
    {
        std::unique_ptr<OvFsEvent> owned(event);
        if (!filter.isExpected(*owned))
            m_consolidator.enqueue(owned.release());
    }
    void onOverflow(const OvString&) override {}

    OvFsEventFilter filter;

private:
    OvFsEventConsolidator& m_consolidator;
};

// "fs": one worker thread, as the engine's task manager has.
class ConsolidatorFsWorker {
public:
    ConsolidatorFsWorker()
    {
        manager.setNumThreads(1);
        manager.start();
    }
    ~ConsolidatorFsWorker() { manager.stop(); }
    OvThreadTaskManager manager{L"fs", nullptr};
};

void writeConsolidatorFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

class OvFsConsolidatorMonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_root.c_str(), 0700));
        m_key = ovplatform::ChangeMonitor::volumeKeyOf(m_root);
        ASSERT_FALSE(m_key.empty());
        ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.start(ovFromOsString(m_key)));
        ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.addFolder(ovFromOsString(m_root)));
    }
    void TearDown() override { m_monitor.stop(); }

    // A path below the root as its events name it: relative to the volume
    // key, upper-cased, quoted.
    std::string key(const std::string& below) const
    {
        OvString name = ovFromOsString((m_root + "/" + below).substr(m_key.size()));
        OvFileNameHandler::toUpperCase(name);
        return "\"" + ovToOsString(name) + "\"";
    }
    std::string path(const std::string& below) const { return m_root + "/" + below; }

    OvFsTestTaskPool m_pool;
    ConsolidatorFsWorker m_fs;
    OvTempDir m_temp;
    const std::string m_root = m_temp.file("root");
    std::string m_key;
    OvFsTestDispatchSink m_sink;
    OvFsEventConsolidator m_consolidator{nullptr, &m_sink, &m_fs.manager};
    ConsolidatingVolume m_volume{m_consolidator};
    OvFsMonitorThread m_monitor{&m_volume};
};

// One move from the first name to the last: should anything have recorded
// the file under its first name meanwhile, the record follows it; without
// one the engine takes the move as an add.
TEST_F(OvFsConsolidatorMonitorTest, FileCreatedAndRenamedTwiceArrivesAsOneMoveFromItsFirstName)
{
    writeConsolidatorFile(path("a"), "content");
    ASSERT_EQ(0, std::rename(path("a").c_str(), path("b").c_str()));
    ASSERT_EQ(0, std::rename(path("b").c_str(), path("c").c_str()));
    ASSERT_TRUE(m_sink.waitFor(1));
    // The content written while it was "a" rides along as the data bit.
    EXPECT_EQ(std::vector<std::string>{"move|data " + key("a") + " " + key("c")}, m_sink.events());
}

TEST_F(OvFsConsolidatorMonitorTest, FolderCopiedInArrivesAsOneAddAfterTheBurst)
{
    ASSERT_EQ(0, ::mkdir(path("copied").c_str(), 0700));
    for (int i = 0; i < 200; ++i)
        writeConsolidatorFile(path("copied/file" + std::to_string(i)), "content " + std::to_string(i));
    // Made after the burst: its add leaves after the folder's.
    writeConsolidatorFile(path("marker"), "");
    ASSERT_TRUE(m_sink.waitFor(2));
    const std::vector<std::string> events = m_sink.events();
    EXPECT_EQ("add " + key("copied"), events[0]);
    EXPECT_EQ("add|data " + key("marker"), events[1]);
    EXPECT_EQ(2u, events.size());
}

struct LaneEnqueue {
    ConsolidatingVolume* volume;
    int index;
};

void enqueueOnLane(LaneEnqueue work)
{
    auto event = std::make_unique<OvFsEvent>();
    event->flags = OvFsEvent::kAdd;
    event->dst = L"/V/F" + std::to_wstring(work.index);
    work.volume->handleFsEvent(event.release());
}

TEST(OvFsConsolidatorThreadsTest, EnqueueDequeueAndRegistrationsRunAtOnce)
{
    constexpr int kEvents = 300;
    OvFsTestTaskPool pool;
    ConsolidatorFsWorker fs;
    OvFsTestDispatchSink sink;
    {
        OvFsEventConsolidator consolidator(nullptr, &sink, &fs.manager);
        ConsolidatingVolume volume(consolidator);
        OvTaskGroup lane(nullptr, true, true);
        lane.start();
        std::atomic<bool> enqueued{false};
        std::thread registrations([&] {
            for (int i = 0; !enqueued.load() || i < 200; ++i) {
                consolidator.addTempFilter(L"/T/" + std::to_wstring(i));
                volume.filter.expect(4, L"/E/" + std::to_wstring(i));
                if (i % 2)
                    volume.filter.cancelLast();
                consolidator.queueText();
            }
        });
        for (int i = 0; i < kEvents; ++i) {
            lane.addTask(new OvInvoke1Task<void (*)(LaneEnqueue), LaneEnqueue>(&lane, &enqueueOnLane,
                                                                                 LaneEnqueue{&volume, i}));
        }
        lane.waitForAllTasks();
        enqueued.store(true);
        registrations.join();
        ASSERT_TRUE(sink.waitFor(kEvents));
    }
    const std::vector<std::string> events = sink.events();
    ASSERT_EQ(static_cast<size_t>(kEvents), events.size());
    for (int i = 0; i < kEvents; ++i)
        EXPECT_EQ("add \"/V/F" + std::to_string(i) + "\"", events[i]);
}

} // namespace
