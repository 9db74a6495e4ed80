// The road of a change from another computer: A and B each run the folder
// sync engine on the same root folder of one account, in homes of their own,
// through an ovserver over loopback. What A does on disk shows on B's disk,
// with A's bytes, and nothing half-done (an engine temporary) is left in a
// root or reaches the account.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "OvFsRoadTestUtil.h"
#include "OvString.h"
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

// The text as UTF-16 units in hex, four digits each, as ovtestclient's
// "wsname" takes any name.
std::string remoteRoadUnits(const OvString& text)
{
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        std::snprintf(unit, sizeof(unit), "%04x", static_cast<unsigned>(c) & 0xFFFFu);
        out += unit;
    }
    return out;
}

class OvFsRemoteRoadEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rootA = m_homes.file("a") + "/sync";
        m_rootB = m_homes.file("b") + "/sync";
        ASSERT_TRUE(mapRoadRootsOnTwoComputers(m_server, m_a, m_homes.file("a"), "5201", m_b, m_homes.file("b"), "5202"));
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

    // The DsId and key of the record at path, as "<dsid> <key>"; empty
    // when there is none.
    std::string recordOf(OvTestClient& client, const std::string& path)
    {
        for (const std::string& line : client.command("fsrecord " + path))
            if (line.compare(0, 7, "record ") == 0)
                return line.substr(7);
        return std::string();
    }

    // Both computers edit <stem>.txt while the server cannot answer: true
    // once both roots hold the name and one conflict copy
    // "<stem> (from ...).txt" beside it (among their top-level files), with
    // both edits between them and the same names and bytes on both sides.
    ::testing::AssertionResult editsOnBothSidesEndInOneConflictCopy(const std::string& stem)
    {
        const std::string name = stem + ".txt";
        ovTestWriteFile(m_rootA + "/" + name, "as first made");
        if (auto reached = bHolds(name, "as first made"); !reached)
            return reached;
        // Both engines have recorded the first version before the edits.
        const std::string pathA = m_rootA + "/" + name;
        const std::string pathB = m_rootB + "/" + name;
        for (OvTestClient* client : {&m_a, &m_b})
            if (!client->ok("fsidle 30", 60))
                return ::testing::AssertionFailure() << "not idle\n" << diagnostics();
        const std::string firstA = recordOf(m_a, pathA);
        const std::string firstB = recordOf(m_b, pathB);
        if (firstA.empty() || firstA != firstB)
            return ::testing::AssertionFailure() << "first records " << firstA << " and " << firstB << "\n"
                                                 << diagnostics();

        if (!m_server.freeze())
            return ::testing::AssertionFailure() << "the server did not freeze";
        ovTestWriteFile(pathA, "edited on A");
        ovTestWriteFile(pathB, "edited on B, a longer edit");
        // Each engine has taken its own edit as a new version before the
        // server answers again.
        auto newA = eventually(m_rootA, [&] { return recordOf(m_a, pathA) != firstA; }, "a new version on A");
        auto newB = eventually(m_rootB, [&] { return recordOf(m_b, pathB) != firstB; }, "a new version on B");
        m_server.thaw();
        if (!newA || !newB)
            return !newA ? newA : newB;

        const std::string prefix = stem + " (from ";
        // The top-level files of the stem's.
        const auto filesOf = [&](const std::string& root) {
            std::vector<std::string> files;
            for (const std::string& entry : remoteRoadTree(root))
                if (entry.compare(0, stem.size(), stem) == 0 && entry.find('/') == std::string::npos)
                    files.push_back(entry);
            return files;
        };
        const auto settled = [&](const std::string& root) {
            const std::vector<std::string> files = filesOf(root);
            if (files.size() != 2 || std::find(files.begin(), files.end(), name) == files.end())
                return false;
            const std::string copy = files[0] == name ? files[1] : files[0];
            if (copy.compare(0, prefix.size(), prefix) != 0 || copy.size() < 5 ||
                copy.substr(copy.size() - 5) != ").txt")
                return false;
            std::vector<std::string> bytes{remoteRoadRead(root + "/" + name), remoteRoadRead(root + "/" + copy)};
            std::sort(bytes.begin(), bytes.end());
            return bytes == std::vector<std::string>{"edited on A", "edited on B, a longer edit"};
        };
        for (const std::string& root : {m_rootA, m_rootB})
            if (auto done = eventually(root, [&] { return settled(root); }, "the name and one conflict copy"); !done)
                return done;
        // The same names with the same bytes on both sides.
        return eventually(
            m_rootB,
            [&] {
                const std::vector<std::string> files = filesOf(m_rootA);
                if (files != filesOf(m_rootB))
                    return false;
                return std::all_of(files.begin(), files.end(), [&](const std::string& file) {
                    return remoteRoadRead(m_rootA + "/" + file) == remoteRoadRead(m_rootB + "/" + file);
                });
            },
            "A's files with A's bytes");
    }

    // Both workspaces named by the UTF-16 units (hex) repeated times, then a
    // clash over the next file beside a folder "<stem> (from .." of the
    // root: editsOnBothSidesEndInOneConflictCopy, the copy named
    // "<stem> (from <local>).txt", that folder left empty, and nothing
    // reaches "<homes>/x", where a name out of a root would land.
    ::testing::AssertionResult clashWithBothComputersNamed(const std::string& units, size_t times,
                                                           const std::string& local)
    {
        const std::string stem = "s" + std::to_string(m_clashes++);
        const std::string trap = stem + " (from ..";
        fs::create_directories(m_homes.file("x"));
        for (const std::string workspace : {"ws_5201", "ws_5202"})
            if (!m_a.ok("wsname " + workspace + " " + units + " " + std::to_string(times)))
                return ::testing::AssertionFailure() << "not renamed\n" << diagnostics();
        fs::create_directories(m_rootA + "/" + trap);
        if (auto made = onB([&] { return fs::is_directory(m_rootB + "/" + trap); }, "the trap folder"); !made)
            return made;
        if (auto settled = editsOnBothSidesEndInOneConflictCopy(stem); !settled)
            return settled;
        const std::string copy = stem + " (from " + local + ").txt";
        for (const std::string& root : {m_rootA, m_rootB})
            if (!fs::is_regular_file(root + "/" + copy))
                return ::testing::AssertionFailure() << "no " << copy << " in " << root << ": "
                                                     << ::testing::PrintToString(remoteRoadTree(root));
        for (const std::string& root : {m_rootA, m_rootB})
            if (!remoteRoadTree(root + "/" + trap).empty())
                return ::testing::AssertionFailure() << "written in " << root << "/" << trap;
        if (!remoteRoadTree(m_homes.file("x")).empty())
            return ::testing::AssertionFailure() << "written outside the roots: "
                                                 << ::testing::PrintToString(remoteRoadTree(m_homes.file("x")));
        return ::testing::AssertionSuccess();
    }

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
    OvTestClient m_a{m_server};
    OvTestClient m_b{m_server};
    std::string m_rootA;
    std::string m_rootB;
    int m_clashes = 0;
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

