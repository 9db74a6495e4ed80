// A folder that cannot be read is not a deleted folder: A runs its engine as
// an unprivileged user (permissions never bind root), B beside it on the
// same root folder of the account, through an ovserver over loopback. A
// folder of A's root loses its read permission while A's engine is off;
// the start that follows cannot see into it and must leave its records,
// and every computer's files, as they are. Once it can be read again, a
// later start settles what changed in it meanwhile, and so does the running
// engine when the folder becomes readable while it runs, the sync folder's
// own top folder too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "OvFsRoadTestUtil.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvTestUnprivileged.h"

namespace {

namespace fs = std::filesystem;

class OvFsUnreadableFolderEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OV_TEST_SKIP_UNLESS_UNPRIVILEGED();
        // A's home lies in the test's folder, which must be open to A.
        ASSERT_TRUE(OvTestUnprivileged::handOver(m_homes.path()));
        m_a.setUnprivileged(true);
        m_rootA = m_homes.file("a") + "/sync";
        m_rootB = m_homes.file("b") + "/sync";
        ASSERT_TRUE(mapRoadRootsOnTwoComputers(m_server, m_a, m_homes.file("a"), kComputerA, m_b,
                                               m_homes.file("b"), "5402"));
        for (OvTestClient* client : {&m_a, &m_b})
            ASSERT_TRUE(startEngine(*client));
    }
    void TearDown() override
    {
        // Whatever failed, the fixture's folder must be removable.
        std::error_code ignored;
        fs::permissions(m_rootA, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::permissions(m_rootA + "/locked", fs::perms::owner_all, fs::perm_options::add, ignored);
        stopRoadClientsAndServer(m_server, {&m_a, &m_b});
    }

    std::string diagnostics() { return roadDiagnostics(m_server, m_a, m_b); }

    ::testing::AssertionResult startEngine(OvTestClient& client)
    {
        if (!client.ok("fsstart 30", 60) || client.command("fsroots 1 30", 60).back() != "ok" ||
            !client.ok("fsidle 60", 90))
            return ::testing::AssertionFailure() << "engine not started\n" << diagnostics();
        return ::testing::AssertionSuccess();
    }
    // A off, change() done meanwhile, A started again on its data.
    ::testing::AssertionResult restartA(const std::function<void()>& change)
    {
        if (m_a.quit() != 0)
            return ::testing::AssertionFailure() << "A did not quit\n" << m_a.log();
        change();
        const ::testing::AssertionResult started = startRoadClient(m_a, m_homes.file("a"), kComputerA);
        return started ? startEngine(m_a) : started;
    }
    // Polls another process's folder: no thread of this one to wait on.
    ::testing::AssertionResult eventually(const std::function<bool()>& done, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "never saw " << what << "\n" << diagnostics();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    // Writes the files (by paths below A's root, folders made), hands them
    // to A's user and waits until B holds them all and both are idle.
    ::testing::AssertionResult syncFiles(const std::map<std::string, std::string>& files)
    {
        for (const auto& file : files) {
            fs::create_directories(fs::path(m_rootA + "/" + file.first).parent_path());
            ovTestWriteFile(m_rootA + "/" + file.first, file.second);
        }
        if (!OvTestUnprivileged::handOver(m_rootA))
            return ::testing::AssertionFailure() << "A's root not handed over";
        for (const auto& file : files) {
            const ::testing::AssertionResult held = eventually(
                [&] { return ovTestReadFile(m_rootB + "/" + file.first) == file.second; }, "B holding " + file.first);
            if (!held)
                return held;
        }
        for (OvTestClient* client : {&m_a, &m_b})
            if (!client->ok("fsidle 60", 90))
                return ::testing::AssertionFailure() << "not idle\n" << diagnostics();
        return ::testing::AssertionSuccess();
    }

    static constexpr const char* kComputerA = "5401";
    static constexpr fs::perms kReadable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec;

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
    OvTestClient m_a{m_server};
    OvTestClient m_b{m_server};
    std::string m_rootA;
    std::string m_rootB;
};

} // namespace

