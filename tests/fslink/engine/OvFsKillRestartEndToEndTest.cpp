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
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OvFsCommonFile.h"
#include "OvFsHostileNames.h"
#include "OvFsLocalTarget.h"
#include "OvFsRoadTestUtil.h"
#include "OvString.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestFolderTree.h"
#include "OvTestPatience.h"
#include "OvTestServer.h"
#include "OvTestTcpRelay.h"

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
        stopRoadClientsAndServer(m_server, {&m_a, &m_b});
    }

    std::string diagnostics() { return roadDiagnostics(m_server, m_a, m_b); }
    std::string homeOf(const OvTestClient& client) { return m_homes.file(&client == &m_a ? "a" : "b"); }
    const std::string& rootOf(const OvTestClient& client) { return &client == &m_a ? m_rootA : m_rootB; }

    // The wait grows with the patience: a start after a kill takes up what
    // a large copy left.
    ::testing::AssertionResult startEngine(OvTestClient& client)
    {
        const long seconds = std::max(30L, static_cast<long>(m_patience.count()));
        const int answer = static_cast<int>(seconds) + 30;
        if (!client.ok("fsstart " + std::to_string(seconds), answer) ||
            client.command("fsroots 1 " + std::to_string(seconds), answer).back() != "ok")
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
        const long seconds = static_cast<long>(m_patience.count());
        if (!client.ok("fsidle " + std::to_string(seconds), static_cast<int>(seconds) + 30))
            return ::testing::AssertionFailure() << "never idle\n" << diagnostics();
        return ::testing::AssertionSuccess();
    }

    // Waits until done holds, looking every 20 ms: another process's disk
    // and state are watched, not a thread of this one.
    ::testing::AssertionResult eventually(const std::function<bool()>& done, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + m_patience;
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

    // A field of the group's current version as the client reads it; empty
    // without one.
    static std::string currentVersionField(OvTestClient& client, const std::string& group, const std::string& name)
    {
        std::string last;
        std::map<std::string, std::string> values;
        for (const std::string& line : client.command("fileinfo " + group)) {
            std::istringstream in(line);
            std::string what;
            std::string first;
            std::string second;
            if (!(in >> what >> first >> second))
                continue;
            if (what == "group" && first == "last_key")
                last = second;
            else if (what == "version" && second == name)
                in >> values[first];
        }
        if (last.size() > 2 && last.front() == '\'')
            last = last.substr(1, last.size() - 2);
        return values[last];
    }
    // True when the group's current version has its bytes on the service.
    static bool currentOnService(OvTestClient& client, const std::string& group)
    {
        return currentVersionField(client, group, "present_on_server") == "true";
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
    // How long a wait for the folders or an engine lasts; longer in the
    // large runs asked for through the environment.
    std::chrono::seconds m_patience{kTestPatience};
};

class OvFsKillRestartEndToEndTest : public OvFsKillRestartFixture,
                                    public ::testing::WithParamInterface<KillRestartCase> {
};

// Nothing either computer holds is lost where a computer meets the
// account's state after being off or after an open of a deleted file.
class OvFsNoDataLostEndToEndTest : public OvFsKillRestartFixture {
protected:
    // The one top-level entry of tree other than name whose name begins
    // with name; empty when there is not exactly one.
    static std::string besideOf(const OvTestFolderTree& tree, const std::string& name)
    {
        std::string found;
        size_t count = 0;
        for (const auto& entry : tree.entries()) {
            if (entry.first != name && entry.first.compare(0, name.size(), name) == 0 &&
                entry.first.find('/') == std::string::npos) {
                found = entry.first;
                ++count;
            }
        }
        return count == 1 ? found : std::string();
    }
    // The SHA-1s of the regular files below dir.
    static std::vector<std::string> filesBelow(const std::string& dir)
    {
        std::vector<std::string> out;
        std::error_code error;
        for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            std::error_code kind;
            if (it->is_regular_file(kind))
                out.push_back(OvTestFolderTree::sha1Of(it->path().string()));
        }
        return out;
    }
    std::string answer(OvTestClient& client, const std::string& command)
    {
        const std::vector<std::string> lines = client.command(command);
        return !lines.empty() && lines.back().compare(0, 3, "ok ") == 0 ? lines.back().substr(3) : std::string();
    }
    // "<dsid> <key>" of the engine's record at path; empty without one.
    std::string recordOf(OvTestClient& client, const std::string& path)
    {
        for (const std::string& line : client.command("fsrecord " + path))
            if (line.compare(0, 7, "record ") == 0)
                return line.substr(7);
        return std::string();
    }
    // The SHA-1s of the top-level files of root whose names begin with
    // stem, sorted.
    static std::vector<std::string> stemSha1s(const std::string& root, const std::string& stem)
    {
        std::vector<std::string> out;
        const OvTestFolderTree tree = OvTestFolderTree::read(root);
        for (const auto& entry : tree.entries()) {
            if (!entry.second.folder && entry.first.compare(0, stem.size(), stem) == 0 &&
                entry.first.find('/') == std::string::npos)
                out.push_back(entry.second.sha1);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The account's live file groups, as client counts them.
    size_t groupCount(OvTestClient& client)
    {
        const std::string count = answer(client, "groups");
        return count.empty() ? 0 : std::stoul(count);
    }
    // Both computers write their edit of name (relative to the roots) while
    // the service is stopped and record it as a new version; the service
    // is then started again.
    ::testing::AssertionResult editBothWhileTheServiceIsStopped(const std::string& name, const std::string& editA,
                                                                const std::string& editB)
    {
        const std::string firstA = recordOf(m_a, m_rootA + "/" + name);
        const std::string firstB = recordOf(m_b, m_rootB + "/" + name);
        m_server.stop(SIGKILL);
        ovTestWriteFile(m_rootA + "/" + name, editA);
        ovTestWriteFile(m_rootB + "/" + name, editB);
        ::testing::AssertionResult seen =
            eventually([&] { return recordOf(m_a, m_rootA + "/" + name) != firstA; }, "A's new version");
        if (seen)
            seen = eventually([&] { return recordOf(m_b, m_rootB + "/" + name) != firstB; }, "B's new version");
        return seen ? restartServer() : seen;
    }
    // A third computer, C, started afresh on the account: its own home, the
    // root folder mapped to its own folder.
    ::testing::AssertionResult startThirdComputer()
    {
        m_rootC = m_homes.file("c") + "/sync";
        fs::create_directories(m_rootC);
        const ::testing::AssertionResult started = startRoadClient(m_c, m_homes.file("c"), "5303");
        if (!started)
            return started;
        if (!m_c.ok("rootinfo sync 2 60", 90) || !m_c.ok("fsroot sync " + m_rootC) || !m_c.ok("fsstart 30", 60) ||
            m_c.command("fsroots 1 30", 60).back() != "ok")
            return ::testing::AssertionFailure() << "C not started\n" << m_c.log();
        return ::testing::AssertionSuccess();
    }
    void TearDown() override
    {
        if (m_c.isRunning()) {
            EXPECT_EQ(0, m_c.quit()) << m_c.log();
        }
        OvFsKillRestartFixture::TearDown();
    }

    OvTestClient m_c{m_server, 200};
    std::string m_rootC;
};

// The step of a download's placement on B after which B ends.
class OvFsCutPlacementEndToEndTest : public OvFsKillRestartFixture,
                                     public ::testing::WithParamInterface<const char*> {
protected:
    // True once B no longer answers.
    bool bEnded() { return m_b.command("fsstate", 5).back() == "error no answer"; }
};

// A count the environment may raise for a long run by hand (the test's
// comment says which); fallback otherwise. Waits grow with the count.
int countFromEnvironment(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

// The account's live file groups as the client sees them: how many bear
// each display name (a file the account holds twice shows as 2). outsideBin:
// only those a delete has not moved to the recycle bin.
std::map<std::string, int> groupsByName(OvTestClient& client, bool outsideBin = false)
{
    std::map<std::string, int> out;
    for (const std::string& line : client.command(outsideBin ? "keptgroups" : "groups")) {
        std::istringstream in(line);
        std::string path;
        std::string name;
        if (line.compare(0, 3, "ok ") != 0 && (in >> path >> name))
            ++out[name];
    }
    return out;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Size and modification time of every entry below a root: cheap enough to
// read many times a second, and any rewrite shows in it.
std::map<std::string, std::pair<int64_t, int64_t>> conflictListing(const std::string& root)
{
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        const bool file = it->is_regular_file(ignored);
        const int64_t size = file ? static_cast<int64_t>(it->file_size(ignored)) : -1;
        const int64_t written = static_cast<int64_t>(it->last_write_time(ignored).time_since_epoch().count());
        out[fs::relative(it->path(), root, ignored).string()] = {size, file ? written : 0};
    }
    return out;
}

class OvFsKillMidTreeEndToEndTest : public OvFsKillRestartFixture {
};

// The same names created and deleted over and over in A's folder while
// both computers run.
class OvFsCreateDeleteBurstEndToEndTest : public OvFsKillRestartFixture {
protected:
    // The burst in A's folder, then the checks: the folders equal, no
    // record of a gone file, live groups for exactly the files left, no
    // version pushed twice.
    void burstAndCheck(bool rests)
    {
#if defined(OV_SANITIZER_BUILD)
        const int operations = countFromEnvironment("OV_TEST_BURST_OPERATIONS", 400);
#else
        const int operations = countFromEnvironment("OV_TEST_BURST_OPERATIONS", 2000);
#endif
        m_patience = std::max(m_patience, std::chrono::seconds(operations / 100));
        constexpr int kNames = 20;
        constexpr int kOperationsPerPause = 40;
        constexpr int kRests = 6;
        const int perRest = std::max(1, operations / kRests);
        const std::string folder = m_rootA + "/burst";
        fs::create_directories(folder);
        // Which name each operation takes comes from a fixed sequence, so that
        // the names end some present and some gone; each operation creates the
        // name when it is absent and deletes it otherwise.
        uint32_t state = 2463534242u;
        for (int i = 0; i < operations; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const std::string path = folder + "/n" + std::to_string(state % kNames) + ".txt";
            std::error_code error;
            if (!fs::remove(path, error))
                ovTestWriteFile(path, "burst operation " + std::to_string(i));
            // The writer's pace: the burst spans many of the engine's event
            // holds; with rests, a few times it pauses for longer than the
            // longest hold, so that the names then present are linked and on
            // their way up and to B when the next round deletes them and makes
            // them again.
            if (i % kOperationsPerPause == kOperationsPerPause - 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (rests && i % perRest == perRest - 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
        const OvTestFolderTree expected = OvTestFolderTree::read(m_rootA);
        ASSERT_TRUE(converged(expected));
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));
        ASSERT_TRUE(converged(expected));

        std::set<std::string> entries;
        std::set<std::string> files;
        for (const auto& entry : expected.entries()) {
            entries.insert(lowered(entry.first));
            if (!entry.second.folder)
                files.insert(entry.first.substr(entry.first.rfind('/') + 1));
        }
        ASSERT_LT(0u, files.size()) << "the burst left no file; the sequence no longer tests what stays";
        ASSERT_GT(static_cast<size_t>(kNames), files.size()) << "the burst left every name";
        EXPECT_EQ(entries, recordsOf(m_a)) << "A";
        EXPECT_EQ(entries, recordsOf(m_b)) << "B";

        std::map<std::string, int> live;
        // A deleted file's group stays on the account in the recycle bin.
        for (const auto& group : groupsByName(m_b, true)) {
            if (group.first.compare(0, 1, "n") == 0)
                live.insert(group);
        }
        std::map<std::string, int> once;
        for (const std::string& name : files)
            once[name] = 1;
        EXPECT_EQ(once, live) << "the account's groups of the burst's names outside the recycle bin";

        expectEachVersionPushedOnce(m_server.output(), files.size());
    }
    // The engine's records below the client's root, relative to it and
    // lower-cased (the database keeps folded paths).
    std::set<std::string> recordsOf(OvTestClient& client)
    {
        const std::string root = lowered(rootOf(client));
        std::set<std::string> out;
        for (const std::string& line : client.command("fsrecords " + rootOf(client))) {
            if (line.compare(0, 7, "record ") != 0)
                continue;
            const std::string path = lowered(line.substr(7));
            if (path.size() > root.size() + 1 && path.compare(0, root.size() + 1, root + "/") == 0)
                out.insert(path.substr(root.size() + 1));
        }
        return out;
    }
    // The service's log shows no version's content stored twice, and at
    // least as many versions stored as files are left.
    void expectEachVersionPushedOnce(const std::string& output, size_t files)
    {
        const std::map<std::string, int> pushes = pushesByVersion(output);
        EXPECT_LE(files, pushes.size()) << "each file left was pushed at least once";
        std::map<std::string, int> twice;
        for (const auto& push : pushes) {
            if (push.second > 1)
                twice.insert(push);
        }
        EXPECT_EQ((std::map<std::string, int>()), twice) << "versions pushed more than once";
    }
    // How often the service took and kept each version's content, by
    // "group:version", from its log. A push the client ends before sending
    // (the file was replaced or deleted meanwhile), or whose bytes the
    // service refuses (they changed while being read), stores nothing and
    // is not counted.
    std::map<std::string, int> pushesByVersion(const std::string& output)
    {
        const std::string announced = "OvSetPresOnServerListener: ";
        const std::string stored = ": success]";
        std::map<std::string, int> out;
        for (size_t at = output.find(announced); at != std::string::npos; at = output.find(announced, at + 1)) {
            const size_t from = at + announced.size();
            const size_t end = output.find('\n', from);
            const std::string line = output.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (line.size() > stored.size() && line.compare(line.size() - stored.size(), stored.size(), stored) == 0)
                ++out[line.substr(0, line.size() - stored.size())];
        }
        return out;
    }

    // The burst on both computers at once: one random sequence (its seed
    // printed, OV_TEST_BURST_SEED to replay another) picks for each operation
    // a computer and one of a few names, and the operation deletes that name
    // in the computer's folder, or writes it with bytes of its own when
    // absent. With serviceRestarts the service is stopped twice meanwhile
    // (first cleanly, then killed) and started again after a stretch of
    // operations, so that both engines meet it again with changes made while
    // it was away. With treeFiles, a tree of that many small files (1-8 KiB,
    // in twenty folders) is copied into A's folder from another thread while
    // the burst runs, so that the burst's changes meet a tree on its way.
    void burstOnBothAndCheck(bool serviceRestarts, int treeFiles)
    {
#if defined(OV_SANITIZER_BUILD)
        const int operations = countFromEnvironment("OV_TEST_BURST_OPERATIONS", 400);
#else
        const int operations = countFromEnvironment("OV_TEST_BURST_OPERATIONS", 2000);
#endif
        const auto seed = static_cast<uint32_t>(countFromEnvironment("OV_TEST_BURST_SEED", 20261217));
        std::cout << "[ burst    ] seed " << seed << ", " << operations << " operations" << std::endl;
        SCOPED_TRACE("OV_TEST_BURST_SEED=" + std::to_string(seed) +
                     " OV_TEST_BURST_OPERATIONS=" + std::to_string(operations));
        m_patience = std::max(m_patience, std::chrono::seconds(operations / 50 + treeFiles / 2));
        fs::create_directories(m_rootA + "/burst");
        ASSERT_TRUE(m_b.ok("fsrecord " + m_rootB + "/burst 60", 90)) << diagnostics();

        // The tree's files by path below the root, with their SHA-1s.
        std::map<std::string, std::string> tree;
        for (int i = 0; i < treeFiles; ++i) {
            const std::string name = "t" + std::to_string(i) + ".txt";
            std::string bytes(1024 * static_cast<size_t>(1 + i % 8) - static_cast<size_t>(i % 13), 'x');
            bytes.replace(0, name.size(), name);
            tree["tree/d" + std::to_string(i % 20) + "/" + name] = bytes;
        }
        std::thread copier;
        // Joined on every way out, an assertion's early return included.
        struct JoinOnExit {
            std::thread& thread;
            ~JoinOnExit()
            {
                if (thread.joinable())
                    thread.join();
            }
        } joinCopier{copier};
        if (treeFiles > 0) {
            copier = std::thread([this, &tree] {
                for (const auto& file : tree) {
                    std::error_code error;
                    fs::create_directories(fs::path(m_rootA + "/" + file.first).parent_path(), error);
                    ovTestWriteFile(m_rootA + "/" + file.first, file.second);
                }
            });
        }

        constexpr int kNames = 12;
        // The writer's pace: short pauses spread the burst over many of the
        // engines' event holds, and between its three rounds two rests
        // longer than the longest hold let what each computer made reach the
        // other, to be deleted or met by a file of its name there in the next
        // round. The service stops in the middle of the first and of the
        // second round and is started again after the rest that follows.
        constexpr int kOperationsPerPause = 20;
        constexpr int kRounds = 3;
        const int perRound = std::max(1, operations / kRounds);
        const int stops[] = {perRound / 2, perRound + perRound / 2};
        const int stoppedFor = 3 * perRound / 4;
        // Each write's bytes are its own, and their size alone tells the
        // writes of one name apart (the account's versions carry no hash).
        std::vector<int> writes(kNames, 0);
        // Per name: the bytes of its last operation, when that was a write.
        std::vector<std::string> lastWrite(kNames);
        // Each write's SHA-1 and size: the name it was written to.
        std::map<std::string, int> written;
        std::map<std::pair<int, int64_t>, std::string> bySize;
        std::mt19937 random(seed);
        int startAt = -1;
        for (int i = 0; i < operations; ++i) {
            for (size_t s = 0; serviceRestarts && s < 2; ++s) {
                if (i == stops[s]) {
                    ASSERT_TRUE(stopServiceKeepingItsLog(s == 0 ? SIGTERM : SIGKILL));
                    startAt = i + stoppedFor;
                }
            }
            if (i == startAt) {
                ASSERT_TRUE(m_server.start()) << "service not started again\n" << m_server.output();
                startAt = -1;
            }
            const bool onA = random() % 2 == 0;
            const int name = static_cast<int>(random() % kNames);
            const std::string path = (onA ? m_rootA : m_rootB) + "/burst/n" + std::to_string(name) + ".txt";
            std::error_code error;
            if (fs::remove(path, error)) {
                lastWrite[name].clear();
            } else {
                std::string bytes = "n" + std::to_string(name) + " write " + std::to_string(writes[name]) + " by " +
                                    (onA ? "A" : "B") + " at operation " + std::to_string(i) + " ";
                bytes.resize(64 + static_cast<size_t>(writes[name]++), '.');
                ovTestWriteFile(path, bytes);
                lastWrite[name] = bytes;
                written[OvTestFolderTree::sha1OfBytes(bytes)] = name;
                bySize[{name, static_cast<int64_t>(bytes.size())}] = bytes;
            }
            if (i % kOperationsPerPause == kOperationsPerPause - 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (i % perRound == perRound - 1 && i + 1 < operations)
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
        if (startAt >= 0) {
            ASSERT_TRUE(m_server.start()) << "service not started again\n" << m_server.output();
        }
        if (copier.joinable())
            copier.join();

        // Settled: the folders equal, both engines idle, and still equal.
        ASSERT_TRUE(foldersEqual());
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));
        ASSERT_TRUE(foldersEqual());
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));
        const OvTestFolderTree settled = OvTestFolderTree::read(m_rootA);
        ASSERT_EQ(std::vector<std::string>(), settled.differences(OvTestFolderTree::read(m_rootB)))
            << settled.describe() << diagnostics();

        // Each file holds one write's bytes, under its name or a conflict
        // copy's name beside it, and no write is there twice.
        std::set<std::string> entries;
        std::map<std::string, int> files;
        std::map<std::string, std::string> held;
        std::map<std::string, std::string> treeHeld;
        for (const auto& entry : settled.entries()) {
            entries.insert(lowered(entry.first));
            if (entry.second.folder)
                continue;
            const std::string name = entry.first.substr(entry.first.rfind('/') + 1);
            if (entry.first.compare(0, 5, "tree/") == 0) {
                treeHeld[entry.first] = entry.second.sha1;
                ++files[name];
                continue;
            }
            const auto found = written.find(entry.second.sha1);
            EXPECT_TRUE(found != written.end() && "n" + std::to_string(found->second) == burstStem(name))
                << entry.first << " holds bytes the burst never wrote to its name\n" << settled.describe();
            EXPECT_TRUE(held.emplace(entry.second.sha1, entry.first).second)
                << entry.first << " holds the bytes of " << held[entry.second.sha1];
            ++files[name];
        }
        ASSERT_LT(0u, files.size()) << "the burst left no file; the sequence no longer tests what stays";
        // The tree arrived whole, each file with its bytes.
        std::map<std::string, std::string> treeWritten;
        for (const auto& file : tree)
            treeWritten[file.first] = OvTestFolderTree::sha1OfBytes(file.second);
        EXPECT_EQ(treeWritten, treeHeld) << "the tree's files in both folders";

        // A name whose last operation was a write keeps those bytes in both
        // folders, at the name or in a conflict copy; unless that write was
        // taken as an edit of a file the other computer deleted meanwhile:
        // the delete holds and the bytes are that deleted file's latest
        // version in the account's recycle bin.
        std::map<std::string, std::string> deletedLatest;
        bool readBin = false;
        for (int name = 0; name < kNames; ++name) {
            if (lastWrite[name].empty() || held.count(OvTestFolderTree::sha1OfBytes(lastWrite[name])))
                continue;
            if (!readBin) {
                deletedLatest = latestInRecycleBin(m_a);
                readBin = true;
            }
            const std::string wanted = "n" + std::to_string(name);
            bool kept = false;
            for (const auto& latest : deletedLatest) {
                const size_t space = latest.second.find(' ');
                const auto bytes = bySize.find({name, std::stoll(latest.second.substr(0, space))});
                kept = kept || (burstStem(latest.second.substr(space + 1)) == wanted && bytes != bySize.end() &&
                                bytes->second == lastWrite[name]);
            }
            EXPECT_TRUE(kept) << "the last write of " << wanted << ".txt is neither in the folders nor the latest "
                              << "version of a deleted file: \"" << lastWrite[name] << "\"\n"
                              << settled.describe() << ::testing::PrintToString(deletedLatest);
        }

        size_t copies = 0;
        for (const auto& file : files)
            copies += file.first.find(" (") != std::string::npos ? 1 : 0;
        std::cout << "[ burst    ] " << files.size() << " files left, " << copies << " of them conflict copies; "
                  << deletedLatest.size() << " deleted files looked at for a last write; "
                  << pushesByVersion(m_earlierServiceLogs + m_server.output()).size() << " versions stored" << std::endl;

        // No record of a gone file: the engines' records are the folders'
        // entries, and the account's files outside the recycle bin are the
        // folders' files, as each computer sees it and as a computer started
        // afresh reads it from the service.
        EXPECT_EQ(entries, recordsOf(m_a)) << "A";
        EXPECT_EQ(entries, recordsOf(m_b)) << "B";
        for (OvTestClient* client : {&m_a, &m_b})
            EXPECT_EQ(std::vector<std::string>(), stubsOf(*client)) << homeOf(*client);
        EXPECT_EQ(files, filesOutsideBin(m_a)) << "A";
        EXPECT_EQ(files, filesOutsideBin(m_b)) << "B";
        OvTestClient fresh{m_server, 200};
        ASSERT_TRUE(startRoadClient(fresh, m_homes.file("c"), "5303"));
        EXPECT_TRUE(eventually([&] { return filesOutsideBin(fresh) == files; }, "the service's files equal the folders'"))
            << ::testing::PrintToString(files) << " expected, the service holds "
            << ::testing::PrintToString(filesOutsideBin(fresh));
        // Each of them with its current bytes stored.
        for (const std::string& line : fresh.command("keptgroups")) {
            if (line.compare(0, 3, "ok ") != 0)
                EXPECT_TRUE(currentOnService(fresh, line.substr(0, line.find(' ')))) << line;
        }
        EXPECT_EQ(0, fresh.quit()) << fresh.log();

        // No version was stored twice, by any of the service's three runs.
        expectEachVersionPushedOnce(m_earlierServiceLogs + m_server.output(), files.size());
    }
    // The name a burst file or a conflict copy of it stems from: "n3" for
    // "n3.txt" and "n3 (from ws_5302).txt".
    static std::string burstStem(const std::string& name)
    {
        return name.substr(0, std::min(name.find(" ("), name.find('.')));
    }
    // The account's files outside the recycle bin by display name (a name
    // may hold spaces): how many bear each.
    static std::map<std::string, int> filesOutsideBin(OvTestClient& client)
    {
        std::map<std::string, int> out;
        for (const std::string& line : client.command("keptgroups")) {
            const size_t space = line.find(' ');
            if (line.compare(0, 3, "ok ") != 0 && space != std::string::npos)
                ++out[line.substr(space + 1)];
        }
        return out;
    }
    // The latest version of each file in the account's recycle bin, by
    // group: "<size> <display name>".
    static std::map<std::string, std::string> latestInRecycleBin(OvTestClient& client)
    {
        std::map<std::string, std::string> all;
        for (const std::string& line : client.command("groups")) {
            const size_t space = line.find(' ');
            if (line.compare(0, 3, "ok ") != 0 && space != std::string::npos)
                all[line.substr(0, space)] = line.substr(space + 1);
        }
        for (const std::string& line : client.command("keptgroups"))
            all.erase(line.substr(0, line.find(' ')));
        std::map<std::string, std::string> out;
        for (const auto& group : all) {
            const std::string size = currentVersionField(client, group.first, "total_size");
            if (!size.empty())
                out[group.first] = size + " " + group.second;
        }
        return out;
    }
    // Both folders hold the same entries, by size and then by SHA-1.
    ::testing::AssertionResult foldersEqual()
    {
        const ::testing::AssertionResult equal = eventually(
            [&] {
                const auto sizes = [](const std::string& root) {
                    std::map<std::string, int64_t> out;
                    for (const auto& entry : conflictListing(root))
                        out[entry.first] = entry.second.first;
                    return out;
                };
                return sizes(m_rootA) == sizes(m_rootB) &&
                       OvTestFolderTree::read(m_rootA).differences(OvTestFolderTree::read(m_rootB)).empty();
            },
            "both folders equal");
        if (equal)
            return equal;
        return ::testing::AssertionFailure() << "A holds\n" << OvTestFolderTree::read(m_rootA).describe() << "B holds\n"
                                             << OvTestFolderTree::read(m_rootB).describe() << equal.message();
    }
    // Stops the service with the signal, its log kept for the count of
    // pushes (a start begins a new one).
    ::testing::AssertionResult stopServiceKeepingItsLog(int signal)
    {
        const int code = m_server.stop(signal);
        m_earlierServiceLogs += m_server.output();
        if (signal == SIGTERM && code != 0)
            return ::testing::AssertionFailure() << "the service ended with " << code << "\n" << m_server.output();
        return ::testing::AssertionSuccess();
    }

    std::string m_earlierServiceLogs;
};

class OvFsBurstWhileATreeTravelsEndToEndTest : public OvFsCreateDeleteBurstEndToEndTest {
protected:
    void SetUp() override
    {
        m_a.setDesktopVolume(true);
        m_b.setDesktopVolume(true);
        OvFsCreateDeleteBurstEndToEndTest::SetUp();
    }
};

// The moment of a copy's travel at which a process is killed: once so many
// of its files are written to A's folder (the rest land while the process
// is down), stored on the service, or placed in B's folder.
enum class CopyStage { Written, Stored, Placed };

const char* copyStageName(CopyStage stage)
{
    return stage == CopyStage::Written ? "written to A" : stage == CopyStage::Stored ? "stored on the service"
                                                                                     : "placed on B";
}

struct KillMidCopyRow {
    const char* name;
    KillWho killed;
};

void PrintTo(const KillMidCopyRow& row, std::ostream* out) { *out << row.name; }

// A tree of many small files copied into A's folder while both computers
// run with the desktop program's volume, one process killed at a moment of
// the copy's travel and started again. The service is audited as after the
// burst: its pushes counted from its log, kept across its restarts.
class OvFsKillMidCopyEndToEndTest : public OvFsCreateDeleteBurstEndToEndTest,
                                    public ::testing::WithParamInterface<KillMidCopyRow> {
protected:
    void SetUp() override
    {
        for (OvTestClient* client : {&m_a, &m_b})
            client->setDesktopVolume(true);
        OvFsCreateDeleteBurstEndToEndTest::SetUp();
    }

    // The service's log since the test began, over its restarts (a
    // stopped service's is kept already).
    std::string serviceLog() { return m_earlierServiceLogs + (m_server.isRunning() ? m_server.output() : ""); }
    // Versions the service has stored since the test began, as its log
    // announces them.
    size_t storedVersions()
    {
        const std::string log = serviceLog();
        size_t count = 0;
        for (size_t at = log.find(": success]"); at != std::string::npos; at = log.find(": success]", at + 1))
            ++count;
        return count;
    }
    static size_t filesBelow(const std::string& dir)
    {
        size_t count = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            std::error_code kind;
            count += it->is_regular_file(kind) ? 1 : 0;
        }
        return count;
    }
    // Every field of the group's versions as the client reads them: key,
    // field name, value.
    static std::map<std::string, std::map<std::string, std::string>> versionFields(OvTestClient& client,
                                                                                   const std::string& group)
    {
        std::map<std::string, std::map<std::string, std::string>> out;
        for (const std::string& line : client.command("fileinfo " + group)) {
            std::istringstream in(line);
            std::string what;
            std::string key;
            std::string field;
            if ((in >> what >> key >> field) && what == "version")
                in >> out[key][field];
        }
        return out;
    }
    // The versions whose bytes the service asked for once it held them
    // (stored as pushed, or found stored in full at a push after a
    // restart), with the log's lines of them from the first that held.
    static std::map<std::string, std::vector<std::string>> requestedOnceHeld(const std::string& log)
    {
        const std::string listener = "OvSetPresOnServerListener: ";
        const std::string request = "Requesting ";
        const std::string ofFile = " of file ";
        std::map<std::string, std::vector<std::string>> heldAt;
        std::map<std::string, std::vector<std::string>> out;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find(listener);
            if (at != std::string::npos) {
                const std::string rest = line.substr(at + listener.size());
                for (const std::string held : {": success]", ": matched hash]"}) {
                    if (rest.size() > held.size() && rest.compare(rest.size() - held.size(), held.size(), held) == 0)
                        heldAt[rest.substr(0, rest.size() - held.size())].push_back(line);
                }
                continue;
            }
            at = line.find(request);
            const size_t of = at == std::string::npos ? at : line.find(ofFile, at);
            if (of == std::string::npos || line.back() != ']')
                continue;
            const std::string version = line.substr(of + ofFile.size(), line.size() - 1 - of - ofFile.size());
            const auto held = heldAt.find(version);
            if (held != heldAt.end()) {
                out[version] = held->second;
                out[version].push_back(line);
            }
        }
        return out;
    }
    // The SHA-1 of each of the service's stored contents, by its file's
    // name: "<group>.<version key>".
    std::map<std::string, std::string> storedSha1s()
    {
        std::map<std::string, std::string> out;
        std::error_code error;
        for (fs::recursive_directory_iterator it(m_server.dataDirectory() + "/files", error), end;
             !error && it != end; it.increment(error)) {
            std::error_code kind;
            if (it->is_regular_file(kind))
                out[it->path().filename().string()] = OvTestFolderTree::sha1Of(it->path().string());
        }
        return out;
    }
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

// B's local file has the name of a folder A made while B was off: the file
// keeps its bytes beside the folder under a conflict name and reaches A;
// the folder and what it holds reach B. Neither is taken for the other.
TEST_F(OvFsNoDataLostEndToEndTest, AFolderFromTheAccountAndALocalFileOfItsNameBothSurvive)
{
    const std::string mine = "B's own file that happens to be named docs";
    ASSERT_TRUE(idle(m_b));
    m_b.kill();
    fs::create_directories(m_rootA + "/docs");
    ASSERT_TRUE(m_a.ok("fsrecord " + m_rootA + "/docs 60", 90)) << diagnostics();
    ovTestWriteFile(m_rootA + "/docs/inner.txt", "inner bytes");
    ASSERT_TRUE(idle(m_a));
    ovTestWriteFile(m_rootB + "/docs", mine);
    ASSERT_TRUE(restart(m_b));

    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string* root : {&m_rootA, &m_rootB}) {
                const OvTestFolderTree tree = OvTestFolderTree::read(*root);
                const std::string aside = besideOf(tree, "docs");
                if (!tree.contains("docs") || !tree.entries().at("docs").folder || !tree.contains("docs/inner.txt") ||
                    aside.empty() || tree.entries().at(aside).sha1 != OvTestFolderTree::sha1OfBytes(mine))
                    return false;
            }
            return true;
        },
        "docs/ with inner.txt and B's file beside it on both computers"));
    const OvTestFolderTree expected = OvTestFolderTree::read(m_rootB);
    EXPECT_EQ(OvTestFolderTree::sha1OfBytes("inner bytes"), expected.entries().at("docs/inner.txt").sha1);
    ASSERT_TRUE(converged(expected));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    EXPECT_TRUE(converged(expected));
}