// A large file (100 MiB) reaches B whole: it only ever shows under its name
// with all of A's bytes.
TEST_F(OvFsRemoteRoadEndToEndTest, ALargeFileReachesBWithAllOfAsBytes)
{
    const std::string big = roadNoise(kRoadLargeSize);
    ovTestWriteFile(m_rootA + "/large.bin", big);
    const std::string onDisk = m_rootB + "/large.bin";
    ASSERT_TRUE(onB(
        [&] {
            std::error_code error;
            return fs::file_size(onDisk, error) == big.size() && !error;
        },
        "large.bin at its full size"));
    EXPECT_EQ(OvTestSha1::of(big), OvTestSha1::of(remoteRoadRead(onDisk)));
    EXPECT_EQ((std::vector<std::string>{"large.bin"}), remoteRoadTree(m_rootB));
}

// An edit replaces B's bytes, B's old bytes going to B's Trash.
TEST_F(OvFsRemoteRoadEndToEndTest, AnEditOnAReplacesBsBytesAndTrashesTheOldOnes)
{
    ovTestWriteFile(m_rootA + "/a.txt", "first bytes");
    ASSERT_TRUE(bHolds("a.txt", "first bytes"));

    ovTestWriteFile(m_rootA + "/a.txt", "second bytes, longer");
    ASSERT_TRUE(bHolds("a.txt", "second bytes, longer"));
    // The swap puts the new bytes under the name first and trashes the
    // backup of the old ones a moment later.
    EXPECT_TRUE(onB(
        [&] {
            const std::vector<std::string> trash = bTrash();
            return std::find(trash.begin(), trash.end(), "first bytes") != trash.end();
        },
        "the first bytes in B's Trash"));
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

// A file deleted on A and restored there out of the account's recycle-bin
// folder comes back in both folders; B takes its bytes from the file cache
// its deleted copy went to, without a download.
TEST_F(OvFsRemoteRoadEndToEndTest, ARestoreOnAComesBackOnBFromItsFileCache)
{
    ovTestWriteFile(m_rootA + "/kept.txt", "bytes worth keeping");
    ASSERT_TRUE(bHolds("kept.txt", "bytes worth keeping"));
    const std::map<std::string, std::string> groups = roadGroups(m_a);
    ASSERT_EQ(1u, groups.count("kept.txt")) << ::testing::PrintToString(groups);
    const std::string group = groups.at("kept.txt");
    const std::vector<std::string> parent = m_a.command("parent " + group);
    const std::vector<std::string> bin = m_a.command("recyclebin");
    ASSERT_EQ(0u, parent.back().find("ok ")) << ::testing::PrintToString(parent);
    ASSERT_EQ(0u, bin.back().find("ok ")) << ::testing::PrintToString(bin);
    // The download that first brought the file is in B's log; none may
    // follow it.
    // (The group's name is relative to the working path the log prints.)
    const auto downloads = [&](const std::string& log) {
        std::istringstream in(log);
        size_t count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find("scheduled download of ") != std::string::npos &&
                     line.find("/" + group + ":") != std::string::npos;
        return count;
    };
    const std::string before = m_b.log();
    ASSERT_EQ(1u, downloads(before)) << before;

    fs::remove(m_rootA + "/kept.txt");
    ASSERT_TRUE(m_a.ok("waitparent " + group + " " + bin.back().substr(3) + " 60", 90)) << diagnostics();
    ASSERT_TRUE(bLacks("kept.txt"));
    ASSERT_TRUE(m_a.ok("restore " + group + " " + parent.back().substr(3))) << diagnostics();

    EXPECT_TRUE(bHolds("kept.txt", "bytes worth keeping"));
    EXPECT_TRUE(holds(m_rootA, "kept.txt", "bytes worth keeping"));
    const std::string after = m_b.log().substr(before.size());
    EXPECT_EQ(0u, downloads(after)) << after;
}

// B's own changes reach A the same way.
TEST_F(OvFsRemoteRoadEndToEndTest, ChangesOnBReachA)
{
    ovTestWriteFile(m_rootB + "/from b.txt", "made on B");
    EXPECT_TRUE(holds(m_rootA, "from b.txt", "made on B"));
}

// Both computers edit one file while the server cannot answer: once it can,
// neither edit is lost. Both folders hold the same two files, the name and
// one conflict copy, and between them both edits.
TEST_F(OvFsRemoteRoadEndToEndTest, EditsOnBothSidesWhileTheServerIsFrozenEndInOneConflictCopy)
{
    EXPECT_TRUE(editsOnBothSidesEndInOneConflictCopy("shared"));
}

// Any computer of the account can rename any computer's workspace, and a
// conflict copy is named after the computer the other version came from.
// Whatever the name the service carries, the clash ends as any other: the
// name and one conflict copy beside it under one plain name in each root,
// both edits kept, nothing written anywhere else, even where a folder of the
// root would lead a name holding ".." out of it. (Every hostile name meets
// every road in the engine's own tests; these cross the service.)
TEST_F(OvFsRemoteRoadEndToEndTest, HostileComputerNamesEndInOneConflictCopyInTheRoot)
{
    struct Case {
        const char* what;
        OvString name;
        std::string local;
    };
    const std::vector<Case> cases = {
        {"parent steps out of the root", L"../../../x/run", ".._.._.._x_run"},
        {"separators and a lone surrogate", L"Home/Office\\PC \xD800" L"b", "Home_Office_PC _b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(clashWithBothComputersNamed(remoteRoadUnits(c.name), 1, c.local));
    }
}

// Names at the service's record size limit: one just within it is carried
// and cut to fit a name on disk; one beyond it is refused by the service,
// said in its log, and both computers go on.
TEST_F(OvFsRemoteRoadEndToEndTest, ComputerNamesAtTheRecordSizeLimitAreCutOrRefused)
{
    // "s0 (from " and ").txt" leave 241 bytes of the 255 a name takes.
    EXPECT_TRUE(clashWithBothComputersNamed(remoteRoadUnits(L"c"), 100000, std::string(241, 'c')));

    ASSERT_TRUE(m_a.ok("wsname ws_5201 " + remoteRoadUnits(L"c") + " 300000")) << diagnostics();
    EXPECT_TRUE(eventually(
        m_rootA, [&] { return m_server.output().find("maximum record size exceeded") != std::string::npos; },
        "the service's refusal in its log"));
    ovTestWriteFile(m_rootA + "/after.txt", "after the refusal");
    EXPECT_TRUE(bHolds("after.txt", "after the refusal"));
    ovTestWriteFile(m_rootB + "/back.txt", "and back");
    EXPECT_TRUE(holds(m_rootA, "back.txt", "and back"));
    EXPECT_TRUE(remoteRoadTree(m_homes.file("x")).empty());
}

namespace {

// "a.txt" synced, then "A.txt" made beside it (while A runs, or while A is
// off) and, in some rows, both edited, or the kept file replaced by a rename
// while A is off; A then starts three times.
struct CaseTwinRow {
    const char* what;
    bool twinWhileOff;  // the twin and the edits are made while A is off
    bool edits;         // the twin, the kept file and the twin again are edited
    bool renames;       // each edit renames a new file over the old, as editors save
    bool keptReplacedWhileOff = false;  // a new file renamed over the kept one (after the twin) while A is off
};

std::ostream& operator<<(std::ostream& out, const CaseTwinRow& row)
{
    return out << row.what;
}

class OvFsCaseTwinRestartEndToEndTest : public OvFsRemoteRoadEndToEndTest,
                                        public ::testing::WithParamInterface<CaseTwinRow> {
protected:
    // The record's "stat" line: file id and size as A's engine keeps them.
    std::pair<std::string, std::string> recordedStat(const std::string& path)
    {
        for (const std::string& line : m_a.command("fsrecord " + path)) {
            std::istringstream in(line);
            std::string what;
            std::string fsid;
            std::string id;
            std::string size;
            std::string bytes;
            if ((in >> what >> fsid >> id >> size >> bytes) && what == "stat")
                return {id, bytes};
        }
        return {};
    }

    ::testing::AssertionResult quitA()
    {
        if (m_a.quit() != 0)
            return ::testing::AssertionFailure() << "A did not quit\n" << m_a.log();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult startA()
    {
        if (!startRoadClient(m_a, m_homes.file("a"), "5201") || !m_a.ok("fsstart 30", 60) ||
            m_a.command("fsroots 1 30", 60).back() != "ok" || !m_a.ok("fsidle 60", 90))
            return ::testing::AssertionFailure() << "A did not start again\n" << diagnostics();
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// Whatever the order the twins are made and edited in, and however often A
// starts again, the record stays the kept file's: B's file holds the kept
// file's bytes, both computers record the same version, the record holds
// the kept file's id and size, and no push ever fails.
TEST_P(OvFsCaseTwinRestartEndToEndTest, TheKeptTwinStaysTheRecordedOneAcrossRestarts)
{
    const CaseTwinRow& row = GetParam();
    const std::string kept = m_rootA + "/a.txt";
    const std::string twin = m_rootA + "/A.txt";
    std::string keptBytes = "kept, as first made";
    ovTestWriteFile(kept, keptBytes);
    ASSERT_TRUE(bHolds("a.txt", keptBytes));
    ASSERT_TRUE(m_a.ok("fsidle 60", 90)) << diagnostics();

    const auto save = [&](const std::string& path, const std::string& bytes) {
        if (!row.renames) {
            ovTestWriteFile(path, bytes);
            return;
        }
        const std::string scratch = m_homes.file("a") + "/scratch";
        ovTestWriteFile(scratch, bytes);
        fs::rename(scratch, path);
    };
    const auto makeTwin = [&] {
        save(twin, "the twin, longer than the kept file");
        if (!row.edits)
            return;
        if (!row.twinWhileOff)
            ASSERT_TRUE(m_a.ok("fsidle 60", 90)) << diagnostics();
        save(twin, "the twin, edited and longer still");
        keptBytes = "kept, edited";
        save(kept, keptBytes);
        if (!row.twinWhileOff)
            ASSERT_TRUE(bHolds("a.txt", keptBytes));
        save(twin, "the twin, edited once more, the longest of all");
    };
    if (!row.twinWhileOff) {
        makeTwin();
        ASSERT_TRUE(m_a.ok("fsidle 60", 90)) << diagnostics();
    }
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(quitA());
        if (start == 1 && row.twinWhileOff)
            makeTwin();
        if (start == 1 && row.keptReplacedWhileOff) {
            // Another file under the kept name: the record's file id and
            // birth time name no twin now, and the twin is the older file.
            keptBytes = "kept, saved by a rename while A was off";
            const std::string scratch = m_homes.file("a") + "/scratch";
            ovTestWriteFile(scratch, keptBytes);
            fs::rename(scratch, kept);
        }
        ASSERT_TRUE(startA());

        EXPECT_TRUE(bHolds("a.txt", keptBytes));
        EXPECT_TRUE(bLacks("A.txt"));
        ASSERT_TRUE(m_b.ok("fsidle 60", 90)) << diagnostics();
        EXPECT_EQ(remoteRoadRead(twin).substr(0, 8), "the twin") << "the twin itself is left as it is";
        // Both computers hold the same, current version of the one file.
        const std::string onA = recordOf(m_a, kept);
        EXPECT_FALSE(onA.empty()) << diagnostics();
        EXPECT_EQ(onA, recordOf(m_b, m_rootB + "/a.txt")) << diagnostics();
        struct stat keptStat {};
        ASSERT_EQ(0, ::stat(kept.c_str(), &keptStat));
        EXPECT_EQ(std::make_pair(std::to_string(keptStat.st_ino), std::to_string(keptBytes.size())),
                  recordedStat(kept))
            << "the record holds the twin's id or size\n" << diagnostics();
        EXPECT_EQ(std::string::npos, m_a.log().find("file push for")) << "a push failed\n" << m_a.log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OvFsCaseTwinRestartEndToEndTest,
    ::testing::Values(CaseTwinRow{"twin made while A runs", false, false, false},
                      CaseTwinRow{"twin made while A is off", true, false, false},
                      CaseTwinRow{"both twins edited while A runs", false, true, false},
                      CaseTwinRow{"both twins edited while A is off", true, true, false},
                      CaseTwinRow{"both twins saved by renames while A runs", false, true, true},
                      CaseTwinRow{"kept twin replaced by a rename while A is off", false, false, false, true},
                      CaseTwinRow{"twin made and kept twin replaced by a rename while A is off", true, false, false,
                                  true}),
    [](const ::testing::TestParamInfo<CaseTwinRow>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });
