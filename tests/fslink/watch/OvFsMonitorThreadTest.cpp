// The change monitor on real folders, from the system's records to the
// events at the volume's listener: the usual changes, the folders it follows,
// names it must leave alone, a lost queue and the per-user watch limit, and
// file systems mounted inside the tree.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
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
#include "OvTestChildProcess.h"
#include "OvTestLogCapture.h"

namespace {

// Set in the children that run in namespaces of their own.
const char* const kMonitorChildVar = "OV_FS_MONITOR_CHILD";

// Opens without append, so an existing file is emptied first. The stream closes on return, which
// means the write and the close have both happened by then.
void touchMonitorFile(const std::string& path, const std::string& text = "")
{
    std::ofstream out(path);
    out << text;
}

// Keeps the content and only writes to the end, so that an existing file yields an edit and no
// add.
void appendMonitorFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::app);
    out << text;
}

// Compares the whole text, flags included: "add" does not match an event reported as "add|data".
bool hasMonitorEvent(const std::vector<std::string>& events, const std::string& text)
{
    for (const std::string& e : events) {
        if (e == text)
            return true;
    }
    return false;
}

// Runs a real monitor on a folder in a temporary directory, with a recording listener as the
// volume. Starting is left to startMonitor, so that a test can first install a read hook, lower a
// limit or mount a file system. Tests then change files and collect the events with
// eventsThroughMarker.
class OvFsMonitorThreadTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, ::mkdir(m_root.c_str(), 0700)); }
    // A test may have stopped the monitor already; stop then only returns a failure status, which
    // is ignored here.
    void TearDown() override { m_monitor.stop(); }

    void startMonitor()
    {
        // Has to be known before key() is used, which cuts this many characters off the front of a
        // full path.
        m_key = ovplatform::ChangeMonitor::volumeKeyOf(m_root);
        ASSERT_FALSE(m_key.empty());
        ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.start(ovFromOsString(m_key)));
        ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.addFolder(ovFromOsString(m_root)));
    }

    // The event text of a path below the root: relative to the volume key,
    // upper-cased, quoted.
    std::string key(const std::string& below) const
    {
        // With a volume key of "/" and a root of "/tmp/t/root", "old.txt" becomes
        // "TMP/T/ROOT/OLD.TXT" in quotes. Names that differ only in case therefore give the same
        // text.
        OvString name = ovFromOsString((m_root + "/" + below).substr(m_key.size()));
        OvFileNameHandler::toUpperCase(name);
        return "\"" + ovToOsString(name) + "\"";
    }
    std::string path(const std::string& below) const { return m_root + "/" + below; }
    // Everything up to a marker file's add, without the events of any marker
    // (the edit that closing an earlier marker brings may come later).
    // Marker names begin with "marker".
    std::vector<std::string> eventsThroughMarker(const std::string& marker)
    {
        // The marker works as a fence: the system queues its records in order, so once this add
        // has arrived, the events of earlier changes have too. Each call needs a new name, because
        // opening an existing file creates nothing and brings no add.
        touchMonitorFile(path(marker));
        EXPECT_TRUE(m_volume.waitFor("add " + key(marker))) << marker;
        // Cutting off the closing quote turns the text into a prefix that matches "marker0" as
        // well as "marker-ready".
        const std::string anyMarker = key("marker").substr(0, key("marker").size() - 1);
        std::vector<std::string> out;
        for (const std::string& e : m_volume.takeEvents()) {
            if (e.find(anyMarker) == std::string::npos)
                out.push_back(e);
        }
        return out;
    }

    OvFsTestTaskPool m_pool;
    OvTempDir m_temp;
    const std::string m_root = m_temp.file("root");
    std::string m_key;
    OvFsTestListener m_volume;
    // Declared after the listener it points to, so it is destroyed first.
    OvFsMonitorThread m_monitor{&m_volume};
};

} // namespace