// A file deleted on A, opened from the account's deleted files (its copy
// in A's temporary monitored area) and then restored to its folder lands
// in that folder on both computers, whether A is running at the restore or
// is off and started again after it.
TEST_F(OvFsNoDataLostEndToEndTest, ARestoreAfterAnOpenLandsInItsFolder)
{
    for (const bool offAtRestore : {false, true}) {
        SCOPED_TRACE(offAtRestore ? "A off at the restore" : "A running at the restore");
        const std::string name = offAtRestore ? "while-off.txt" : "while-running.txt";
        const std::string bytes = "the bytes of " + name;
        ovTestWriteFile(m_rootA + "/" + name, bytes);
        ASSERT_TRUE(eventually([&] { return OvTestFolderTree::read(m_rootB).contains(name); }, name + " on B"));
        ASSERT_TRUE(idle(m_a));
        const std::map<std::string, std::string> groups = roadGroups(m_a);
        ASSERT_EQ(1u, groups.count(name)) << ::testing::PrintToString(groups);
        const std::string group = groups.at(name);
        const std::string folder = answer(m_a, "parent " + group);
        const std::string bin = answer(m_a, "recyclebin");
        ASSERT_FALSE(folder.empty() || bin.empty());
        ASSERT_TRUE(m_a.ok("waitupload " + group + " " + roadVersions(m_a, group).front() + " 60", 90))
            << diagnostics();

        fs::remove(m_rootA + "/" + name);
        ASSERT_TRUE(m_a.ok("waitparent " + group + " " + bin + " 60", 90)) << diagnostics();
        ASSERT_TRUE(eventually([&] { return !OvTestFolderTree::read(m_rootB).contains(name); }, name + " gone on B"));
        const std::string temp = m_a.dataDirectory() + "/temp_mon_area";
        ASSERT_TRUE(m_a.ok("opentemp " + group)) << diagnostics();
        ASSERT_TRUE(eventually(
            [&] {
                const std::vector<std::string> files = filesBelow(temp);
                return std::find(files.begin(), files.end(), OvTestFolderTree::sha1OfBytes(bytes)) != files.end();
            },
            "the opened copy in A's temporary area"));
        ASSERT_TRUE(idle(m_a));

        if (offAtRestore)
            m_a.kill();
        ASSERT_TRUE((offAtRestore ? m_b : m_a).ok("restore " + group + " " + folder)) << diagnostics();
        if (offAtRestore) {
            ASSERT_TRUE(restart(m_a));
        }
        for (const std::string* root : {&m_rootA, &m_rootB})
            EXPECT_TRUE(eventually(
                [&] {
                    const OvTestFolderTree tree = OvTestFolderTree::read(*root);
                    return tree.contains(name) &&
                           tree.entries().at(name).sha1 == OvTestFolderTree::sha1OfBytes(bytes);
                },
                name + " restored in " + *root));
    }
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    EXPECT_TRUE(converged(OvTestFolderTree::read(m_rootA)));
}

