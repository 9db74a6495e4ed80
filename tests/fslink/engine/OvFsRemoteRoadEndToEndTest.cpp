// The road of a change from another computer: A and B each run the folder
// sync engine on the same root folder of one account, in homes of their own,
// through an ovserver over loopback. What A does on disk shows on B's disk,
// with A's bytes, and nothing half-done (an engine temporary) is left in a
// root or reaches the account.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "OvFsRoadTestUtil.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestPatience.h"
#include "OvTestServer.h"
#include "OvTestSha1.h"

namespace {

namespace fs = std::filesystem;

// The bytes of the file; "<missing>" when it cannot be read.
std::string remoteRoadRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below root, relative, folders with a trailing '/', sorted.
std::vector<std::string> remoteRoadTree(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string name = fs::relative(it->path(), root, error).string();
        if (it->is_directory(error))
            name += "/";
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool remoteRoadHasTemporary(const std::vector<std::string>& tree)
{
    return std::any_of(tree.begin(), tree.end(), [](const std::string& entry) {
        const size_t slash = entry.find_last_of('/', entry.size() > 1 ? entry.size() - 2 : 0);
        const std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
        return name.compare(0, 4, ".~ov") == 0;
    });
}

class OvFsRemoteRoadEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.output();
        m_rootA = m_homes.file("a") + "/sync";
        m_rootB = m_homes.file("b") + "/sync";
        fs::create_directories(m_rootA);
        fs::create_directories(m_rootB);
        ASSERT_TRUE(startRoadClient(m_a, m_homes.file("a"), "5201"));
        ASSERT_TRUE(startRoadClient(m_b, m_homes.file("b"), "5202"));
        ASSERT_TRUE(m_a.ok("fsroot sync " + m_rootA));
        // B maps the same root folder once A's record of it has arrived.
        ASSERT_TRUE(m_b.ok("rootinfo sync 1 60", 90)) << diagnostics();
        ASSERT_TRUE(m_b.ok("fsroot sync " + m_rootB));
        for (OvTestClient* client : {&m_a, &m_b}) {
            ASSERT_TRUE(client->ok("fsstart 30", 60)) << diagnostics();
            ASSERT_EQ("ok", client->command("fsroots 1 30", 60).back()) << diagnostics();
        }
    }
    void TearDown() override
    {
        // A swap's temporaries live beside their file for a moment; none is
        // left behind, and none ever reaches the account.
        for (const std::string& root : {m_rootA, m_rootB})
            EXPECT_FALSE(remoteRoadHasTemporary(remoteRoadTree(root))) << ::testing::PrintToString(remoteRoadTree(root));
        for (OvTestClient* client : {&m_a, &m_b}) {
            std::vector<std::string> names;
            for (const auto& group : roadGroups(*client))
                names.push_back(group.first + "/");
            EXPECT_FALSE(remoteRoadHasTemporary(names)) << ::testing::PrintToString(names);
        }
        EXPECT_EQ(0, m_a.quit()) << m_a.log();
        EXPECT_EQ(0, m_b.quit()) << m_b.log();
        EXPECT_EQ(0, m_server.stop()) << m_server.output();
    }

    std::string diagnostics() { return roadDiagnostics(m_server, m_a, m_b); }

