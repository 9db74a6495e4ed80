// Two computers' folders converge however a process of theirs ends: A and B
// each run the folder sync engine on one root folder of the account, in
// homes of their own, through an ovserver over loopback. A process is
// killed (SIGKILL) in the middle of a transfer, or a computer is off while
// its folder or the other's changes, and is then started again on its data.
// Restarts are the recovery: afterwards both folders hold the tree the test
// wrote, what a download overwrote is in the Trash of that computer, no
// engine temporary or stub record is left, and one more restart of both
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "OvFsRoadTestUtil.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestFolderTree.h"
#include "OvTestPatience.h"
#include "OvTestServer.h"

namespace {

namespace fs = std::filesystem;

// The engine links and places about ten small files a second on a loaded
// machine, and a sanitizer's run handles each file at a fraction of that
// speed: the small files are 100 (40 there) and the large file
// kRoadLargeSize, so that each case stays within a minute.
#if defined(OV_SANITIZER_BUILD)
constexpr int kKillSmallFiles = 40;
#else
constexpr int kKillSmallFiles = 100;
#endif
constexpr size_t kKillLargeSize = kRoadLargeSize;
// The kill comes once a tenth of the large file, or a quarter of the small
// files, has moved.
constexpr int64_t kKillLargeMoved = static_cast<int64_t>(kKillLargeSize / 10);
constexpr size_t kKillSmallMoved = kKillSmallFiles / 4;

enum class KillWho { A, B, Server };
// When the process ends: while the large file or the small files travel
// from A to the account, or from the account to B; or it is off while
// the folders change.
enum class KillWhen { Upload, Download, Off };
enum class KillWork { LargeFile, SmallFiles, EditsInA, EditsInBoth };

struct KillRestartCase {
    const char* name;
    KillWho killed;
    KillWhen when;
    KillWork work;
    // Non-null: why the case is skipped for now.
    const char* waitsFor = nullptr;
};

void PrintTo(const KillRestartCase& row, std::ostream* out) { *out << row.name; }

// Bytes in every file below dir; what a transfer has written so far.
int64_t killBytesBelow(const std::string& dir)
{
    int64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code sized;
        if (it->is_regular_file(sized))
            total += static_cast<int64_t>(it->file_size(sized));
    }
    return total;
}