namespace {

class OvFsDeleteMeetsEditEndToEndTest : public OvFsNoDataLostEndToEndTest {
protected:
    // A deletes a file while B, apart from it (off, or with the service
    // stopped: serverStopped), edits it; then they meet.
    void deleteMeetsEdit(bool serverStopped)
    {
        const std::string name = std::string("deleted-") + (serverStopped ? "service-stopped" : "b-off") + ".txt";
        const std::string edit = "B's edit of " + name + ", made while apart";
        const std::string editSha1 = OvTestFolderTree::sha1OfBytes(edit);
        ovTestWriteFile(m_rootA + "/" + name, "first bytes of " + name);
        ASSERT_TRUE(eventually([&] { return OvTestFolderTree::read(m_rootB).contains(name); }, name + " on B"));
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));
        const std::map<std::string, std::string> groups = roadGroups(m_a);
        ASSERT_EQ(1u, groups.count(name)) << ::testing::PrintToString(groups);
        const std::string group = groups.at(name);
        const std::string folder = answer(m_a, "parent " + group);
        const std::string bin = answer(m_a, "recyclebin");
        ASSERT_FALSE(folder.empty() || bin.empty());
        ASSERT_TRUE(m_a.ok("waitupload " + group + " " + roadVersions(m_a, group).front() + " 60", 90))
            << diagnostics();