TEST_F(OvFsUnreadableFolderEndToEndTest, AFolderThatCannotBeReadIsLeftAloneAndSyncsOnceItCanBeReadAgain)
{
    const std::map<std::string, std::string> files = {
        {"locked/one.txt", "one"}, {"locked/deeper/two.txt", "two"}, {"open.txt", "open"}};
    ASSERT_TRUE(syncFiles(files));
    const std::map<std::string, std::string> groups = roadGroups(m_b);
    ASSERT_EQ(3u, groups.size()) << testing::PrintToString(groups);

    // Edited and made unreadable while A is off: A's start cannot tell
    // either.
    ASSERT_TRUE(restartA([&] {
        ovTestWriteFile(m_rootA + "/locked/one.txt", "one, edited while it could not be read");
        fs::permissions(m_rootA + "/locked", fs::perms::none);
    }));
    ASSERT_TRUE(m_b.ok("fsidle 60", 90)) << diagnostics();
    const std::vector<std::string> bin = m_b.command("recyclebin");
    ASSERT_EQ(0u, bin.back().find("ok ")) << testing::PrintToString(bin);
    for (const auto& file : files) {
        SCOPED_TRACE(file.first);
        EXPECT_EQ(file.second, ovTestReadFile(m_rootB + "/" + file.first));
        const std::string name = fs::path(file.first).filename().string();
        ASSERT_EQ(1u, groups.count(name));
        const std::vector<std::string> info = m_b.command("fileinfo " + groups.at(name));
        EXPECT_FALSE(hasLine(info, "date_deleted")) << testing::PrintToString(info);
        EXPECT_NE(bin.back(), m_b.command("parent " + groups.at(name)).back());
        EXPECT_TRUE(m_a.ok("fsrecord " + m_rootA + "/" + file.first)) << diagnostics();
    }
    const std::string log = m_a.log();
    const size_t told = log.find("could not be examined");
    EXPECT_NE(std::string::npos, told) << log;
    EXPECT_EQ(std::string::npos, log.find("could not be examined", told + 1)) << log;

    // Readable again: the next start sees the edit and both computers hold
    // it.
    ASSERT_TRUE(restartA([&] { fs::permissions(m_rootA + "/locked", kReadable); }));
    EXPECT_TRUE(eventually(
        [&] { return ovTestReadFile(m_rootB + "/locked/one.txt") == "one, edited while it could not be read"; },
        "the edit on B"));
    EXPECT_EQ("two", ovTestReadFile(m_rootB + "/locked/deeper/two.txt"));
    EXPECT_EQ(3u, roadGroups(m_b).size()) << testing::PrintToString(roadGroups(m_b));

    // Unreadable again, with an edit deeper in and a delete, while A is
    // off; readable again while A runs: A's engine watches and scans the
    // folder then, with no restart, settles the delete, and hears what is
    // made in it from then on.
    ASSERT_TRUE(restartA([&] {
        ovTestWriteFile(m_rootA + "/locked/deeper/two.txt", "two, edited while it could not be read");
        fs::remove(m_rootA + "/locked/one.txt");
        fs::permissions(m_rootA + "/locked", fs::perms::none);
    }));
    ASSERT_TRUE(m_b.ok("fsidle 60", 90)) << diagnostics();
    EXPECT_EQ("two", ovTestReadFile(m_rootB + "/locked/deeper/two.txt"));
    EXPECT_TRUE(fs::exists(m_rootB + "/locked/one.txt"));
    fs::permissions(m_rootA + "/locked", kReadable);
    EXPECT_TRUE(eventually(
        [&] { return ovTestReadFile(m_rootB + "/locked/deeper/two.txt") == "two, edited while it could not be read"; },
        "the deeper edit on B without a restart"));
    ovTestWriteFile(m_rootA + "/locked/deeper/three.txt", "three");
    EXPECT_TRUE(eventually([&] { return ovTestReadFile(m_rootB + "/locked/deeper/three.txt") == "three"; },
                           "a file made in the folder once readable"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(m_rootB + "/locked/one.txt"); },
                           "the delete made while it could not be read on B without a restart"));
    const std::map<std::string, std::string> live = roadGroups(m_b);
    ASSERT_EQ(1u, live.count("one.txt")) << testing::PrintToString(live);
    EXPECT_EQ(bin.back(), m_b.command("parent " + live.at("one.txt")).back()) << "one.txt is not in Deleted Files";
    EXPECT_EQ(4u, live.size()) << testing::PrintToString(live);
}

TEST_F(OvFsUnreadableFolderEndToEndTest, ASyncFolderUnreadableAtStartIsWatchedAndScannedOnceItCanBeRead)
{
    const std::map<std::string, std::string> files = {
        {"kept.txt", "kept"}, {"edited.txt", "edited"}, {"gone.txt", "gone"}, {"deep/below.txt", "below"}};
    ASSERT_TRUE(syncFiles(files));

    // A starts with the sync folder itself unreadable: it stays linked but
    // cannot be watched, and A keeps trying (so A is not idle).
    ASSERT_EQ(0, m_a.quit()) << m_a.log();
    fs::permissions(m_rootA, fs::perms::none);
    ASSERT_TRUE(startRoadClient(m_a, m_homes.file("a"), kComputerA));
    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
    ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
    ASSERT_TRUE(eventually([&] { return m_a.log().find("failed start monitoring") != std::string::npos; },
                           "A failing to watch the unreadable sync folder"));

    // Changed while A runs and cannot see in; then readable again.
    ovTestWriteFile(m_rootA + "/made.txt", "made while it could not be read");
    ovTestWriteFile(m_rootA + "/edited.txt", "edited while it could not be read");
    ovTestWriteFile(m_rootA + "/deep/below.txt", "below, edited while it could not be read");
    fs::remove(m_rootA + "/gone.txt");
    ASSERT_TRUE(OvTestUnprivileged::handOver(m_rootA));
    fs::permissions(m_rootA, kReadable);

    // The running A scans it: every change reaches B, and a file made from
    // then on is heard.
    EXPECT_TRUE(eventually(
        [&] { return ovTestReadFile(m_rootB + "/made.txt") == "made while it could not be read"; },
        "the new file on B without a restart"));
    EXPECT_TRUE(eventually(
        [&] { return ovTestReadFile(m_rootB + "/edited.txt") == "edited while it could not be read"; },
        "the edit on B"));
    EXPECT_TRUE(eventually(
        [&] { return ovTestReadFile(m_rootB + "/deep/below.txt") == "below, edited while it could not be read"; },
        "the deeper edit on B"));
    EXPECT_TRUE(eventually([&] { return !fs::exists(m_rootB + "/gone.txt"); }, "the delete on B"));
    ovTestWriteFile(m_rootA + "/later.txt", "later");
    EXPECT_TRUE(eventually([&] { return ovTestReadFile(m_rootB + "/later.txt") == "later"; },
                           "a file made in the sync folder once watched"));
    EXPECT_TRUE(m_a.ok("fsidle 60", 90)) << diagnostics();
    EXPECT_EQ("kept", ovTestReadFile(m_rootB + "/kept.txt"));
}