TEST_F(OvFsMonitorThreadTest, ChangesReachTheVolumeAsEvents)
{
    startMonitor();
    touchMonitorFile(path("old.txt"), "x");
    touchMonitorFile(path("same.txt"), "x");
    ASSERT_EQ(0, ::mkdir(path("x").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("y").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("w").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("out").c_str(), 0700));
    touchMonitorFile(path("x/m.txt"), "x");
    // Takes the events of the set-up out of the way, so that the first step sees only its own.
    eventsThroughMarker("marker-ready");
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> mustSee;
        std::vector<std::string> mustNotSee;
    };
    const std::string outside = m_temp.file("outside");
    // The steps run in this order on one tree, and some build on the one before: the append needs
    // the file in a/b/c, and the last change to the moved folder needs the move. Events listed as
    // must-see may come in any order and among others.
    const std::vector<Step> steps = {
        {"rename in a folder", [&] { ASSERT_EQ(0, std::rename(path("old.txt").c_str(), path("new.txt").c_str())); },
         {"move " + key("old.txt") + " " + key("new.txt")}, {}},
        {"move across folders", [&] { ASSERT_EQ(0, std::rename(path("x/m.txt").c_str(), path("y/m.txt").c_str())); },
         {"move " + key("x/m.txt") + " " + key("y/m.txt")}, {}},
        {"delete then create of one name",
         [&] {
             // The pair is reported as a single add with changed data. A delete getting through
             // would make the file look gone for a moment.
             ASSERT_EQ(0, ::unlink(path("same.txt").c_str()));
             touchMonitorFile(path("same.txt"), "y");
         },
         {"add|data " + key("same.txt")}, {"delete " + key("same.txt")}},
        {"folders made at once, then a file in the deepest",
         [&] {
             // An inotify watch covers one folder and not those below it, so a, b and c each need
             // a watch of their own. What is made inside before that watch exists brings no
             // record, and the monitor still has to report all four.
             ASSERT_EQ(0, ::mkdir(path("a").c_str(), 0700));
             ASSERT_EQ(0, ::mkdir(path("a/b").c_str(), 0700));
             ASSERT_EQ(0, ::mkdir(path("a/b/c").c_str(), 0700));
             touchMonitorFile(path("a/b/c/f"), "1");
         },
         {"add " + key("a"), "add " + key("a/b"), "add " + key("a/b/c"), "add " + key("a/b/c/f")}, {}},
        {"an append to it", [&] { appendMonitorFile(path("a/b/c/f"), "2"); }, {"edit|data " + key("a/b/c/f")}, {}},
        {"a watched folder renamed, then a file made inside",
         [&] {
             // A watch stays with the folder when it is renamed, so the monitor must change the
             // path it keeps for it. Otherwise the new file would be reported under w.
             ASSERT_EQ(0, std::rename(path("w").c_str(), path("w2").c_str()));
             touchMonitorFile(path("w2/inside"), "1");
         },
         {"move " + key("w") + " " + key("w2"), "add " + key("w2/inside")}, {"add " + key("w/inside")}},
        {"a folder moved out", [&] { ASSERT_EQ(0, std::rename(path("out").c_str(), outside.c_str())); },
         {"delete " + key("out")}, {}},
        {"the moved-out folder changed", [&] { touchMonitorFile(outside + "/later", "1"); }, {},
         {"add " + key("out/later")}},
        {"two names that differ in case",
         [&] {
             // Both names have the same upper-cased event path, yet they are two files. The second
             // create must come out as an add and not as a rename of the first.
             touchMonitorFile(path("c.txt"), "lower");
             touchMonitorFile(path("C.TXT"), "upper");
         },
         {"add " + key("C.TXT")}, {"move " + key("c.txt") + " " + key("C.TXT")}},
    };
    int marker = 0;
    for (const Step& step : steps) {
        step.act();
        const std::vector<std::string> events = eventsThroughMarker("marker" + std::to_string(marker++));
        for (const std::string& text : step.mustSee)
            EXPECT_TRUE(hasMonitorEvent(events, text)) << step.name << ": " << text;
        for (const std::string& text : step.mustNotSee)
            EXPECT_FALSE(hasMonitorEvent(events, text)) << step.name << ": " << text;
        // The folder's watch would survive the move and keep sending records, so this step demands
        // no event at all, not just the absence of the one under the old path.
        if (std::string(step.name) == "the moved-out folder changed") {
            EXPECT_TRUE(events.empty()) << step.name << ": " << events.size() << " events";
        }
    }
    // Both files of the case pair are intact: nothing was renamed.
    EXPECT_EQ("lower", ovTestReadFile(path("c.txt")));
    EXPECT_EQ("upper", ovTestReadFile(path("C.TXT")));
}

TEST_F(OvFsMonitorThreadTest, NameThatIsNotUtf8IsWarnedAboutOnceAndItsSiblingReported)
{
    startMonitor();
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    // The byte 0xFF never occurs in valid UTF-8. Creating and then appending brings several
    // records for the same name, which must lead to one warning only.
    touchMonitorFile(path("bad\xff name"), "x");
    appendMonitorFile(path("bad\xff name"), "y");
    touchMonitorFile(path("sibling"), "x");
    const std::vector<std::string> events = eventsThroughMarker("marker");
    // The upper-case spelling makes no difference, as key() converts the name anyway.
    EXPECT_TRUE(hasMonitorEvent(events, "add " + key("SIBLING")));
    for (const std::string& e : events)
        EXPECT_EQ(std::string::npos, e.find("BAD")) << e;
    size_t warnings = 0;
    // The log writes the byte out as the four characters \xFF; each line that holds the name adds
    // one.
    for (const OvString& line : log.messages())
        warnings += line.find(L"bad\\xFF name") != OvString::npos;
    EXPECT_EQ(1u, warnings);
    EXPECT_EQ("xy", ovTestReadFile(path("bad\xff name")));
}