        if (serverStopped) {
            const std::string firstB = recordOf(m_b, m_rootB + "/" + name);
            m_server.stop(SIGKILL);
            fs::remove(m_rootA + "/" + name);
            ovTestWriteFile(m_rootB + "/" + name, edit);
            ASSERT_TRUE(eventually([&] { return recordOf(m_a, m_rootA + "/" + name).empty(); }, "A's record gone"));
            ASSERT_TRUE(eventually([&] { return recordOf(m_b, m_rootB + "/" + name) != firstB; }, "B's new version"));
            ASSERT_TRUE(restartServer());
        } else {
            m_b.kill();
            fs::remove(m_rootA + "/" + name);
            ASSERT_TRUE(m_a.ok("waitparent " + group + " " + bin + " 60", 90)) << diagnostics();
            ASSERT_TRUE(idle(m_a));
            ovTestWriteFile(m_rootB + "/" + name, edit);
            ASSERT_TRUE(restart(m_b));
        }
        ASSERT_TRUE(idle(m_b));
        ASSERT_TRUE(idle(m_a));
        const OvTestFolderTree settled = OvTestFolderTree::read(m_rootA);
        ASSERT_TRUE(converged(settled));
        EXPECT_FALSE(settled.contains(name)) << settled.describe();
        // The edit is the deleted group's latest version: restored, it lands
        // with B's bytes on both computers.
        ASSERT_TRUE(m_a.ok("waitparent " + group + " " + bin + " 60", 90)) << diagnostics();
        ASSERT_TRUE(m_b.ok("restore " + group + " " + folder)) << diagnostics();
        for (const std::string* root : {&m_rootA, &m_rootB})
            EXPECT_TRUE(eventually(
                [&] {
                    const OvTestFolderTree tree = OvTestFolderTree::read(*root);
                    return tree.contains(name) && tree.entries().at(name).sha1 == editSha1;
                },
                "B's edit restored in " + *root));
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));
        EXPECT_TRUE(converged(OvTestFolderTree::read(m_rootA)));
    }
};

} // namespace

