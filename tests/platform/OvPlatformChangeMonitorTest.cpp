// The Linux change monitor on real folders: the records it reads for the
// usual changes, watches that follow the tree, overflow, and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvPlatformChangeMonitor.h"
#include "OvPlatformFile.h"
#include "OvTempDir.h"
#include "OvTestUnprivileged.h"

namespace {

struct SeenChange {
    uint32_t action;
    std::string name;
    bool operator==(const SeenChange& o) const { return action == o.action && name == o.name; }
};

std::ostream& operator<<(std::ostream& out, const SeenChange& c)
{
    return out << c.action << ":" << c.name;
}

// Reads until done says so or an overflow (when overflowEnds), stopping the
// monitor after a generous time so that a missing change fails the test
// instead of hanging it.
struct ChangeMonitorReading {
    std::vector<SeenChange> changes;
    int overflows = 0;
    bool stopped = false;
};

ChangeMonitorReading readChangesUntil(ovplatform::ChangeMonitor& monitor,
                                      const std::function<bool(const ChangeMonitorReading&)>& done)
{
    ChangeMonitorReading reading;
    std::mutex lock;
    std::condition_variable finished;
    bool over = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!finished.wait_for(guard, std::chrono::seconds(20), [&] { return over; }))
            monitor.stop();
    });
    std::vector<char> area(256 * 1024);
    while (!done(reading)) {
        size_t used = 0;
        const auto status = monitor.readChanges(area.data(), area.size(), used);
        if (status == ovplatform::ChangeMonitor::kReadStopped || status == ovplatform::ChangeMonitor::kReadFailed) {
            reading.stopped = true;
            break;
        }
        if (status == ovplatform::ChangeMonitor::kReadOverflow) {
            ++reading.overflows;
            continue;
        }
        for (size_t at = 0; at < used;) {
            const auto* record = reinterpret_cast<const ovplatform::ChangeRecord*>(area.data() + at);
            reading.changes.push_back({record->action, std::string(ovplatform::changeRecordName(record), record->nameLength)});
            if (record->nextEntryOffset == 0)
                break;
            at += record->nextEntryOffset;
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        over = true;
    }
    finished.notify_all();
    watchdog.join();
    return reading;
}

bool sawChange(const ChangeMonitorReading& r, uint32_t action, const std::string& name)
{
    for (const SeenChange& c : r.changes) {
        if (c.action == action && c.name == name)
            return true;
    }
    return false;
}

void writeChangeFile(const std::string& path, const std::string& text, bool append = false)
{
    std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
    out << text;
}

class OvPlatformChangeMonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_root.c_str(), 0700));
        m_key = ovplatform::ChangeMonitor::volumeKeyOf(m_root);
        ASSERT_FALSE(m_key.empty());
        ASSERT_EQ('/', m_key.back());
        ASSERT_EQ(0u, m_root.find(m_key));
        m_monitor = std::make_unique<ovplatform::ChangeMonitor>(m_key);
        ASSERT_TRUE(m_monitor->open());
    }

    // The name the monitor reports for a path below the root.
    std::string rel(const std::string& below) const
    {
        const std::string full = below.empty() ? m_root : m_root + "/" + below;
        return full.substr(m_key.size());
    }
    std::string path(const std::string& below) const { return m_root + "/" + below; }

    // Marks the end of what a step caused: everything before the marker's add
    // has been read once it is seen.
    ChangeMonitorReading readThroughMarker(const std::string& marker)
    {
        writeChangeFile(path(marker), "");
        const std::string name = rel(marker);
        return readChangesUntil(*m_monitor, [&](const ChangeMonitorReading& r) { return sawChange(r, 1, name); });
    }

    OvTempDir m_temp;
    const std::string m_root = m_temp.file("root");
    std::string m_key;
    std::unique_ptr<ovplatform::ChangeMonitor> m_monitor;
};

} // namespace