size_t killFilesIn(const std::string& dir)
{
    size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

class OvFsKillRestartFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rootA = m_homes.file("a") + "/sync";
        m_rootB = m_homes.file("b") + "/sync";
        ASSERT_TRUE(mapRoadRootsOnTwoComputers(m_server, m_a, m_homes.file("a"), "5301", m_b, m_homes.file("b"), "5302"));
        for (OvTestClient* client : {&m_a, &m_b})
            ASSERT_TRUE(startEngine(*client));
    }
    void TearDown() override
    {
        if (m_b.isRunning() && m_stoppedB)
            m_b.signal(SIGCONT);
        for (OvTestClient* client : {&m_a, &m_b}) {
            if (client->isRunning()) {
                EXPECT_EQ(0, client->quit()) << client->log();
            }
        }
        if (m_server.isRunning()) {
            EXPECT_EQ(0, m_server.stop()) << m_server.output();
        }
    }

    std::string diagnostics() { return roadDiagnostics(m_server, m_a, m_b); }
    std::string homeOf(const OvTestClient& client) { return m_homes.file(&client == &m_a ? "a" : "b"); }
    const std::string& rootOf(const OvTestClient& client) { return &client == &m_a ? m_rootA : m_rootB; }

    ::testing::AssertionResult startEngine(OvTestClient& client)
    {
        if (!client.ok("fsstart 30", 60) || client.command("fsroots 1 30", 60).back() != "ok")
            return ::testing::AssertionFailure() << "engine not started\n" << diagnostics();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult restart(OvTestClient& client)
    {
        if (client.isRunning())
            client.kill();
        const ::testing::AssertionResult started =
            startRoadClient(client, homeOf(client), &client == &m_a ? "5301" : "5302");
        return started ? startEngine(client) : started;
    }
    ::testing::AssertionResult restartServer()
    {
        m_server.stop(SIGKILL);
        if (!m_server.start())
            return ::testing::AssertionFailure() << "server not started again\n" << m_server.output();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult idle(OvTestClient& client)
    {
        if (!client.ok("fsidle 60", 90))
            return ::testing::AssertionFailure() << "never idle\n" << diagnostics();
        return ::testing::AssertionSuccess();
    }

    // Waits until done holds, looking every 20 ms: another process's disk
    // and state are watched, not a thread of this one.
    ::testing::AssertionResult eventually(const std::function<bool()>& done, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "never saw " << what << "\n" << diagnostics();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    // Both folders hold expected (names, kinds, sizes, SHA-1s). The sizes
    // are compared first, so that large files are hashed once they can be
    // equal.
    ::testing::AssertionResult converged(const OvTestFolderTree& expected)
    {
        std::vector<std::string> left;
        const bool same = static_cast<bool>(eventually(
            [&] {
                for (const std::string* root : {&m_rootA, &m_rootB}) {
                    if (!sameSizes(*root, expected))
                        return false;
                }
                left.clear();
                for (const std::string* root : {&m_rootA, &m_rootB}) {
                    for (const std::string& line : OvTestFolderTree::read(*root).differences(expected))
                        left.push_back(*root + ": " + line);
                }
                return left.empty();
            },
            "both folders equal"));
        if (same)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected\n" << expected.describe() << "A holds\n"
                                             << OvTestFolderTree::read(m_rootA).describe() << "B holds\n"
                                             << OvTestFolderTree::read(m_rootB).describe()
                                             << ::testing::PrintToString(left) << "\n" << diagnostics();
    }
    static bool sameSizes(const std::string& root, const OvTestFolderTree& expected)
    {
        size_t seen = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            const std::string relative = fs::relative(it->path(), root, error).string();
            const auto found = expected.entries().find(relative);
            if (found == expected.entries().end())
                return false;
            std::error_code sized;
            if (!found->second.folder && static_cast<int64_t>(it->file_size(sized)) != found->second.size)
                return false;
            ++seen;
        }
        return !error && seen == expected.entries().size();
    }

    std::vector<OvTestFolderTree::TrashEntry> trashOf(const OvTestClient& client)
    {
        return OvTestFolderTree::readTrash(homeOf(client) + "/.local/share/Trash");
    }
    static bool trashHolds(const std::vector<OvTestFolderTree::TrashEntry>& trash, const std::string& bytes)
    {
        const std::string sha1 = OvTestFolderTree::sha1OfBytes(bytes);
        return std::any_of(trash.begin(), trash.end(),
                           [&](const OvTestFolderTree::TrashEntry& entry) { return entry.entry.sha1 == sha1; });
    }
    std::vector<std::string> stubsOf(OvTestClient& client)
    {
        std::vector<std::string> stubs = client.command("fsstubs " + rootOf(client));
        if (!stubs.empty() && stubs.back() == "ok")
            stubs.pop_back();
        return stubs;
    }
    // Every version of the account's groups, as the client sees them:
    // "group key", sorted.
    static std::vector<std::string> versions(OvTestClient& client)
    {
        std::vector<std::string> out = client.command("versions");
        if (!out.empty() && out.back().compare(0, 2, "ok") == 0)
            out.pop_back();
        std::sort(out.begin(), out.end());
        return out;
    }

    // The lists equal; else the entries one lacks and the other has (a
    // printed list of a hundred versions is cut short).
    static ::testing::AssertionResult sameVersions(const std::vector<std::string>& expected,
                                                   const std::vector<std::string>& actual)
    {
        if (expected == actual)
            return ::testing::AssertionSuccess();
        std::vector<std::string> missing;
        std::vector<std::string> extra;
        std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                            std::back_inserter(missing));
        std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                            std::back_inserter(extra));
        return ::testing::AssertionFailure() << expected.size() << " versions expected, " << actual.size()
                                             << " seen; missing " << ::testing::PrintToString(missing)
                                             << ", extra " << ::testing::PrintToString(extra);
    }

    // What the kill interrupts: the test's writes in A's folder, and the
    // point at which the process is to end.
    void writeLarge() { ovTestWriteFile(m_rootA + "/large.bin", roadNoise(kKillLargeSize)); }
    void writeSmall()
    {
        fs::create_directories(m_rootA + "/many");
        for (int i = 0; i < kKillSmallFiles; ++i)
            ovTestWriteFile(m_rootA + "/many/f" + std::to_string(i) + ".txt",
                            "small file " + std::to_string(i) + std::string(static_cast<size_t>(i), '.'));
    }
    // The moment a transfer is under way: its bytes or files counted where
    // they arrive.
    ::testing::AssertionResult underWay(KillWhen when, KillWork work, int64_t serverBefore, int64_t cacheBefore)
    {
        if (work == KillWork::LargeFile && when == KillWhen::Upload)
            return eventually([&] { return killBytesBelow(m_server.directory()) - serverBefore >= kKillLargeMoved; },
                              "a tenth of the large file on the server");
        if (work == KillWork::LargeFile)
            return eventually([&] { return killBytesBelow(m_b.dataDirectory()) - cacheBefore >= kKillLargeMoved; },
                              "a tenth of the large file in B's cache");
        if (when == KillWhen::Upload)
            return eventually([&] { return roadGroups(m_b).size() >= kKillSmallMoved; }, "a quarter of the files on the server");
        return eventually([&] { return killFilesIn(m_rootB + "/many") >= kKillSmallMoved; },
                          "a quarter of the files in B's folder");
    }

    void kill(KillWho who)
    {
        if (who == KillWho::Server)
            m_server.stop(SIGKILL);
        else
            (who == KillWho::A ? m_a : m_b).kill();
    }
    ::testing::AssertionResult bringBack(KillWho who)
    {
        if (who == KillWho::Server)
            return restartServer();
        return restart(who == KillWho::A ? m_a : m_b);
    }

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
    // A lost server is looked for again soon: the cases restart it.
    OvTestClient m_a{m_server, 200};
    OvTestClient m_b{m_server, 200};
    std::string m_rootA;
    std::string m_rootB;
    bool m_stoppedB = false;
};