TEST_F(OvFsMonitorThreadTest, StartAndStopReportTheirStatus)
{
    startMonitor();
    // Starting a running monitor is refused and leaves it running, as the successful stop below
    // shows.
    EXPECT_EQ(OvFsMonitorThread::kStatusFailed, m_monitor.start(ovFromOsString(m_key)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.stop());
    // No file changes at this point, so stop has to end a reader that may be waiting for records.
    // The limit turns a stop that hangs on until the next change into a failure.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3000));
    EXPECT_FALSE(m_monitor.isRunning());
    EXPECT_EQ(OvFsMonitorThread::kStatusFailed, m_monitor.stop());

    // Started again, it reads again. (Counted on this round: what the first
    // one started lazily, such as the lane's timer, stays.)
    const size_t threadsBefore = ovTestThreadCount();
    ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.start(ovFromOsString(m_key)));
    ASSERT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.addFolder(ovFromOsString(m_root)));
    touchMonitorFile(path("again"), "");
    EXPECT_TRUE(m_volume.waitFor("add " + key("again")));
    // A running monitor accounts for exactly one thread, its reader.
    EXPECT_EQ(threadsBefore + 1, ovTestThreadCount());
    // Once stop returns, the reading thread has ended, not only let go of the
    // object: nothing of it runs on while the owner goes on or the process
    // exits.
    EXPECT_EQ(OvFsMonitorThread::kStatusOk, m_monitor.stop());
    EXPECT_EQ(threadsBefore, ovTestSettledThreadCount(threadsBefore));
}

namespace {

long readProcLimit(const char* file)
{
    std::ifstream in(file);
    long value = 0;
    // Gives -1 when the file is missing or holds no number, which the caller treats as an unknown
    // limit.
    return in >> value ? value : -1;
}

} // namespace