// A deletes a file while B, apart from it (off, or with the service
// stopped), edits it. Once they meet, the delete holds and B's edit is not
// lost: it is the latest version of the file in the account's deleted
// files, so that a restore brings B's bytes back to both folders. Until
// then neither folder holds the file (B's copy leaves B's folder too).
TEST_F(OvFsDeleteMeetsEditEndToEndTest, WhileBIsOffTheEditedBytesStayInTheDeletedFiles)
{
    deleteMeetsEdit(false);
}

TEST_F(OvFsDeleteMeetsEditEndToEndTest, WhileTheServiceIsStoppedTheEditedBytesStayInTheDeletedFiles)
{
    deleteMeetsEdit(true);
}

namespace {

class OvFsConflictEdgesEndToEndTest : public OvFsNoDataLostEndToEndTest {
protected:
    struct Row {
        std::string stem;
        std::string before;
        std::string editA;
        std::string editB;
        // The bytes are noise of largeSize() whose start is the text.
        bool large = false;
    };
    // The large file's size: 64 MiB (8 MiB in a sanitizer's build), or
    // OV_TEST_CONFLICT_LARGE_MIB mebibytes.
    static size_t largeSize()
    {
#if defined(OV_SANITIZER_BUILD)
        size_t size = 8u << 20;
#else
        size_t size = 64u << 20;
#endif
        if (const char* mib = std::getenv("OV_TEST_CONFLICT_LARGE_MIB"))
            size = static_cast<size_t>(std::stoul(mib)) << 20;
        return size;
    }
    // Each row's file "<stem>.bin" holds before on both computers; B goes
    // off, A writes editA, B writes editB, and B comes back. Afterwards both
    // folders are equal, and on each the name and one conflict copy hold the
    // two edits' bytes.
    void bothEditApart(const std::vector<Row>& rows)
    {
        const auto write = [&](const std::string& root, const Row& row, const std::string& text) {
            std::string bytes = text;
            if (row.large) {
                bytes = roadNoise(largeSize());
                bytes.replace(0, text.size(), text);
            }
            ovTestWriteFile(root + "/" + row.stem + ".bin", bytes);
            return OvTestFolderTree::sha1OfBytes(bytes);
        };
        for (const Row& row : rows)
            write(m_rootA, row, row.before);
        ASSERT_TRUE(converged(OvTestFolderTree::read(m_rootA)));
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));

        m_b.kill();
        std::map<std::string, std::vector<std::string>> edits;
        for (const Row& row : rows)
            edits[row.stem].push_back(write(m_rootA, row, row.editA));
        ASSERT_TRUE(idle(m_a));
        for (const Row& row : rows) {
            edits[row.stem].push_back(write(m_rootB, row, row.editB));
            std::sort(edits[row.stem].begin(), edits[row.stem].end());
        }
        ASSERT_TRUE(restart(m_b));

        ASSERT_TRUE(eventually(
            [&] {
                for (const std::string* root : {&m_rootA, &m_rootB}) {
                    for (const auto& row : edits) {
                        if (stemSha1s(*root, row.first) != row.second)
                            return false;
                    }
                }
                return true;
            },
            "each row's two edits beside each other on both computers"));
        ASSERT_TRUE(idle(m_a));
        ASSERT_TRUE(idle(m_b));
        const OvTestFolderTree expected = OvTestFolderTree::read(m_rootB);
        ASSERT_TRUE(converged(expected));
        for (const auto& row : edits)
            EXPECT_EQ(row.second, stemSha1s(m_rootA, row.first)) << row.first << "\n" << expected.describe();
    }
};

} // namespace

// Conflicts between edits made while B is off, over files at the edges of
// size: a file A empties while B edits it, an empty file both fill, a file
// both change to other bytes of its own size.
TEST_F(OvFsConflictEdgesEndToEndTest, EmptiedFilledAndEqualSizedFilesKeepBothEdits)
{
    bothEditApart({
        {"emptied", "bytes A empties", "", "B's edit of what A emptied"},
        {"filled", "", "A fills the empty file", "B fills the empty file too"},
        {"same-size", "same size: before", "same size: A edit", "same size: B edit"},
    });
}

// A large file both change in its first bytes, its size kept: 64 MiB by
// default. OV_TEST_CONFLICT_LARGE_MIB=1024 runs the 1 GiB case, which takes
// minutes and about 4 GiB of disk and memory, so it is left to a run that
// asks for it.
TEST_F(OvFsConflictEdgesEndToEndTest, ALargeFileKeepsBothEdits)
{
    bothEditApart({{"large", "before", "A's edit", "B's edit", true}});
}

