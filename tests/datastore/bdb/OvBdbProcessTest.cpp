// Tests that need a second process. The child is this test program run again
// (fork, then exec at once) with only OvBdbChildProcess.Run selected and its
// task in the environment, so that it starts clean of the parent's threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OvBdbDatabase.h"
#include "OvBdbTestUtil.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvTempDir.h"
#include "OvTestChildProcess.h"
#include "OvTestLogCapture.h"

extern char** environ;

namespace {

const char* const kTaskVar = "OV_BDB_CHILD_TASK";
const char* const kBdbChildDirVar = "OV_BDB_CHILD_DIR";
const char* const kFdVar = "OV_BDB_CHILD_FD";
const char* const kCompressVar = "OV_BDB_CHILD_COMPRESS";

OvString recordPath(uint32_t i) { return L"/ov/1/r" + std::to_wstring(i); }

// A running child: its pid and the read end of its report pipe.
struct Child {
    pid_t pid = -1;
    int fd = -1;
};

Child spawnChild(const std::string& task, const std::string& dir, bool compress)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Everything exec needs is built before fork: the child only calls execve.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "OV_BDB_CHILD_", 13) != 0)
            env.emplace_back(*e);
    }
    env.push_back(std::string(kTaskVar) + "=" + task);
    env.push_back(std::string(kBdbChildDirVar) + "=" + dir);
    env.push_back(std::string(kFdVar) + "=" + std::to_string(fds[1]));
    env.push_back(std::string(kCompressVar) + "=" + (compress ? "1" : "0"));
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=OvBdbChildProcess.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// The child's whole answer as text, after it exits.
std::string childAnswer(const std::string& task, const std::string& dir)
{
    Child child = spawnChild(task, dir, false);
    std::string answer;
    char buf[256];
    size_t n;
    while ((n = ovTestReadSome(child.fd, buf, sizeof buf, 60000)) > 0)
        answer.append(buf, n);
    ::close(child.fd);
    ovTestWaitExit(child.pid);
    return answer;
}

} // namespace

// The child's side. Without a task in the environment it has nothing to do.
TEST(OvBdbChildProcess, Run)
{
    const char* task = std::getenv(kTaskVar);
    if (!task)
        GTEST_SKIP() << "runs only as the child of another test";
    const std::string dir = std::getenv(kBdbChildDirVar);
    const int fd = std::atoi(std::getenv(kFdVar));
    const bool compress = std::string(std::getenv(kCompressVar)) == "1";
    auto db = ovTestBdb(dir, compress);

    if (std::string(task) == "open") {
        try {
            db->open();
            db->close();
            ovTestWriteAll(fd, "OK", 2);
        } catch (const OvException& e) {
            const std::string text = ovToOsString(e.getMessage());
            ovTestWriteAll(fd, text.data(), text.size());
        }
        ::close(fd);
        return;
    }

    // "write": committed saves, each reported after it returned success, until
    // the parent kills this process.
    db->open();
    for (uint32_t i = 0; i < 10000000; ++i) {
        OvRecord record = ovTestBdbRecord(recordPath(i), L"payload " + std::to_wstring(i), i);
        if (db->saveRecord(OvPath(recordPath(i)), record, nullptr) != OV_DB_SUCCESS)
            break;
        if (!ovTestWriteAll(fd, &i, sizeof i))
            break;
    }
    ::_exit(3);
}

// A process killed in the middle of a stream of committed saves loses none of
// the saves that returned success: the next open recovers the environment.
TEST(OvBdbProcessTest, KilledWriterLosesNoReportedSave)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        OvTempDir dir;
        Child child = spawnChild("write", dir.path(), compress);
        ASSERT_GT(child.pid, 0);

        std::set<uint32_t> reported;
        uint32_t index = 0;
        while (reported.size() < 400 && ovTestReadSome(child.fd, &index, sizeof index, 60000) == sizeof index)
            reported.insert(index);
        ASSERT_EQ(400u, reported.size()) << "the writer stopped early";
        ::kill(child.pid, SIGKILL);
        const int status = ovTestWaitExit(child.pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Saves reported between the count and the kill count too.
        while (ovTestReadSome(child.fd, &index, sizeof index, 1000) == sizeof index)
            reported.insert(index);
        ::close(child.fd);

        OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.env"), 6);
        auto db = ovTestBdb(dir.path(), compress);
        db->open();
        EXPECT_TRUE(capture.contains(L".open with flag DB_RECOVER : Succeeded"));
        size_t missing = 0;
        for (uint32_t i : reported) {
            OvRecord record;
            if (db->getRecord(OvPath(recordPath(i)), record, nullptr) != OV_DB_SUCCESS) {
                ++missing;
                continue;
            }
            OvString dn;
            record.getStringField("dn", dn);
            EXPECT_EQ(L"payload " + std::to_wstring(i), dn);
        }
        EXPECT_EQ(0u, missing) << "of " << reported.size() << " reported saves";
        db->close();
    }
}

// One process at a time holds an environment: a second process is refused
// with the message, and may open it once the first has closed.
TEST(OvBdbProcessTest, SecondProcessIsRefusedUntilTheFirstCloses)
{
    OvTempDir dir;
    auto db = ovTestBdb(dir.path(), false);
    db->open();
    EXPECT_EQ("Requested database is already open in another process ", childAnswer("open", dir.path()));

    // A second database of this process in the same directory shares the
    // environment instead of being refused.
    auto sibling = ovTestBdb(dir.path(), false, L"sibling.bdb");
    sibling->open();
    sibling->close();
    EXPECT_EQ("Requested database is already open in another process ", childAnswer("open", dir.path()));

    db->close();
    EXPECT_EQ("OK", childAnswer("open", dir.path()));
    // And the child released it in turn.
    db->open();
    db->close();
}