    // Waits until the root satisfies done, looking at it every 50 ms.
    ::testing::AssertionResult eventually(const std::string& root, const std::function<bool()>& done,
                                          const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
        for (;;) {
            if (done())
                return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << root << " never showed " << what << "; it holds "
                                                     << ::testing::PrintToString(remoteRoadTree(root)) << "\n"
                                                     << diagnostics();
            // Another process's disk is watched, not a thread of this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ::testing::AssertionResult onB(const std::function<bool()>& done, const std::string& what)
    {
        return eventually(m_rootB, done, what);
    }
    ::testing::AssertionResult holds(const std::string& root, const std::string& name, const std::string& bytes)
    {
        return eventually(root, [&] { return remoteRoadRead(root + "/" + name) == bytes; }, name + " with its bytes");
    }
    ::testing::AssertionResult bHolds(const std::string& name, const std::string& bytes)
    {
        return holds(m_rootB, name, bytes);
    }
    ::testing::AssertionResult bLacks(const std::string& name)
    {
        return onB([&] { return !fs::exists(m_rootB + "/" + name); }, "no " + name);
    }
    // The exact spelling is listed (a case-only rename keeps the folded path).
    ::testing::AssertionResult bLists(const std::string& name)
    {
        return onB(
            [&] {
                const std::vector<std::string> tree = remoteRoadTree(m_rootB);
                return std::find(tree.begin(), tree.end(), name) != tree.end();
            },
            name + " listed");
    }
    // What B's Trash holds, its files' bytes.
    std::vector<std::string> bTrash()
    {
        std::vector<std::string> out;
        const std::string files = m_homes.file("b") + "/.local/share/Trash/files";
        std::error_code error;
        for (fs::directory_iterator it(files, error), end; !error && it != end; it.increment(error))
            out.push_back(remoteRoadRead(it->path().string()));
        return out;
    }

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
    OvTestClient m_a{m_server};
    OvTestClient m_b{m_server};
    std::string m_rootA;
    std::string m_rootB;
};

} // namespace

// New files of 0 B and 1 MiB and a new folder with a file reach B with
// exactly A's bytes.
TEST_F(OvFsRemoteRoadEndToEndTest, NewFilesAndFoldersReachBWithAsBytes)
{
    std::string mebibyte(1 << 20, '\0');
    for (size_t i = 0; i < mebibyte.size(); ++i)
        mebibyte[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    ovTestWriteFile(m_rootA + "/empty.txt", "");
    ovTestWriteFile(m_rootA + "/big.bin", mebibyte);
    fs::create_directories(m_rootA + "/docs");
    // A file written in the instant its folder appears is found by A's
    // scan of the new folder; this one comes once A watches the folder.
    ASSERT_TRUE(onB([&] { return fs::is_directory(m_rootB + "/docs"); }, "docs/"));
    ovTestWriteFile(m_rootA + "/docs/inner.txt", "inside");

    EXPECT_TRUE(bHolds("empty.txt", ""));
    ASSERT_TRUE(bHolds("big.bin", mebibyte));
    EXPECT_EQ(OvTestSha1::of(mebibyte), OvTestSha1::of(remoteRoadRead(m_rootB + "/big.bin")));
    EXPECT_TRUE(bHolds("docs/inner.txt", "inside"));
}

// An edit replaces B's bytes, B's old bytes going to B's Trash.
TEST_F(OvFsRemoteRoadEndToEndTest, AnEditOnAReplacesBsBytesAndTrashesTheOldOnes)
{
    ovTestWriteFile(m_rootA + "/a.txt", "first bytes");
    ASSERT_TRUE(bHolds("a.txt", "first bytes"));

    ovTestWriteFile(m_rootA + "/a.txt", "second bytes, longer");
    ASSERT_TRUE(bHolds("a.txt", "second bytes, longer"));
    const std::vector<std::string> trash = bTrash();
    EXPECT_NE(trash.end(), std::find(trash.begin(), trash.end(), "first bytes")) << ::testing::PrintToString(trash);
}

// A rename, a case-only rename and a move follow on B under the same file.
TEST_F(OvFsRemoteRoadEndToEndTest, RenamesAndMovesOnAFollowOnB)
{
    ovTestWriteFile(m_rootA + "/a.txt", "the bytes");
    fs::create_directories(m_rootA + "/docs");
    ASSERT_TRUE(bHolds("a.txt", "the bytes"));
    ASSERT_TRUE(onB([&] { return fs::is_directory(m_rootB + "/docs"); }, "docs/"));

    fs::rename(m_rootA + "/a.txt", m_rootA + "/b.txt");
    ASSERT_TRUE(bHolds("b.txt", "the bytes"));
    EXPECT_TRUE(bLacks("a.txt"));

    fs::rename(m_rootA + "/b.txt", m_rootA + "/B.TXT");
    ASSERT_TRUE(bLists("B.TXT"));
    EXPECT_TRUE(bHolds("B.TXT", "the bytes"));

    fs::rename(m_rootA + "/B.TXT", m_rootA + "/docs/B.TXT");
    ASSERT_TRUE(bHolds("docs/B.TXT", "the bytes"));
    EXPECT_TRUE(bLacks("B.TXT"));
    EXPECT_EQ((std::vector<std::string>{"docs/", "docs/B.TXT"}), remoteRoadTree(m_rootB));
}

// A file and a folder deleted on A leave B's folder; their bytes stay on B
// (in the file cache), nothing is left half-moved in the root.
TEST_F(OvFsRemoteRoadEndToEndTest, DeletesOnALeaveBsFolder)
{
    ovTestWriteFile(m_rootA + "/gone.txt", "gone");
    fs::create_directories(m_rootA + "/old");
    ASSERT_TRUE(onB([&] { return fs::is_directory(m_rootB + "/old"); }, "old/"));
    ovTestWriteFile(m_rootA + "/old/inner.txt", "inner");
    ovTestWriteFile(m_rootA + "/kept.txt", "kept");
    ASSERT_TRUE(bHolds("gone.txt", "gone"));
    ASSERT_TRUE(bHolds("old/inner.txt", "inner"));
    ASSERT_TRUE(bHolds("kept.txt", "kept"));

    fs::remove(m_rootA + "/gone.txt");
    fs::remove_all(m_rootA + "/old");
    EXPECT_TRUE(bLacks("gone.txt"));
    EXPECT_TRUE(bLacks("old"));
    EXPECT_TRUE(onB([&] { return remoteRoadTree(m_rootB) == std::vector<std::string>{"kept.txt"}; },
                    "only kept.txt"));
}

// B's own changes reach A the same way.
TEST_F(OvFsRemoteRoadEndToEndTest, ChangesOnBReachA)
{
    ovTestWriteFile(m_rootB + "/from b.txt", "made on B");
    EXPECT_TRUE(holds(m_rootA, "from b.txt", "made on B"));
}