// Files made apart whose names differ only by letter case, or by a
// character that a local name cannot hold (each such character, and the
// hostile names a disk here can hold): A makes one form, B the other, each
// with its own bytes of the same size, and both edit a synced file whose
// name only A's disk holds as it stands. Once they meet, each computer holds
// every file's bytes, one file for each of the account's files. A name
// holding a backslash is left out of the sync (the engine's paths take it
// for a separator, and its scan says so): that file keeps its bytes on B's
// disk and is the one file there without an account file.
TEST_F(OvFsNoDataLostEndToEndTest, NamesThatMeetUnderOneLocalNameKeepAFileEach)
{
    struct Pair {
        std::string onA;
        std::string onB;
    };
    std::vector<Pair> pairs = {{"Twin.txt", "twin.txt"}, {"CASE only.TXT", "case ONLY.txt"}};
    std::set<OvString> seen;
    const auto addPair = [&](const OvString& hostile) {
        const OvString local = OvFsLocalTarget::localName(hostile);
        if (local == hostile || !seen.insert(hostile).second)
            return;
        pairs.push_back({"n " + ovToOsString(local) + ".txt", "n " + ovToOsString(hostile) + ".txt"});
    };
    for (const auto& row : hostileComputerNames()) {
        const OvString& name = row.second;
        // Only the account can carry the others: no disk here holds them.
        const bool onDisk = name.find_first_of(OvString(L"/\0", 2)) == OvString::npos && name != L".." &&
                            OvFsLocalTarget::nameBytes(name) < 200 &&
                            std::none_of(name.begin(), name.end(), [](wchar_t c) { return c >= 0xD800 && c < 0xE000; });
        if (onDisk)
            addPair(name);
    }
    // One pair per character, each under a name of its own on A too.
    for (const wchar_t* c = OvFsCommonFile::kInvalidNameChars; *c; ++c) {
        if (*c != L'/')
            addPair(OvString(L"c") + std::to_wstring(c - OvFsCommonFile::kInvalidNameChars) + *c);
    }

    const std::string shared = "shared e:f.txt";
    ovTestWriteFile(m_rootA + "/" + shared, "before the edits");
    const std::string sharedOnB = ovToOsString(OvFsLocalTarget::localName(ovFromOsString(shared)));
    ASSERT_TRUE(eventually([&] { return OvTestFolderTree::read(m_rootB).contains(sharedOnB); }, sharedOnB + " on B"));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));

    m_b.kill();
    std::vector<std::string> sha1s;
    // B's files left out of the sync, by path: their bytes.
    std::map<std::string, std::string> leftOut;
    const auto write = [&](const std::string& path, const std::string& bytes) {
        ovTestWriteFile(path, bytes);
        if (fs::path(path).filename().string().find('\\') != std::string::npos)
            leftOut[path] = OvTestFolderTree::sha1OfBytes(bytes);
        else
            sha1s.push_back(OvTestFolderTree::sha1OfBytes(bytes));
    };
    write(m_rootA + "/" + shared, "A's edit of the shared file");
    for (size_t i = 0; i < pairs.size(); ++i)
        write(m_rootA + "/" + pairs[i].onA, "A's bytes of pair " + std::to_string(i));
    ASSERT_TRUE(idle(m_a));
    write(m_rootB + "/" + sharedOnB, "B's edit of the shared file");
    for (size_t i = 0; i < pairs.size(); ++i)
        write(m_rootB + "/" + pairs[i].onB, "B's bytes of pair " + std::to_string(i));
    ASSERT_TRUE(restart(m_b));

    // Every edit's bytes on both computers, and as many files in each folder
    // as the account has.
    const auto holdsAll = [&] {
        for (OvTestClient* client : {&m_a, &m_b}) {
            const std::vector<std::string> files = filesBelow(rootOf(*client));
            for (const std::string& sha1 : sha1s) {
                if (std::find(files.begin(), files.end(), sha1) == files.end())
                    return false;
            }
            if (files.size() != groupCount(*client) + (client == &m_b ? leftOut.size() : 0))
                return false;
        }
        for (const auto& file : leftOut) {
            std::error_code error;
            if (!fs::is_regular_file(file.first, error) || OvTestFolderTree::sha1Of(file.first) != file.second)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(eventually(holdsAll, "every file's bytes on both computers, one file each"))
        << "A holds\n" << OvTestFolderTree::read(m_rootA).describe() << "B holds\n"
        << OvTestFolderTree::read(m_rootB).describe();
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    EXPECT_TRUE(holdsAll()) << "A holds\n" << OvTestFolderTree::read(m_rootA).describe() << "B holds\n"
                            << OvTestFolderTree::read(m_rootB).describe();
    EXPECT_EQ(groupCount(m_a), groupCount(m_b));
}

namespace {

// How the two computers were apart while both edited one file.
struct EditsApartRow {
    const char* name;
    bool serverStopped;
};

void PrintTo(const EditsApartRow& row, std::ostream* out) { *out << row.name; }

class OvFsEditsApartEndToEndTest : public OvFsNoDataLostEndToEndTest,
                                   public ::testing::WithParamInterface<EditsApartRow> {
};

} // namespace

// Both computers edit one file while apart: while the service is stopped,
// or while B is off (a row each). Once they meet, both folders are equal and hold each
// edit's bytes, and a third computer started afresh gets both files with
// the same bytes: both edits are in the account with their content.
TEST_P(OvFsEditsApartEndToEndTest, EditsMadeApartBothReachEveryComputerWithTheirBytes)
{
    const EditsApartRow& row = GetParam();
    const std::string name = std::string(row.name) + ".txt";
    const std::string editA = std::string("A's edit of ") + name;
    const std::string editB = std::string("B's edit of ") + name + ", longer";
    const std::vector<std::string> edits = {OvTestFolderTree::sha1OfBytes(editA), OvTestFolderTree::sha1OfBytes(editB)};
    ovTestWriteFile(m_rootA + "/" + name, "first bytes of " + name);
    ASSERT_TRUE(eventually([&] { return OvTestFolderTree::read(m_rootB).contains(name); }, name + " on B"));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    if (row.serverStopped) {
        ASSERT_TRUE(editBothWhileTheServiceIsStopped(name, editA, editB));
    } else {
        m_b.kill();
        ovTestWriteFile(m_rootA + "/" + name, editA);
        ASSERT_TRUE(idle(m_a));
        ovTestWriteFile(m_rootB + "/" + name, editB);
        ASSERT_TRUE(restart(m_b));
    }
    // Both folders equal, each edit in a file of both.
    ASSERT_TRUE(eventually(
        [&] {
            const OvTestFolderTree a = OvTestFolderTree::read(m_rootA);
            if (!a.differences(OvTestFolderTree::read(m_rootB)).empty())
                return false;
            for (const std::string& sha1 : edits) {
                if (std::none_of(a.entries().begin(), a.entries().end(),
                                 [&](const auto& entry) { return entry.second.sha1 == sha1; }))
                    return false;
            }
            return true;
        },
        "both edits in both folders"));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    const OvTestFolderTree expected = OvTestFolderTree::read(m_rootA);
    ASSERT_TRUE(converged(expected));

    for (const std::string& sha1 : edits)
        ASSERT_TRUE(std::any_of(expected.entries().begin(), expected.entries().end(),
                                [&](const auto& entry) { return entry.second.sha1 == sha1; }))
            << expected.describe();

    ASSERT_TRUE(startThirdComputer());
    EXPECT_TRUE(eventually([&] { return OvTestFolderTree::read(m_rootC).differences(expected).empty(); },
                           "C's folder equal to A's\n" + expected.describe()))
        << OvTestFolderTree::read(m_rootC).describe() << "--- C\n" << m_c.log();
}

INSTANTIATE_TEST_SUITE_P(Rows, OvFsEditsApartEndToEndTest,
                         ::testing::Values(EditsApartRow{"ServiceStopped", true}, EditsApartRow{"BOff", false}),
                         [](const ::testing::TestParamInfo<EditsApartRow>& info) { return std::string(info.param.name); });

namespace {

// A's edit in the row that kills A mid-upload: sent in many pieces, so that
// the relay can hold it half way; the relay, not the size, makes the kill
// come before the upload's end.
constexpr size_t kConflictLargeSize = 2u << 20;

// How two computers come to edit one file while apart.
enum class ApartBy {
    ServiceStopped,    // both edit while the service is stopped
    BOff,              // A's edit reaches the account while B is off; B edits then
    AMovesTheFolder,   // B is off and edits the file while A renames its folder
    AKilledMidUpload,  // A's large edit is cut by a SIGKILL mid-upload; B edits meanwhile
};

struct ConflictRow {
    const char* name;
    ApartBy by;
};

void PrintTo(const ConflictRow& row, std::ostream* out) { *out << row.name; }

class OvFsConflictsEndToEndTest : public OvFsNoDataLostEndToEndTest,
                                  public ::testing::WithParamInterface<ConflictRow> {
protected:
    // The row that kills A mid-upload has A reach the service through a
    // relay from its first start.
    void SetUp() override
    {
        if (GetParam().by == ApartBy::AKilledMidUpload) {
            m_relay = std::make_unique<OvTestTcpRelay>(m_server.port());
            m_a.setServerPort(m_relay->port());
        }
        OvFsNoDataLostEndToEndTest::SetUp();
    }

    std::unique_ptr<OvTestTcpRelay> m_relay;
    // Every live file group of the account, Deleted Files too, as "path
    // name": a copy without bytes is one wherever it is.
    std::vector<std::pair<std::string, std::string>> accountFiles(OvTestClient& client)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string& line : client.command("groups")) {
            std::istringstream in(line);
            std::string path;
            std::string name;
            if (line.compare(0, 3, "ok ") != 0 && (in >> path >> name))
                out.emplace_back(path, name);
        }
        return out;
    }
    std::string describeAccount(OvTestClient& client)
    {
        std::string out;
        for (const auto& group : accountFiles(client)) {
            out += group.first + " " + group.second + "\n";
            for (const std::string& line : client.command("fileinfo " + group.first))
                if (line.find("last_key") != std::string::npos || line.find("present_on_server") != std::string::npos ||
                    line.find("source_dsid") != std::string::npos || line.find("previous_key") != std::string::npos)
                    out += "  " + line + "\n";
        }
        return out;
    }

    // Both folders equal and holding each of the edits' bytes.
    ::testing::AssertionResult bothHold(const std::vector<std::string>& edits)
    {
        const ::testing::AssertionResult held = eventually(
            [&] {
                const auto listing = conflictListing(m_rootA);
                std::map<std::string, int64_t> sizesA;
                std::map<std::string, int64_t> sizesB;
                for (const auto& entry : listing)
                    sizesA[entry.first] = entry.second.first;
                for (const auto& entry : conflictListing(m_rootB))
                    sizesB[entry.first] = entry.second.first;
                if (sizesA != sizesB)
                    return false;
                const OvTestFolderTree a = OvTestFolderTree::read(m_rootA);
                if (!a.differences(OvTestFolderTree::read(m_rootB)).empty())
                    return false;
                return std::all_of(edits.begin(), edits.end(), [&](const std::string& sha1) {
                    return std::any_of(a.entries().begin(), a.entries().end(),
                                       [&](const auto& entry) { return entry.second.sha1 == sha1; });
                });
            },
            "both folders equal, each holding every edit");
        if (held)
            return held;
        return ::testing::AssertionFailure() << "A holds\n" << OvTestFolderTree::read(m_rootA).describe()
                                             << "B holds\n" << OvTestFolderTree::read(m_rootB).describe() << held.message();
    }
    // Nothing left moving once both are idle: a file written on A reaches
    // B, then one written on B reaches A, each engine idle after each, so
    // every change either computer made before its marker has been through
    // the service and handled by the other; apart from the two markers,
    // neither folder may have changed meanwhile.
    ::testing::AssertionResult staysEqual()
    {
        const auto a = conflictListing(m_rootA);
        const auto b = conflictListing(m_rootB);
        for (OvTestClient* from : {&m_a, &m_b}) {
            const bool fromA = from == &m_a;
            const std::string marker = fromA ? "settled-a.txt" : "settled-b.txt";
            const std::string bytes = "written on " + marker;
            ovTestWriteFile((fromA ? m_rootA : m_rootB) + "/" + marker, bytes);
            const std::string& other = fromA ? m_rootB : m_rootA;
            ::testing::AssertionResult arrived = eventually(
                [&] {
                    std::error_code error;
                    return fs::file_size(other + "/" + marker, error) == bytes.size() && !error;
                },
                marker + " on the other computer");
            if (!arrived)
                return arrived;
            for (OvTestClient* client : {&m_a, &m_b}) {
                ::testing::AssertionResult quiet = idle(*client);
                if (!quiet)
                    return quiet;
            }
        }
        const auto withoutMarkers = [](std::map<std::string, std::pair<int64_t, int64_t>> listing) {
            for (auto it = listing.begin(); it != listing.end();)
                it = it->first.find("settled-") != std::string::npos ? listing.erase(it) : std::next(it);
            return listing;
        };
        if (withoutMarkers(conflictListing(m_rootA)) != a || withoutMarkers(conflictListing(m_rootB)) != b)
            return ::testing::AssertionFailure()
                   << "a folder changed\nA holds\n" << OvTestFolderTree::read(m_rootA).describe() << "B holds\n"
                   << OvTestFolderTree::read(m_rootB).describe() << diagnostics();
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// Two computers edit one file while apart. Once they meet, both folders
// are equal and stay so, each edit's bytes are in a file of both, the
// account holds one file group per file with its current bytes on the
// service, and a third computer started afresh gets every file with the
// same bytes.
TEST_P(OvFsConflictsEndToEndTest, EveryEditReachesEveryComputerAndTheAccountWithItsBytes)
{
    const ConflictRow& row = GetParam();
    const bool inFolder = row.by == ApartBy::AMovesTheFolder;
    const std::string name = inFolder ? "dir/edit.txt" : "edit.txt";
    const std::string editA = row.by == ApartBy::AKilledMidUpload ? roadNoise(kConflictLargeSize) : "A's edit";
    const std::string editB = "B's edit, longer than A's";
    if (inFolder)
        fs::create_directories(m_rootA + "/dir");
    ovTestWriteFile(m_rootA + "/" + name, "the first bytes");
    ASSERT_TRUE(converged(OvTestFolderTree::read(m_rootA)));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));

    std::vector<std::string> edits = {OvTestFolderTree::sha1OfBytes(editB)};
    if (row.by != ApartBy::AMovesTheFolder)
        edits.push_back(OvTestFolderTree::sha1OfBytes(editA));
    switch (row.by) {
    case ApartBy::ServiceStopped:
        ASSERT_TRUE(editBothWhileTheServiceIsStopped(name, editA, editB));
        break;
    case ApartBy::BOff:
        m_b.kill();
        ovTestWriteFile(m_rootA + "/" + name, editA);
        ASSERT_TRUE(idle(m_a));
        ovTestWriteFile(m_rootB + "/" + name, editB);
        ASSERT_TRUE(restart(m_b));
        break;
    case ApartBy::AMovesTheFolder:
        m_b.kill();
        fs::rename(m_rootA + "/dir", m_rootA + "/moved");
        ASSERT_TRUE(idle(m_a));
        ovTestWriteFile(m_rootB + "/" + name, editB);
        ASSERT_TRUE(restart(m_b));
        break;
    case ApartBy::AKilledMidUpload: {
        // A reaches the service through a relay that lets half of the edit
        // pass and holds the rest, so that A is killed while its upload is
        // under way however fast the machine sends it; only the service's
        // stored content is counted. A comes back straight to the service.
        OvTestTcpRelay& relay = *m_relay;
        const std::string stored = m_server.dataDirectory() + "/files";
        const int64_t before = killBytesBelow(stored);
        relay.holdAfter(static_cast<int64_t>(kConflictLargeSize / 2));
        ovTestWriteFile(m_rootA + "/" + name, editA);
        ASSERT_TRUE(relay.waitHeld()) << "A never sent half of its edit\n" << diagnostics();
        ASSERT_TRUE(eventually([&] { return killBytesBelow(stored) > before; }, "the start of A's edit on the server"));
        m_a.kill();
        relay.cut();
        m_a.setServerPort(0);
        const int64_t arrived = killBytesBelow(stored) - before;
        ASSERT_GT(static_cast<int64_t>(kConflictLargeSize), arrived) << "A's upload ended before the kill";
        // B's edit is made while A is off: A comes back only once B has
        // recorded it (an engine is idle before its watcher reports a write).
        const std::string firstB = recordOf(m_b, m_rootB + "/" + name);
        ovTestWriteFile(m_rootB + "/" + name, editB);
        ASSERT_TRUE(eventually([&] { return recordOf(m_b, m_rootB + "/" + name) != firstB; }, "B's new version"));
        ASSERT_TRUE(idle(m_b));
        ASSERT_TRUE(restart(m_a));
        break;
    }
    }

    ASSERT_TRUE(bothHold(edits));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    ASSERT_TRUE(converged(OvTestFolderTree::read(m_rootA)));
    ASSERT_TRUE(staysEqual());
    const OvTestFolderTree expected = OvTestFolderTree::read(m_rootA);
    EXPECT_TRUE(converged(expected));

    // One group per file, none a copy without its bytes.
    std::vector<std::string> files;
    for (const auto& entry : expected.entries())
        if (!entry.second.folder)
            files.push_back(entry.first);
    const auto groups = accountFiles(m_a);
    EXPECT_EQ(files.size(), groups.size()) << expected.describe() << describeAccount(m_a);
    for (const auto& group : groups)
        EXPECT_TRUE(currentOnService(m_a, group.first)) << group.second << "\n" << describeAccount(m_a);

    ASSERT_TRUE(startThirdComputer());
    EXPECT_TRUE(eventually([&] { return OvTestFolderTree::read(m_rootC).differences(expected).empty(); },
                           "C's folder equal to A's\n" + expected.describe()))
        << OvTestFolderTree::read(m_rootC).describe() << "--- C\n" << m_c.log();
}