TEST_F(OvPlatformChangeMonitorTest, ReportsTheUsualChangesAsRecords)
{
    ASSERT_EQ(0, ::mkdir(path("x").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("y").c_str(), 0700));
    writeChangeFile(path("a.txt"), "a");
    writeChangeFile(path("x/m.txt"), "m");
    writeChangeFile(path("gone.txt"), "g");
    ASSERT_TRUE(m_monitor->addTree(m_root, nullptr));
    EXPECT_EQ(3u, m_monitor->watchCount());

    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<SeenChange> expected;  // exactly these records, in order
    };
    const std::vector<Step> steps = {
        {"rename in a folder", [&] { ASSERT_EQ(0, std::rename(path("a.txt").c_str(), path("b.txt").c_str())); },
         {{4, rel("a.txt")}, {5, rel("b.txt")}}},
        {"move across folders", [&] { ASSERT_EQ(0, std::rename(path("x/m.txt").c_str(), path("y/m.txt").c_str())); },
         {{4, rel("x/m.txt")}, {5, rel("y/m.txt")}}},
        {"delete", [&] { ASSERT_EQ(0, ::unlink(path("gone.txt").c_str())); }, {{2, rel("gone.txt")}}},
        {"create, write and close: one edit per name", [&] { writeChangeFile(path("new.txt"), "abc"); },
         {{1, rel("new.txt")}, {3, rel("new.txt")}}},
    };
    int marker = 0;
    for (const Step& step : steps) {
        step.act();
        const std::string markerName = "marker" + std::to_string(marker++);
        ChangeMonitorReading r = readThroughMarker(markerName);
        ASSERT_FALSE(r.stopped) << step.name;
        // The marker's own add and close end the reading.
        std::vector<SeenChange> got;
        for (const SeenChange& c : r.changes) {
            if (c.name != rel(markerName))
                got.push_back(c);
        }
        EXPECT_EQ(step.expected, got) << step.name;
    }
}

// What a mutating platform call declares is what the monitor then reports for
// it: nothing missing (the watcher would take the engine's own change for the
// user's) and nothing extra (an expectation left waiting). The monitor folds
// the edits of one name within a read into one record, so the names are
// compared as sets.
TEST_F(OvPlatformChangeMonitorTest, DeclaredChangesAreWhatTheMonitorReports)
{
    const std::string file = path("f.txt");
    writeChangeFile(file, "content");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    ASSERT_TRUE(m_monitor->addTree(m_root, nullptr));

    struct Step {
        const char* name;
        std::function<bool(ovplatform::DeclaredChanges&)> act;
    };
    const std::vector<Step> steps = {
        {"read-only set", [&](auto& d) { return ovplatform::setOwnerWritable(file, false, d); }},
        {"read-only already set", [&](auto& d) { return ovplatform::setOwnerWritable(file, false, d); }},
        {"read-only cleared", [&](auto& d) { return ovplatform::setOwnerWritable(file, true, d); }},
        {"time set", [&](auto& d) { return ovplatform::setMtime(file, 1600000000, 0, d); }},
        {"compression flag", [&](auto& d) { return ovplatform::setCompressed(file, true, d) || true; }},
        {"read-only and time back to back",
         [&](auto& d) { return ovplatform::setOwnerWritable(file, false, d) && ovplatform::setMtime(file, 1, 0, d); }},
    };
    int marker = 0;
    for (const Step& step : steps) {
        ovplatform::DeclaredChanges declared;
        ASSERT_TRUE(step.act(declared)) << step.name;
        std::set<std::pair<uint32_t, std::string>> expected;
        for (const ovplatform::DeclaredChange& d : declared)
            expected.insert({d.action, d.path.substr(m_key.size())});
        const std::string markerName = "marker" + std::to_string(marker++);
        ChangeMonitorReading r = readThroughMarker(markerName);
        ASSERT_FALSE(r.stopped) << step.name;
        std::set<std::pair<uint32_t, std::string>> got;
        for (const SeenChange& c : r.changes) {
            if (c.name != rel(markerName))
                got.insert({c.action, c.name});
        }
        EXPECT_EQ(expected, got) << step.name;
    }
}