class OvFsKillRestartEndToEndTest : public OvFsKillRestartFixture,
                                    public ::testing::WithParamInterface<KillRestartCase> {
};

// The step of a download's placement on B after which B ends.
class OvFsCutPlacementEndToEndTest : public OvFsKillRestartFixture,
                                     public ::testing::WithParamInterface<const char*> {
protected:
    // True once B no longer answers.
    bool bEnded() { return m_b.command("fsstate", 5).back() == "error no answer"; }
};

} // namespace

TEST_P(OvFsKillRestartEndToEndTest, BothFoldersConvergeAndAnotherRestartChangesNothing)
{
    const KillRestartCase& row = GetParam();
    if (row.waitsFor)
        GTEST_SKIP() << row.waitsFor;
    OvTestFolderTree expected;
    // The bytes of the file edited where the test edits one, before and
    // after the edit on A and after the edit on B.
    const std::string before = "edited: the bytes before";
    const std::string editA = "edited: A's bytes, longer than before";
    const std::string editB = "edited: B's own bytes, longer than A's too";

    if (row.when != KillWhen::Off) {
        // A download is cut only once the whole upload is on the server:
        // B is held meanwhile, and its engine starts fetching once let go.
        if (row.when == KillWhen::Download) {
            ASSERT_TRUE(m_b.isRunning());
            m_b.signal(SIGSTOP);
            m_stoppedB = true;
        }
        const int64_t serverBefore = killBytesBelow(m_server.directory());
        const int64_t cacheBefore = killBytesBelow(m_b.dataDirectory());
        if (row.work == KillWork::LargeFile)
            writeLarge();
        else
            writeSmall();
        expected = OvTestFolderTree::read(m_rootA);
        if (row.when == KillWhen::Download) {
            ASSERT_TRUE(idle(m_a));
            m_b.signal(SIGCONT);
            m_stoppedB = false;
        }
        ASSERT_TRUE(underWay(row.when, row.work, serverBefore, cacheBefore));
        kill(row.killed);
        // The kill came in the middle of the download, not after it.
        if (row.when == KillWhen::Download && row.work == KillWork::LargeFile) {
            std::error_code error;
            EXPECT_NE(kKillLargeSize, fs::file_size(m_rootB + "/large.bin", error));
        } else if (row.when == KillWhen::Download) {
            EXPECT_GT(static_cast<size_t>(kKillSmallFiles), killFilesIn(m_rootB + "/many"));
        }
        ASSERT_TRUE(bringBack(row.killed));
    } else {
        // Both hold the first tree before one computer goes off.
        fs::create_directories(m_rootA + "/sub");
        for (const char* name : {"keep.txt", "rename.txt", "move.txt", "delete.txt"})
            ovTestWriteFile(m_rootA + "/" + name, std::string("bytes of ") + name);
        ovTestWriteFile(m_rootA + "/edit.txt", before);
        ASSERT_TRUE(converged(OvTestFolderTree::read(m_rootA)));
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));

        kill(row.killed);
        if (row.work == KillWork::EditsInBoth) {
            // A's edit reaches the account while B is off; B's own edit of
            // the same file waits on B's disk.
            ovTestWriteFile(m_rootA + "/edit.txt", editA);
            ASSERT_TRUE(idle(m_a));
            ovTestWriteFile(m_rootB + "/edit.txt", editB);
        } else {
            ovTestWriteFile(m_rootA + "/new.txt", "made while off");
            ovTestWriteFile(m_rootA + "/edit.txt", editA);
            fs::rename(m_rootA + "/rename.txt", m_rootA + "/renamed.txt");
            fs::rename(m_rootA + "/move.txt", m_rootA + "/sub/move.txt");
            fs::remove(m_rootA + "/delete.txt");
            expected = OvTestFolderTree::read(m_rootA);
        }
        ASSERT_TRUE(bringBack(row.killed));
    }

    if (row.work == KillWork::EditsInBoth) {
        // The name and one conflict copy, the one holding each edit; both
        // computers alike.
        ASSERT_TRUE(eventually(
            [&] {
                const OvTestFolderTree b = OvTestFolderTree::read(m_rootB);
                return b.entries().size() == 7 &&
                       OvTestFolderTree::read(m_rootA).differences(b).empty();
            },
            "the conflict copy on both computers"));
        expected = OvTestFolderTree::read(m_rootB);
        std::vector<std::string> edits;
        for (const auto& entry : expected.entries()) {
            if (entry.first.compare(0, 4, "edit") == 0)
                edits.push_back(entry.second.sha1);
        }
        std::sort(edits.begin(), edits.end());
        std::vector<std::string> both = {OvTestFolderTree::sha1OfBytes(editA), OvTestFolderTree::sha1OfBytes(editB)};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(both, edits) << expected.describe();
    }
    ASSERT_TRUE(converged(expected));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    ASSERT_TRUE(converged(expected));

    // What a download overwrote is in the Trash of the computer it left.
    if (row.work == KillWork::EditsInA) {
        EXPECT_TRUE(trashHolds(trashOf(m_b), before));
    }
    for (OvTestClient* client : {&m_a, &m_b})
        EXPECT_EQ(std::vector<std::string>(), stubsOf(*client)) << homeOf(*client);

    // One more restart of both finds nothing to do.
    const std::vector<std::string> versionsBefore = versions(m_b);
    const size_t trashA = trashOf(m_a).size();
    const size_t trashB = trashOf(m_b).size();
    for (OvTestClient* client : {&m_a, &m_b})
        ASSERT_TRUE(restart(*client));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    EXPECT_TRUE(converged(expected));
    EXPECT_TRUE(sameVersions(versionsBefore, versions(m_a))) << "A";
    EXPECT_TRUE(sameVersions(versionsBefore, versions(m_b))) << "B";
    EXPECT_EQ(trashA, trashOf(m_a).size());
    EXPECT_EQ(trashB, trashOf(m_b).size());
    for (OvTestClient* client : {&m_a, &m_b})
        EXPECT_EQ(std::vector<std::string>(), stubsOf(*client)) << homeOf(*client);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, OvFsKillRestartEndToEndTest,
    ::testing::Values(KillRestartCase{"AMidLargeUpload", KillWho::A, KillWhen::Upload, KillWork::LargeFile},
                      KillRestartCase{"ServerMidLargeUpload", KillWho::Server, KillWhen::Upload, KillWork::LargeFile},
                      KillRestartCase{"ServerMidLargeDownload", KillWho::Server, KillWhen::Download,
                                      KillWork::LargeFile},
                      KillRestartCase{"BMidLargeDownload", KillWho::B, KillWhen::Download, KillWork::LargeFile},
                      KillRestartCase{"AMidSmallUploads", KillWho::A, KillWhen::Upload, KillWork::SmallFiles},
                      // A kill between a new file's release to its name and
                      // the save of its record leaves the file with the
                      // version's bytes under a stub record; the next start
                      // fetches the same version again and must take that
                      // file as placed, not as the user's.
                      KillRestartCase{"BMidSmallDownloads", KillWho::B, KillWhen::Download, KillWork::SmallFiles},
                      KillRestartCase{"AOffWhileItsFolderChanges", KillWho::A, KillWhen::Off, KillWork::EditsInA},
                      KillRestartCase{"BOffWhileAsFolderChanges", KillWho::B, KillWhen::Off, KillWork::EditsInA},
                      KillRestartCase{"BOffWhileBothEditOneFile", KillWho::B, KillWhen::Off,
                                      KillWork::EditsInBoth}),
    [](const ::testing::TestParamInfo<KillRestartCase>& info) { return std::string(info.param.name); });