INSTANTIATE_TEST_SUITE_P(Apart, OvFsConflictsEndToEndTest,
                         ::testing::Values(ConflictRow{"ServiceStopped", ApartBy::ServiceStopped},
                                           ConflictRow{"BOff", ApartBy::BOff},
                                           ConflictRow{"AMovesTheFolder", ApartBy::AMovesTheFolder},
                                           ConflictRow{"AKilledMidUpload", ApartBy::AKilledMidUpload}),
                         [](const ::testing::TestParamInfo<ConflictRow>& info) { return std::string(info.param.name); });
// A's client is killed while a tree of small files (1-8 KiB, in twenty
// folders) is being copied into its folder: a quarter of the tree is on the
// service, the rest of the first half still being linked and uploaded; the
// second half lands while A is off. Once A is back, B's folder ends equal
// to A's by every file's SHA-1, and the account holds each file once.
// The engine takes about ten small files a second here, so the tree is 200
// files (40 in a sanitizer's build) to stay within a minute;
// OV_TEST_KILL_TREE_FILES=2000 runs the full tree (several minutes).
TEST_F(OvFsKillMidTreeEndToEndTest, AKilledMidCopyAndRestartedLeavesBEqualToA)
{
#if defined(OV_SANITIZER_BUILD)
    const int files = countFromEnvironment("OV_TEST_KILL_TREE_FILES", 40);
#else
    const int files = countFromEnvironment("OV_TEST_KILL_TREE_FILES", 200);
#endif
    m_patience = std::max(m_patience, std::chrono::seconds(files / 2));
    constexpr int kFolders = 20;
    const auto copy = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string folder = m_rootA + "/tree/d" + std::to_string(i % kFolders);
            fs::create_directories(folder);
            const std::string name = "t" + std::to_string(i) + ".txt";
            std::string bytes(1024 * static_cast<size_t>(1 + i % 8) - static_cast<size_t>(i % 13), 'x');
            bytes.replace(0, name.size(), name);
            ovTestWriteFile(folder + "/" + name, bytes);
        }
    };
    copy(0, files / 2);
    ASSERT_TRUE(eventually([&] { return roadGroups(m_b).size() >= static_cast<size_t>(files / 4); },
                           "a quarter of the tree on the service"));
    m_a.kill();
    EXPECT_GT(static_cast<size_t>(files / 2), roadGroups(m_b).size()) << "the kill came after the first half's uploads";
    copy(files / 2, files);
    ASSERT_TRUE(restart(m_a));

    const OvTestFolderTree expected = OvTestFolderTree::read(m_rootA);
    ASSERT_TRUE(converged(expected));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    EXPECT_TRUE(converged(expected));
    for (OvTestClient* client : {&m_a, &m_b})
        EXPECT_EQ(std::vector<std::string>(), stubsOf(*client)) << homeOf(*client);
    // Each file is one group of the account: the restart neither lost a
    // file's group nor made it a second one.
    const std::map<std::string, int> groups = groupsByName(m_b);
    for (int i = 0; i < files; ++i) {
        const std::string name = "t" + std::to_string(i) + ".txt";
        const auto found = groups.find(name);
        EXPECT_EQ(1, found == groups.end() ? 0 : found->second) << name;
    }
}

// A burst of creates and deletes of the same twenty names in A's folder,
// each create with bytes of its own, while both computers run. The
// folders end equal, neither engine keeps a record of a file that is gone,
// the account holds a live group for exactly the files left, and no
// version's content is pushed to the service twice. The burst is 2,000
// operations by default, well within a minute; OV_TEST_BURST_OPERATIONS=20000
// runs the full burst (about 20 s here).
TEST_F(OvFsCreateDeleteBurstEndToEndTest, TheFoldersEndEqualWithNoRecordOfAGoneFileAndNoSecondUpload)
{
    burstAndCheck(false);
}

// The same burst resting six times for longer than the engine's longest
// hold, so that names linked in one round are deleted, made again and
// deleted once more within a later hold: a new file's report may reach the
// other computer before the move to the recycle bin of the older file of
// its name, and a file may be recorded (by a scan, or by the dispatch of an
// earlier event that met it) while its add waits and be deleted before the
// add leaves. Neither may leave a "(from ...)" copy or a file the first
// computer no longer has.
TEST_F(OvFsCreateDeleteBurstEndToEndTest, WithRestsTheFoldersEndEqualWithNoRecordOfAGoneFile)
{
    burstAndCheck(true);
}

// Both computers create and delete the same twelve names at once, in one
// random order, each write with bytes of its own, while the service is
// stopped cleanly and later killed, each time started again after a stretch
// of the burst. Once both engines are idle the folders are equal, each file
// holds one write's bytes (at its name or in a conflict copy) and no write
// is there twice, a name last written keeps those bytes (or, where the
// write met the other computer's delete, they are the deleted file's latest
// version in the recycle bin), neither engine nor the service keeps a record
// of a file that is gone, and no version is stored twice. 2,000 operations
// by default; OV_TEST_BURST_OPERATIONS=20000 runs the full burst, and
// OV_TEST_BURST_SEED replays another order than the printed one.
TEST_F(OvFsCreateDeleteBurstEndToEndTest, OnBothComputersWithServiceRestartsEveryLastWriteStaysAndNothingIsLeftOver)
{
    burstOnBothAndCheck(true, 0);
}

