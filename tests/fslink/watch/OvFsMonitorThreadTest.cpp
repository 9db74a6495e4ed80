// The change monitor on real folders, from the system's records to the
// events at the volume's listener.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "OvFileNameHandler.h"
#include "OvFsEvent.h"
#include "OvFsEventListener.h"
#include "OvFsMonitorThread.h"
#include "OvFsTestListener.h"
#include "OvLogManager.h"
#include "OvPlatformChangeMonitor.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

void touchMonitorFile(const std::string& path, const std::string& text = "")
{
    std::ofstream out(path);
    out << text;
}

class OvFsMonitorThreadTest : public testing::Test {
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

    // The event text of a path below the root: relative to the volume key,
    // upper-cased, quoted.
    std::string key(const std::string& below) const
    {
        OvString name = ovFromOsString((m_root + "/" + below).substr(m_key.size()));
        OvFileNameHandler::toUpperCase(name);
        return "\"" + ovToOsString(name) + "\"";
    }
    std::string path(const std::string& below) const { return m_root + "/" + below; }
    // Everything up to a marker file's add.
    std::vector<std::string> eventsThroughMarker(const std::string& marker)
    {
        touchMonitorFile(path(marker));
        EXPECT_TRUE(m_volume.waitFor("add " + key(marker))) << marker;
        std::vector<std::string> out;
        for (const std::string& e : m_volume.takeEvents()) {
            if (e.find(key(marker)) == std::string::npos)
                out.push_back(e);
        }
        return out;
    }

    OvFsTestTaskPool m_pool;
    OvTempDir m_temp;
    const std::string m_root = m_temp.file("root");
    std::string m_key;
    OvFsTestListener m_volume;
    OvFsMonitorThread m_monitor{&m_volume};
};

bool hasMonitorEvent(const std::vector<std::string>& events, const std::string& text)
{
    for (const std::string& e : events) {
        if (e == text)
            return true;
    }
    return false;
}

} // namespace

TEST_F(OvFsMonitorThreadTest, ChangesReachTheVolumeAsEvents)
{
    touchMonitorFile(path("old.txt"), "x");
    touchMonitorFile(path("same.txt"), "x");
    ASSERT_EQ(0, ::mkdir(path("x").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("y").c_str(), 0700));
    touchMonitorFile(path("x/m.txt"), "x");
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> mustSee;
        std::vector<std::string> mustNotSee;
    };
    const std::vector<Step> steps = {
        {"rename in a folder", [&] { ASSERT_EQ(0, std::rename(path("old.txt").c_str(), path("new.txt").c_str())); },
         {"move " + key("old.txt") + " " + key("new.txt")}, {}},
        {"move across folders", [&] { ASSERT_EQ(0, std::rename(path("x/m.txt").c_str(), path("y/m.txt").c_str())); },
         {"move " + key("x/m.txt") + " " + key("y/m.txt")}, {}},
        {"delete then create of one name",
         [&] {
             ASSERT_EQ(0, ::unlink(path("same.txt").c_str()));
             touchMonitorFile(path("same.txt"), "y");
         },
         {"add|data " + key("same.txt")}, {"delete " + key("same.txt")}},
        {"two names that differ in case",
         [&] {
             touchMonitorFile(path("a.txt"), "lower");
             touchMonitorFile(path("A.TXT"), "upper");
         },
         {"add " + key("A.TXT")}, {"move " + key("a.txt") + " " + key("A.TXT")}},
    };
    int marker = 0;
    for (const Step& step : steps) {
        step.act();
        const std::vector<std::string> events = eventsThroughMarker("marker" + std::to_string(marker++));
        for (const std::string& text : step.mustSee)
            EXPECT_TRUE(hasMonitorEvent(events, text)) << step.name << ": " << text;
        for (const std::string& text : step.mustNotSee)
            EXPECT_FALSE(hasMonitorEvent(events, text)) << step.name << ": " << text;
    }
    // Both files of the case pair are intact: nothing was renamed.
    EXPECT_EQ("lower", ovTestReadFile(path("a.txt")));
    EXPECT_EQ("upper", ovTestReadFile(path("A.TXT")));
}

TEST_F(OvFsMonitorThreadTest, NameThatIsNotUtf8IsWarnedAboutOnceAndItsSiblingReported)
{
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    touchMonitorFile(path("bad\xff name"), "x");
    touchMonitorFile(path("sibling"), "x");
    const std::vector<std::string> events = eventsThroughMarker("m");
    EXPECT_TRUE(hasMonitorEvent(events, "add " + key("SIBLING")));
    for (const std::string& e : events)
        EXPECT_EQ(std::string::npos, e.find("BAD")) << e;
    size_t warnings = 0;
    for (const OvString& line : log.messages())
        warnings += line.find(L"bad\\xFF name") != OvString::npos;
    EXPECT_EQ(1u, warnings);
    EXPECT_EQ("x", ovTestReadFile(path("bad\xff name")));
}

TEST_F(OvFsMonitorThreadTest, StartAndStopReportTheirStatus)
{
    EXPECT_EQ(OvFsMonitorThread::kStatusFailed, m_monitor.start(ovFromOsString(m_key)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3000));
    EXPECT_FALSE(m_monitor.isRunning());
    EXPECT_EQ(OvFsMonitorThread::kStatusFailed, m_monitor.stop());

    // Started again, it reads again.
    ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.start(ovFromOsString(m_key)));
    ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.addFolder(ovFromOsString(m_root)));
    touchMonitorFile(path("again"), "");
    EXPECT_TRUE(m_volume.waitFor("add " + key("again")));
}