// A download replaces a file in three steps: its content is released from
// the cache to a temporary beside the file, the file is linked to a backup
// temporary and the content renamed over the file. However few of them a
// killed engine did, its next start leaves the name with one version's
// bytes and the other's in the Trash, asks for the new version again when
// it is not in place, and makes no version of its own (after the rename the
// file holds the new version under a record of the old one: an edit that
// equals the group's latest version).
TEST_P(OvFsCutPlacementEndToEndTest, TheNextStartLeavesTheNewBytesAtTheNameAndTheOldInTheTrash)
{
    const std::string step = GetParam();
    const std::string before = "the bytes before";
    const std::string after = "the bytes after, longer than before";
    ovTestWriteFile(m_rootA + "/a.txt", before);
    ASSERT_TRUE(converged(OvTestFolderTree::read(m_rootA)));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));

    ASSERT_TRUE(m_b.ok("fscut " + step + " " + m_rootB));
    ovTestWriteFile(m_rootA + "/a.txt", after);
    ASSERT_TRUE(eventually([&] { return bEnded(); }, "B ended at the " + step));
    m_b.kill();
    // What the cut left: the name with the old bytes until the rename, the
    // new ones after it, and the temporaries of the steps done.
    const OvTestFolderTree left = OvTestFolderTree::read(m_rootB);
    std::vector<std::string> temporaries;
    for (const auto& entry : left.entries()) {
        if (entry.first.compare(0, 4, ".~ov") == 0)
            temporaries.push_back(entry.second.sha1);
    }
    const std::string oldSha1 = OvTestFolderTree::sha1OfBytes(before);
    const std::string newSha1 = OvTestFolderTree::sha1OfBytes(after);
    ASSERT_TRUE(left.contains("a.txt")) << left.describe();
    EXPECT_EQ(step == "rename" ? newSha1 : oldSha1, left.entries().at("a.txt").sha1) << left.describe();
    const std::vector<std::string> leftBehind = step == "release" ? std::vector<std::string>{newSha1}
                                                : step == "link"  ? std::vector<std::string>{newSha1, oldSha1}
                                                                  : std::vector<std::string>{oldSha1};
    std::sort(temporaries.begin(), temporaries.end());
    std::vector<std::string> wanted = leftBehind;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(wanted, temporaries) << left.describe();

    ASSERT_TRUE(idle(m_a));
    const std::vector<std::string> versionsBefore = versions(m_a);
    ASSERT_TRUE(restart(m_b));
    const OvTestFolderTree expected = OvTestFolderTree::read(m_rootA);
    ASSERT_TRUE(converged(expected));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    EXPECT_TRUE(converged(expected));
    EXPECT_TRUE(trashHolds(trashOf(m_b), before));
    EXPECT_EQ(std::vector<std::string>(), stubsOf(m_b));
    EXPECT_TRUE(sameVersions(versionsBefore, versions(m_a))) << "A";
    EXPECT_TRUE(sameVersions(versionsBefore, versions(m_b))) << "B\n" << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Steps, OvFsCutPlacementEndToEndTest, ::testing::Values("release", "link", "rename"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