TEST_F(OvPlatformChangeMonitorTest, WatchesFollowFoldersMadeMovedAndRemoved)
{
    OvTempDir outside;
    ASSERT_EQ(0, ::mkdir(path("w").c_str(), 0700));
    ASSERT_TRUE(m_monitor->addTree(m_root, nullptr));

    // mkdir -p a/b/c, then a file in c: every level is seen, whatever was
    // made before its watch.
    ASSERT_EQ(0, ::mkdir(path("a").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("a/b").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("a/b/c").c_str(), 0700));
    writeChangeFile(path("a/b/c/f.txt"), "1");
    ChangeMonitorReading r = readChangesUntil(*m_monitor, [&](const ChangeMonitorReading& got) {
        return sawChange(got, 1, rel("a/b/c/f.txt"));
    });
    for (const char* name : {"a", "a/b", "a/b/c", "a/b/c/f.txt"})
        EXPECT_TRUE(sawChange(r, 1, rel(name))) << name;
    writeChangeFile(path("a/b/c/f.txt"), "2", true);
    r = readThroughMarker("m1");
    EXPECT_TRUE(sawChange(r, 3, rel("a/b/c/f.txt")));

    // A watched folder renamed: what happens inside is named by its new path.
    ASSERT_EQ(0, std::rename(path("w").c_str(), path("v").c_str()));
    writeChangeFile(path("v/in.txt"), "");
    r = readChangesUntil(*m_monitor, [&](const ChangeMonitorReading& got) { return sawChange(got, 1, rel("v/in.txt")); });
    EXPECT_TRUE(sawChange(r, 4, rel("w")));
    EXPECT_TRUE(sawChange(r, 5, rel("v")));
    EXPECT_FALSE(sawChange(r, 1, rel("w/in.txt")));

    // Moved out: a delete, then nothing from it.
    const size_t before = m_monitor->watchCount();
    ASSERT_EQ(0, std::rename(path("a").c_str(), outside.file("a").c_str()));
    writeChangeFile(outside.file("a/b/c/later.txt"), "");
    r = readThroughMarker("m2");
    EXPECT_TRUE(sawChange(r, 2, rel("a")));
    for (const SeenChange& c : r.changes)
        EXPECT_EQ(std::string::npos, c.name.find("later")) << c;
    EXPECT_EQ(before - 3, m_monitor->watchCount());
}

TEST_F(OvPlatformChangeMonitorTest, NeverEntersLinksExcludedFoldersOrTheRootsParent)
{
    OvTempDir target;
    ASSERT_EQ(0, ::mkdir(path("skip").c_str(), 0700));
    ASSERT_EQ(0, ::symlink(target.path().c_str(), path("link").c_str()));
    const std::string skipped = rel("skip");
    ASSERT_TRUE(m_monitor->addTree(m_root, [&](const std::string& name) { return name == skipped; }));
    EXPECT_EQ(1u, m_monitor->watchCount());

    writeChangeFile(target.file("through-link.txt"), "");
    writeChangeFile(path("skip/inside.txt"), "");
    writeChangeFile(m_temp.file("beside-root.txt"), "");
    ChangeMonitorReading r = readThroughMarker("m");
    for (const SeenChange& c : r.changes)
        EXPECT_EQ(rel("m"), c.name) << c;

    // The root itself removed is a delete of the root.
    ASSERT_EQ(0, ::unlink(path("m").c_str()));
    ASSERT_EQ(0, ::unlink(path("link").c_str()));
    ASSERT_EQ(0, ::unlink(path("skip/inside.txt").c_str()));
    ASSERT_EQ(0, ::rmdir(path("skip").c_str()));
    ASSERT_EQ(0, ::rmdir(m_root.c_str()));
    r = readChangesUntil(*m_monitor, [&](const ChangeMonitorReading& got) { return sawChange(got, 2, rel("")); });
    EXPECT_TRUE(sawChange(r, 2, rel("")));
}