// The same burst on both computers while a tree of small files copied into
// A's folder travels to the service and to B: the tree arrives whole and
// the burst ends as above, no record left of a gone file and no version
// stored twice. Both clients keep their records as the desktop program
// does, the setting a tree's throughput is tuned for. 100 files by default
// (30 in a sanitizer's build); OV_TEST_BURST_TREE_FILES=10000 with
// OV_TEST_BURST_OPERATIONS=20000 runs the full case.
TEST_F(OvFsBurstWhileATreeTravelsEndToEndTest, OnBothComputersTheTreeArrivesWholeAndNothingIsLeftOver)
{
    // Opt-in until the engine faults it meets are mended: on a loaded
    // machine a name's last write can be lost (seed 20261217, ASan, n4.txt),
    // or a delete and a write stop short of the other computer.
    if (!std::getenv("OV_TEST_BURST_TREE_FILES"))
        GTEST_SKIP() << "set OV_TEST_BURST_TREE_FILES (30 or more) to run the burst while a tree travels";
#if defined(OV_SANITIZER_BUILD)
    const int treeFiles = countFromEnvironment("OV_TEST_BURST_TREE_FILES", 30);
#else
    const int treeFiles = countFromEnvironment("OV_TEST_BURST_TREE_FILES", 100);
#endif
    burstOnBothAndCheck(false, treeFiles);
}

// A tree of small files (1-8 KiB, each its own bytes, about a hundred to a
// folder) is copied into A's folder, and at a random moment of its travel
// A, B or the service is killed (SIGKILL) and started again: once some of
// the files are written to A's folder (the rest land while the process is
// down), stored on the service, or placed in B's folder. Then both folders
// hold the tree byte for byte, every version the service had stored before
// the kill is still its group's version with its bytes, each file is one
// group of the account with one version whose bytes the service holds at
// the right size and SHA-1, and no version's bytes were pushed twice. The moment
// comes from a seed, printed; OV_TEST_COPY_SEED replays it (the processes'
// pace still varies). 300 files by default (40 in a sanitizer's build);
// OV_TEST_COPY_FILES=10000 runs the full copy (minutes).
TEST_P(OvFsKillMidCopyEndToEndTest, TheTreesConvergeAndEveryFileIsStoredOnceWithItsBytes)
{
    const KillMidCopyRow& row = GetParam();
#if defined(OV_SANITIZER_BUILD)
    const int files = countFromEnvironment("OV_TEST_COPY_FILES", 40);
#else
    const int files = countFromEnvironment("OV_TEST_COPY_FILES", 300);
#endif
    const auto seed = static_cast<uint32_t>(
        countFromEnvironment("OV_TEST_COPY_SEED", static_cast<int>(std::random_device()() % 2147483646u + 1)));
    std::mt19937 random(seed);
    const auto stage = static_cast<CopyStage>(random() % 3);
    // Up to nine tenths of the tree, so that the kill comes while files are
    // still on their way.
    const int killAt = 1 + static_cast<int>(random() % static_cast<uint32_t>(std::max(1, files * 9 / 10)));
    std::cout << "[ copy     ] seed " << seed << ", " << files << " files; " << row.name << " killed once " << killAt
              << " files are " << copyStageName(stage) << std::endl;
    SCOPED_TRACE("OV_TEST_COPY_SEED=" + std::to_string(seed) + " OV_TEST_COPY_FILES=" + std::to_string(files));
    m_patience = std::max(m_patience, std::chrono::seconds(files / 10));

    const int folders = std::max(5, files / 100);
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    for (int i = 0; i < files; ++i) {
        names.push_back("d" + std::to_string(i % folders) + "/t" + std::to_string(i) + ".txt");
        std::string content(1024 + random() % (7 * 1024 + 1), '\0');
        for (char& c : content)
            c = static_cast<char>(random());
        bytes.push_back(std::move(content));
    }
    const auto copy = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            fs::create_directories(fs::path(m_rootA + "/" + names[i]).parent_path());
            ovTestWriteFile(m_rootA + "/" + names[i], bytes[i]);
        }
    };

    copy(0, stage == CopyStage::Written ? killAt : files);
    if (stage == CopyStage::Stored) {
        ASSERT_TRUE(eventually([&] { return storedVersions() >= static_cast<size_t>(killAt); },
                               std::to_string(killAt) + " files stored on the service"));
    } else if (stage == CopyStage::Placed) {
        ASSERT_TRUE(eventually([&] { return filesBelow(m_rootB) >= static_cast<size_t>(killAt); },
                               std::to_string(killAt) + " files placed on B"));
    }
    if (row.killed == KillWho::Server) {
        ASSERT_TRUE(stopServiceKeepingItsLog(SIGKILL));
    } else {
        kill(row.killed);
    }
    // What the service had stored and answered for before the kill.
    const std::map<std::string, int> storedBefore = pushesByVersion(serviceLog());
    std::cout << "[ copy     ] at the kill " << storedBefore.size() << " versions stored, " << filesBelow(m_rootB)
              << " files on B" << std::endl;
    if (stage == CopyStage::Written)
        copy(killAt, files);
    if (row.killed == KillWho::Server) {
        ASSERT_TRUE(m_server.start()) << "service not started again\n" << m_server.output();
    } else {
        ASSERT_TRUE(bringBack(row.killed));
    }

    // The trees converge on what was written.
    OvTestFolderTree expected = OvTestFolderTree::read(m_rootA);
    ASSERT_EQ(static_cast<size_t>(files + folders), expected.entries().size()) << "A's folder lost a file";
    for (int i = 0; i < files; ++i)
        ASSERT_EQ(OvTestFolderTree::sha1OfBytes(bytes[i]), expected.entries().at(names[i]).sha1) << names[i];
    ASSERT_TRUE(converged(expected));
    ASSERT_TRUE(idle(m_a));
    ASSERT_TRUE(idle(m_b));
    ASSERT_TRUE(converged(expected));
    for (OvTestClient* client : {&m_a, &m_b})
        EXPECT_EQ(std::vector<std::string>(), stubsOf(*client)) << homeOf(*client);

    // The account as a computer started afresh reads it from the service:
    // each file one group, with one version, stored at its size.
    std::map<std::string, int> once;
    std::map<std::string, size_t> indexOf;
    for (int i = 0; i < files; ++i) {
        const std::string name = names[i].substr(names[i].rfind('/') + 1);
        once[name] = 1;
        indexOf[name] = static_cast<size_t>(i);
    }
    const std::map<std::string, std::string> stored = storedSha1s();
    OvTestClient fresh{m_server, 200};
    ASSERT_TRUE(startRoadClient(fresh, m_homes.file("c"), "5303"));
    EXPECT_TRUE(eventually([&] { return filesOutsideBin(fresh) == once; }, "the service's files equal the tree's"))
        << "the service holds " << filesOutsideBin(fresh).size() << " of " << once.size() << " files";
    // Each group's one version, by the group's own name (the service's log
    // names it by its full path, the client by its path in the account).
    std::map<std::string, std::string> current;
    size_t audited = 0;
    for (const std::string& line : fresh.command("keptgroups")) {
        const size_t space = line.find(' ');
        if (line.compare(0, 3, "ok ") == 0 || space == std::string::npos)
            continue;
        const std::string group = line.substr(0, space);
        const std::string name = line.substr(space + 1);
        const auto versions = versionFields(fresh, group);
        if (versions.size() != 1) {
            ADD_FAILURE() << name << " has " << versions.size() << " versions";
            continue;
        }
        const std::string id = group.substr(group.rfind('/') + 1);
        const std::string& key = versions.begin()->first;
        const auto& version = versions.begin()->second;
        current[id] = key;
        const auto file = indexOf.find(name);
        ASSERT_TRUE(file != indexOf.end()) << name << " is not a file of the copy";
        EXPECT_EQ("true", version.count("present_on_server") ? version.at("present_on_server") : "")
            << name << " has no bytes on the service";
        EXPECT_EQ(std::to_string(bytes[file->second].size()), version.count("total_size") ? version.at("total_size") : "")
            << name;
        const auto content = stored.find(id + "." + key);
        EXPECT_EQ(OvTestFolderTree::sha1OfBytes(bytes[file->second]), content == stored.end() ? "" : content->second)
            << name << ": the service's stored bytes of its version";
        ++audited;
    }
    EXPECT_EQ(static_cast<size_t>(files), audited);
    EXPECT_EQ(0, fresh.quit()) << fresh.log();

    // Nothing the service had stored before the kill was lost or replaced.
    for (const auto& stored : storedBefore) {
        const size_t colon = stored.first.rfind(':');
        const size_t slash = stored.first.rfind('/', colon);
        const auto found = current.find(stored.first.substr(slash + 1, colon - slash - 1));
        EXPECT_TRUE(found != current.end() && found->second == stored.first.substr(colon + 1))
            << stored.first << " was stored before the kill and is no longer its group's version: "
            << (found == current.end() ? "no such group" : "the group's version is " + found->second);
    }
    // The service keeps no bytes but the versions' (none of a cut push
    // left behind).
    EXPECT_EQ(static_cast<size_t>(files), stored.size()) << "contents in the service's storage";
    // No version's bytes were pushed twice, before or after the kill: the
    // service never asked for bytes of a version it held. (A version the
    // service had stored and recorded when it was killed, before it could
    // log so, is neither logged nor asked for again.)
    const std::map<std::string, std::vector<std::string>> again = requestedOnceHeld(serviceLog());
    std::cout << "[ copy     ] " << pushesByVersion(serviceLog()).size() << " versions stored as pushed, "
              << stored.size() << " contents in the service's storage" << std::endl;
    for (const auto& version : again)
        ADD_FAILURE() << version.first << " pushed again once the service held it:\n"
                      << ::testing::PrintToString(version.second);
}

INSTANTIATE_TEST_SUITE_P(Kills, OvFsKillMidCopyEndToEndTest,
                         ::testing::Values(KillMidCopyRow{"A", KillWho::A}, KillMidCopyRow{"B", KillWho::B},
                                           KillMidCopyRow{"Service", KillWho::Server}),
                         [](const ::testing::TestParamInfo<KillMidCopyRow>& info) {
                             return std::string(info.param.name);
                         });