TEST_F(OvFsMonitorThreadTest, LostQueueIsOneOverflowAfterTheEventsBeforeItAndEventsFlowAgain)
{
    // Above this the creates would take too long: the overflow is injected.
    const long kMaxCreatesForRealOverflow = 100000;
    const long limit = readProcLimit("/proc/sys/fs/inotify/max_queued_events");
    // A limit of 16384, for example, makes the test create 17384 files and overflow the queue for
    // real. An unknown or larger limit means 10 files and an injected overflow.
    const bool real = limit > 0 && limit <= kMaxCreatesForRealOverflow;
    if (!real)
        std::cerr << "queue limit " << limit << ": the overflow is injected\n";
    // Holds the reader back until release, so that the records pile up in the system's queue. What
    // it is given then decides the read: -1 for the real case, the overflow code for the injected
    // one.
    auto held = std::make_shared<OvFsTestHeldReader>(real ? -1 : ovplatform::ChangeMonitor::kQueueOverflow);
    // Installed before the monitor starts, so that reading is held back from the beginning.
    m_monitor.setReadHook([held] { return (*held)(); });
    // Released however the test ends, so that the monitor can stop.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [held](void*) { held->release(); });
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    startMonitor();
    // A thousand more than the queue can hold; each name is new, so no two records are merged.
    const long creates = real ? limit + 1000 : 10;
    for (long i = 0; i < creates; ++i) {
        const int fd = ::open(path("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    held->release();
    const std::string overflow = "overflow " + m_key;
    ASSERT_TRUE(m_volume.waitFor(overflow));
    EXPECT_TRUE(log.waitForCount(L"WRF-1978: OvFsWatcher dropped fs events. Buffer size: 262144 bytes.", 1));
    // Also shows that the monitor recovered, since the marker is created after the loss and its
    // add must still arrive.
    const std::vector<std::string> events = eventsThroughMarker("marker-after");
    size_t overflows = 0;
    // Starts one past the last index, meaning not found.
    size_t overflowAt = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == overflow) {
            ++overflows;
            overflowAt = i;
        }
    }
    EXPECT_EQ(1u, overflows);
    if (real) {
        // What was read before the loss came first.
        ASSERT_FALSE(events.empty());
        // The files were created in number order, so the first event must be that of f0, with the
        // overflow somewhere behind it.
        EXPECT_EQ("add " + key("f0"), events.front());
        EXPECT_GT(overflowAt, 0u);
    }
}

// In a child with a user and mount namespace of its own: a per-user watch
// limit lowered to 5 and a file system mounted inside the tree.
TEST_F(OvFsMonitorThreadTest, ChildWatchLimit)
{
    // In a normal run the test is skipped here; runMonitorChild starts it again with the variable
    // set.
    if (!std::getenv(kMonitorChildVar))
        GTEST_SKIP() << "runs only as the child of another test";
    // Eight folders and the root need nine watches, more than the limit of 5 allows.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(0, ::mkdir(path("d" + std::to_string(i)).c_str(), 0700));
    // Lowered until a probe in this namespace meets it: while other children
    // write their own limits at the same time, a write was seen to miss.
    bool lowered = false;
    for (int attempt = 0; attempt < 50 && !lowered; ++attempt) {
        std::ofstream limit("/proc/sys/user/max_inotify_watches");
        // The flush makes the write happen here, so that a refusal shows in the stream's state. It
        // ends the loop, since trying again would not help.
        if (!(limit << 5 << std::flush))
            break;
        limit.close();
        const int probe = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(probe, 0);
        for (int i = 0; i < 8 && !lowered; ++i)
            lowered = ::inotify_add_watch(probe, path("d" + std::to_string(i)).c_str(), IN_CREATE) < 0 && errno == ENOSPC;
        ::close(probe);
    }
    if (!lowered) {
        std::cerr << "the watch limit cannot be lowered here\n";
        // Exits with a code of its own because a skipped test would end the child with status 0,
        // which the parent would take for a pass.
        std::exit(kOvTestChildRefused);
    }
    OvTestLogCapture log(ovGetLogger(L"fs.watcher"), 6);
    startMonitor();
    // Folders without a watch would change unnoticed, so the volume hears of it in the same form
    // as a lost queue.
    ASSERT_TRUE(m_volume.waitFor("overflow " + m_key));
    EXPECT_TRUE(log.waitForCount(L"the limit user.max_inotify_watches is reached", 1));
    // The monitor keeps running.
    EXPECT_TRUE(m_monitor.isRunning());
    eventsThroughMarker("marker-still");
}

TEST_F(OvFsMonitorThreadTest, ChildNestedMount)
{
    if (!std::getenv(kMonitorChildVar))
        GTEST_SKIP() << "runs only as the child of another test";
    ASSERT_EQ(0, ::mkdir(path("mnt").c_str(), 0700));
    // Mounted before the monitor starts, so that the mount is already there when the folder is
    // added.
    if (::mount("ovtest", path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
        std::cerr << "tmpfs cannot be mounted here\n";
        std::exit(kOvTestChildRefused);
    }
    startMonitor();
    ASSERT_EQ(0, ::mkdir(path("mnt/sub").c_str(), 0700));
    touchMonitorFile(path("mnt/inside"), "1");
    touchMonitorFile(path("mnt/sub/deeper"), "1");
    touchMonitorFile(path("beside"), "1");
    const std::vector<std::string> events = eventsThroughMarker("marker");
    // The control: without it, the loop below would also pass if no events arrived at all.
    EXPECT_TRUE(hasMonitorEvent(events, "add " + key("beside")));
    for (const std::string& e : events)
        EXPECT_EQ(std::string::npos, e.find(key("mnt/").substr(0, key("mnt/").size() - 1))) << e;
    // Stopped before unmounting, because a file system with something open on it refuses to
    // unmount.
    m_monitor.stop();
    EXPECT_EQ(0, ::umount(path("mnt").c_str()));
}

namespace {

// Runs one of the child tests above by its full name in a process with its own user and mount
// namespace, so its lowered limit and its mount do not reach the rest of the system. A refusal
// becomes a skip, and any other non-zero status a failure.
void runMonitorChild(const char* test)
{
    const int status = ovTestRunChildInNamespaces(std::string("OvFsMonitorThreadTest.") + test,
                                                  {{kMonitorChildVar, "1"}});
    if (status == kOvTestChildRefused)
        GTEST_SKIP() << "the system refused a user and mount namespace of the test's own, or what it needs there";
    EXPECT_EQ(0, status);
}

} // namespace

// Uses no fixture, so the parent process has no monitor or temporary folder of its own while the
// child runs.
TEST(OvFsMonitorLimitsTest, WatchLimitIsAnOverflowAndTheMonitorKeepsRunning)
{
    runMonitorChild("ChildWatchLimit");
}

TEST(OvFsMonitorLimitsTest, NothingIsReportedFromAFileSystemMountedInsideTheTree)
{
    runMonitorChild("ChildNestedMount");
}