TEST_F(OvPlatformChangeMonitorTest, QueueOverflowComesAfterTheRecordsBeforeItAndReadingGoesOn)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 100000)
        GTEST_SKIP() << "queue limit " << limit << " too large to overflow here";
    ASSERT_TRUE(m_monitor->addTree(m_root, nullptr));
    // Nothing reads while these are made, so the queue overflows.
    for (long i = 0; i < limit + 1000; ++i) {
        const int fd = ::open(path("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ChangeMonitorReading r = readChangesUntil(*m_monitor, [](const ChangeMonitorReading& got) { return got.overflows > 0; });
    EXPECT_EQ(1, r.overflows);
    EXPECT_EQ(ovplatform::ChangeMonitor::kQueueOverflow, m_monitor->lastOverflowCause());
    EXPECT_TRUE(sawChange(r, 1, rel("f0")));
    EXPECT_FALSE(sawChange(r, 1, rel("f" + std::to_string(limit + 999))));
    r = readThroughMarker("after");
    EXPECT_EQ(0, r.overflows);
}

TEST_F(OvPlatformChangeMonitorTest, AfterAQueueOverflowTheWatchesMatchTheTreeAgain)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 100000)
        GTEST_SKIP() << "queue limit " << limit << " too large to overflow here";
    OvTempDir outside;
    ASSERT_EQ(0, ::mkdir(path("renamed").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("leaving").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("fill").c_str(), 0700));
    ASSERT_TRUE(m_monitor->addTree(m_root, nullptr));
    // Nothing reads while the queue fills; every folder change after that is
    // lost with its event.
    for (long i = 0; i < limit + 100; ++i) {
        const int fd = ::open(path("fill/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(0, ::mkdir(path("late").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("late/sub").c_str(), 0700));
    ASSERT_EQ(0, std::rename(path("renamed").c_str(), path("now").c_str()));
    ASSERT_EQ(0, std::rename(path("leaving").c_str(), outside.file("left").c_str()));
    ChangeMonitorReading r = readChangesUntil(*m_monitor, [](const ChangeMonitorReading& got) { return got.overflows > 0; });
    ASSERT_EQ(1, r.overflows);
    ASSERT_EQ(ovplatform::ChangeMonitor::kQueueOverflow, m_monitor->lastOverflowCause());

    writeChangeFile(path("late/sub/x.txt"), "");
    writeChangeFile(path("now/y.txt"), "");
    writeChangeFile(outside.file("left/z.txt"), "");
    r = readThroughMarker("after");
    EXPECT_TRUE(sawChange(r, 1, rel("late/sub/x.txt")));
    EXPECT_TRUE(sawChange(r, 1, rel("now/y.txt")));
    for (const SeenChange& c : r.changes) {
        EXPECT_EQ(std::string::npos, c.name.find("renamed")) << c;
        EXPECT_EQ(std::string::npos, c.name.find("leaving")) << c;
    }
    // root, fill, late, late/sub, now
    EXPECT_EQ(5u, m_monitor->watchCount());
}

TEST_F(OvPlatformChangeMonitorTest, AFolderRenamedOutOfAnExcludedNameIsEnteredAsNew)
{
    // As the layer above does with names that cannot become text.
    auto invalidUtf8 = [](const std::string& name) { return name.find('\xFF') != std::string::npos; };
    const std::string hidden = std::string("bad\xFF");
    ASSERT_EQ(0, ::mkdir(path(hidden).c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path(hidden + "/inner").c_str(), 0700));
    writeChangeFile(path(hidden + "/inner/old.txt"), "");
    ASSERT_TRUE(m_monitor->addTree(m_root, invalidUtf8));
    ASSERT_EQ(1u, m_monitor->watchCount());

    ASSERT_EQ(0, std::rename(path(hidden).c_str(), path("good").c_str()));
    ChangeMonitorReading r = readThroughMarker("m1");
    EXPECT_TRUE(sawChange(r, 5, rel("good")));
    EXPECT_TRUE(sawChange(r, 1, rel("good/inner")));
    EXPECT_TRUE(sawChange(r, 1, rel("good/inner/old.txt")));

    writeChangeFile(path("good/inner/new.txt"), "");
    r = readThroughMarker("m2");
    EXPECT_TRUE(sawChange(r, 1, rel("good/inner/new.txt")));
    EXPECT_EQ(3u, m_monitor->watchCount());
}

// A folder that could not be read when its tree was watched has no watch.
// An attribute change that leaves it unreadable is a modification as ever;
// once it can be read again it is entered (it and the folders below it are
// watched) and reported as added, and what is made in it is heard. Root
// reads every folder, so the monitor runs as an unprivileged user; the
// child's exit code names the first step that failed.
TEST_F(OvPlatformChangeMonitorTest, AFolderThatBecomesReadableIsEnteredAndReportedAsAdded)
{
    OV_TEST_SKIP_UNLESS_UNPRIVILEGED();
    ASSERT_EQ(0, ::mkdir(path("locked").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("locked/deeper").c_str(), 0700));
    writeChangeFile(path("locked/one.txt"), "1");
    ASSERT_TRUE(OvTestUnprivileged::handOver(m_temp.path()));
    ASSERT_EQ(0, ::chmod(path("locked").c_str(), 0));
    const int failedStep = OvTestUnprivileged::runInChild([&] {
        ovplatform::ChangeMonitor monitor(m_key);
        if (!monitor.open() || !monitor.addTree(m_root, nullptr))
            return 1;
        if (monitor.watchCount() != 1)
            return 2;
        // Writable and searchable, still not readable: no watch can be had.
        if (::chmod(path("locked").c_str(), 0300) != 0)
            return 3;
        ChangeMonitorReading r = readChangesUntil(
            monitor, [&](const ChangeMonitorReading& got) { return sawChange(got, 3, rel("locked")); });
        if (!sawChange(r, 3, rel("locked")) || sawChange(r, 1, rel("locked")) || monitor.watchCount() != 1)
            return 4;
        if (::chmod(path("locked").c_str(), 0700) != 0)
            return 5;
        r = readChangesUntil(monitor, [&](const ChangeMonitorReading& got) { return sawChange(got, 1, rel("locked")); });
        if (!sawChange(r, 1, rel("locked")) || monitor.watchCount() != 3)
            return 6;
        writeChangeFile(path("locked/deeper/two.txt"), "2");
        r = readChangesUntil(monitor, [&](const ChangeMonitorReading& got) {
            return sawChange(got, 1, rel("locked/deeper/two.txt"));
        });
        return sawChange(r, 1, rel("locked/deeper/two.txt")) ? 0 : 7;
    });
    EXPECT_EQ(0, failedStep);
}

TEST_F(OvPlatformChangeMonitorTest, StopWakesABlockedReader)
{
    ASSERT_TRUE(m_monitor->addTree(m_root, nullptr));
    std::thread stopper([&] { m_monitor->stop(); });
    std::vector<char> area(4096);
    size_t used = 0;
    EXPECT_EQ(ovplatform::ChangeMonitor::kReadStopped, m_monitor->readChanges(area.data(), area.size(), used));
    stopper.join();
    EXPECT_EQ(0u, used);
    // A closed monitor opens again.
    m_monitor->close();
    EXPECT_EQ(0u, m_monitor->watchCount());
    ASSERT_TRUE(m_monitor->open());
    EXPECT_TRUE(m_monitor->addTree(m_root, nullptr));
}

TEST(OvPlatformChangeMonitorVolumeTest, VolumeKeyIsTheMountPointHoldingThePath)
{
    EXPECT_EQ("/", ovplatform::ChangeMonitor::volumeKeyOf("/"));
    EXPECT_EQ("/proc/", ovplatform::ChangeMonitor::volumeKeyOf("/proc/self"));
    EXPECT_EQ("", ovplatform::ChangeMonitor::volumeKeyOf("/no/such/path/here"));
    OvTempDir temp;
    const std::string key = ovplatform::ChangeMonitor::volumeKeyOf(temp.path());
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(0u, temp.path().find(key));
}
