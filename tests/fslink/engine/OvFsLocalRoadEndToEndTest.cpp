// The road of a local edit as a user meets it: A runs the folder sync engine
// on a root, B is a plain client of the same account reading what reached it
// through an ovserver over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "OvFsRoadTestUtil.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvTestSha1.h"

namespace {

class OvFsLocalRoadEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.output();
        m_root = m_homes.file("a") + "/sync";
        std::filesystem::create_directories(m_root);
        startClient(m_a, m_homes.file("a"), "5101");
        startClient(m_b, m_homes.file("b"), "5102");
        ASSERT_TRUE(m_a.ok("fsroot sync " + m_root));
        ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
        ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
    }
    void TearDown() override
    {
        EXPECT_EQ(0, m_a.quit()) << m_a.log();
        EXPECT_EQ(0, m_b.quit()) << m_b.log();
        EXPECT_EQ(0, m_server.stop()) << m_server.output();
    }

    void startClient(OvTestClient& client, const std::string& home, const std::string& computer)
    {
        ASSERT_TRUE(startRoadClient(client, home, computer));
    }

    std::string diagnostics() { return roadDiagnostics(m_server, m_a, m_b); }

    void idle() { ASSERT_TRUE(m_a.ok("fsidle 60", 90)) << diagnostics(); }

    // Edits of a synced file and of its left-out case twin, made in place or
    // by renaming a new file over each, then a restart.
    void checkCaseTwinEdits(bool replace);

    // The group's "last_key" as the client's record holds it.
    static std::string lastKey(OvTestClient& client, const std::string& path)
    {
        for (const std::string& line : client.command("fileinfo " + path)) {
            std::istringstream in(line);
            std::string what;
            std::string field;
            std::string value;
            if ((in >> what >> field >> value) && what == "group" && field == "last_key")
                return value;
        }
        return std::string();
    }

    // The SHA-1 of the bytes B downloads for the group's version.
    std::string downloaded(const std::string& path, const std::string& key)
    {
        if (!m_b.ok("download " + path + " " + key) || !m_b.ok("waitdownload " + path + " " + key + " 60", 90))
            return "not downloaded";
        const std::vector<std::string> copy = m_b.command("localcopy " + path + " " + key);
        const size_t at = copy.empty() ? std::string::npos : copy.back().find("sha1=");
        return at == std::string::npos ? "no copy" : copy.back().substr(at + 5);
    }

    // The DsId the engine on A keeps for the entry at path; empty when it
    // keeps no record of it.
    std::string recordOf(const std::string& path)
    {
        for (const std::string& line : m_a.command("fsrecord " + path)) {
            std::istringstream in(line);
            std::string what;
            std::string id;
            if ((in >> what >> id) && what == "record")
                return id;
        }
        return std::string();
    }

    // The whole identifier of an object B names relative to its working
    // path.
    std::string pathOf(const std::string& name)
    {
        if (!name.empty() && name[0] == '/')
            return name;
        const std::vector<std::string> working = m_b.command("path");
        return working.empty() || working.back().size() < 3 ? name : working.back().substr(3) + "/" + name;
    }

    std::string parentOf(const std::string& path)
    {
        const std::vector<std::string> answer = m_b.command("parent " + path);
        return !answer.empty() && answer.back().compare(0, 3, "ok ") == 0 ? answer.back().substr(3) : std::string();
    }

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
    OvTestClient m_a{m_server};
    OvTestClient m_b{m_server};
    std::string m_root;
};

} // namespace

// The queue links a version only once the file has kept one size for its
// settle time, so a file rewritten every second reaches the account as at
// most the first version and the one after the writes stopped.
TEST_F(OvFsLocalRoadEndToEndTest, TenWritesASecondApartLeaveAtMostTwoVersionsTheLastWithTheFinalBytes)
{
    std::string content;
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));  // the user's pace, not a wait for the engine
        content += "write " + std::to_string(i) + "\n";
        ovTestWriteFile(m_root + "/log.txt", content);
    }
    idle();
    const std::map<std::string, std::string> mine = roadGroups(m_a);
    ASSERT_EQ(1u, mine.count("log.txt")) << testing::PrintToString(mine);
    const std::string path = mine.at("log.txt");
    const std::string last = lastKey(m_a, path);
    ASSERT_FALSE(last.empty()) << testing::PrintToString(m_a.command("fileinfo " + path));

    ASSERT_TRUE(m_b.ok("waitfield " + path + " last_key " + last + " 60", 90))
        << testing::PrintToString(m_b.command("fileinfo " + path)) << diagnostics();
    const std::vector<std::string> keys = roadVersions(m_b, path);
    EXPECT_GE(2u, keys.size()) << testing::PrintToString(m_b.command("fileinfo " + path));
    const std::string key = last.substr(1, last.size() - 2);
    EXPECT_EQ(OvTestSha1::of(content), downloaded(path, key));
}

// A large file (100 MiB) is linked once it has stopped growing: the
// account's last version holds all of its bytes.
TEST_F(OvFsLocalRoadEndToEndTest, ALargeFileReachesTheAccountWithAllItsBytes)
{
    const std::string big = roadNoise(kRoadLargeSize);
    ovTestWriteFile(m_root + "/big.bin", big);
    idle();
    const std::map<std::string, std::string> mine = roadGroups(m_a);
    ASSERT_EQ(1u, mine.count("big.bin")) << testing::PrintToString(mine);
    const std::string path = mine.at("big.bin");
    const std::string last = lastKey(m_a, path);
    ASSERT_FALSE(last.empty()) << testing::PrintToString(m_a.command("fileinfo " + path));
    ASSERT_TRUE(m_b.ok("waitfield " + path + " last_key " + last + " 60", 90))
        << testing::PrintToString(m_b.command("fileinfo " + path)) << diagnostics();
    EXPECT_EQ(OvTestSha1::of(big), downloaded(path, last.substr(1, last.size() - 2)));
}

// Two names of a folder that fold equal cannot both be synchronised: the one
// first seen is kept, the other is reported once and stays on this computer
// with all its edits. However the twin's events meet the first file's
// pending link, the engine reads and names the file its record was made for.
TEST_F(OvFsLocalRoadEndToEndTest, ACaseClashKeepsTheFirstNameAndNeverUploadsTheOther)
{
    ovTestWriteFile(m_root + "/a.txt", "lower");
    // The engine has seen a.txt alone: an idle engine may not yet have read
    // the monitor's news of it.
    ASSERT_TRUE(m_a.ok("fsrecord " + m_root + "/a.txt 60", 90)) << diagnostics();
    idle();
    ovTestWriteFile(m_root + "/A.TXT", "UPPER, longer");
    idle();
    ovTestWriteFile(m_root + "/A.TXT", "UPPER, edited and longer still");
    ovTestWriteFile(m_root + "/after.txt", "after");
    idle();

    ASSERT_TRUE(m_b.ok("waitgroups 2 60", 90)) << diagnostics();
    const std::map<std::string, std::string> groups = roadGroups(m_b);
    EXPECT_EQ(2u, groups.size()) << testing::PrintToString(groups);
    EXPECT_EQ(0u, groups.count("A.TXT")) << testing::PrintToString(groups) << diagnostics();
    ASSERT_EQ(1u, groups.count("a.txt")) << testing::PrintToString(groups);
    const std::vector<std::string> keys = roadVersions(m_b, groups.at("a.txt"));
    ASSERT_EQ(1u, keys.size()) << testing::PrintToString(m_b.command("fileinfo " + groups.at("a.txt")));
    EXPECT_EQ(OvTestSha1::of("lower"), downloaded(groups.at("a.txt"), keys[0]));
    // Reported once, however often the left-out file changes.
    const std::string log = m_a.log();
    const size_t clash = log.find("case clash in");
    EXPECT_NE(std::string::npos, clash) << log;
    EXPECT_EQ(std::string::npos, log.find("case clash in", clash + 1)) << log;
}

// "A.txt" is synced, "a.txt" made beside it later is left out; both are then
// edited (in place, or replaced by a rename as editors save) and the engine
// starts again. Only A.txt's bytes ever reach the account under A.txt's
// file, and a.txt never does.
TEST_F(OvFsLocalRoadEndToEndTest, EditsOfBothCaseTwinsReachTheAccountOnlyForTheKeptOne)
{
    checkCaseTwinEdits(false);
}

// The same, each twin saved by renaming a new file over it: the kept file's
// freed file number is handed at once to the twin saved next, and the
// watcher may report both saves as one change of the folded name.
TEST_F(OvFsLocalRoadEndToEndTest, ATwinSavedByARenameNeverReachesTheKeptOnesRecord)
{
    checkCaseTwinEdits(true);
}

void OvFsLocalRoadEndToEndTest::checkCaseTwinEdits(bool replace)
{
    const struct {
        const char* how;
        bool replace;
    } c = {replace ? "replaced by a rename" : "in place", replace};
    {
        SCOPED_TRACE(c.how);
        const std::string kept = std::string(c.replace ? "R" : "P") + "ep.txt";
        std::string twin = kept;
        twin[0] = static_cast<char>(twin[0] - 'A' + 'a');
        const std::string scratch = m_homes.file("a") + "/scratch";
        const auto write = [&](const std::string& name, const std::string& bytes) {
            if (!c.replace) {
                ovTestWriteFile(m_root + "/" + name, bytes);
                return;
            }
            ovTestWriteFile(scratch, bytes);
            std::filesystem::rename(scratch, m_root + "/" + name);
        };
        const std::vector<std::string> keptBytes = {"kept, first", "kept, second and longer"};
        ovTestWriteFile(m_root + "/" + kept, keptBytes[0]);
        ASSERT_TRUE(m_a.ok("fsrecord " + m_root + "/" + kept + " 60", 90)) << diagnostics();
        idle();
        write(twin, "twin, first bytes");
        idle();
        write(twin, "twin, edited and longer");
        idle();
        write(kept, keptBytes[1]);
        idle();
        write(twin, "twin, edited once more, longer still");
        idle();
        // A's next start scans the folder and meets each twin under its
        // own name.
        ASSERT_EQ(0, m_a.quit()) << m_a.log();
        startClient(m_a, m_homes.file("a"), "5101");
        ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
        ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
        idle();

        const std::map<std::string, std::string> groups = roadGroups(m_a);
        EXPECT_EQ(0u, groups.count(twin)) << testing::PrintToString(groups);
        ASSERT_EQ(1u, groups.count(kept)) << testing::PrintToString(groups);
        const std::string path = groups.at(kept);
        const std::string last = lastKey(m_a, path);
        ASSERT_TRUE(m_b.ok("waitfield " + path + " last_key " + last + " 60", 90)) << diagnostics();
        EXPECT_EQ(OvTestSha1::of(keptBytes[1]), downloaded(path, last.substr(1, last.size() - 2)));
        for (const std::string& key : roadVersions(m_b, path)) {
            const std::string sha1 = downloaded(path, key);
            EXPECT_TRUE(sha1 == OvTestSha1::of(keptBytes[0]) || sha1 == OvTestSha1::of(keptBytes[1]))
                << key << " holds other bytes\n" << diagnostics();
        }
    }
}

// A rename that changes only the case is still the same file: the record
// takes the new spelling, and nothing is uploaded or deleted.
TEST_F(OvFsLocalRoadEndToEndTest, ARenameThatChangesOnlyTheCaseRenamesTheRecord)
{
    ovTestWriteFile(m_root + "/readme.txt", "read me");
    idle();
    ASSERT_TRUE(m_b.ok("waitgroups 1 60", 90)) << diagnostics();
    const std::string path = roadGroups(m_b).at("readme.txt");
    std::filesystem::rename(m_root + "/readme.txt", m_root + "/README.TXT");
    idle();
    EXPECT_TRUE(m_b.ok("waitfield " + path + " dn 'README.TXT' 60", 90))
        << testing::PrintToString(m_b.command("fileinfo " + path)) << diagnostics();
    const std::vector<std::string> info = m_b.command("fileinfo " + path);
    EXPECT_EQ(1u, roadVersions(m_b, path).size()) << testing::PrintToString(info);
    EXPECT_FALSE(hasLine(info, "date_deleted")) << testing::PrintToString(info);
    EXPECT_EQ(1u, roadGroups(m_b).size());
}

// Names the account cannot hold or that are never synchronised stay on this
// computer; the files beside them are synchronised as usual.
TEST_F(OvFsLocalRoadEndToEndTest, NamesNeverSynchronisedStayHereAndTheirSiblingsReachTheAccount)
{
    for (const char* name : {"bad\xff\xfe.txt", "Thumbs.db", "x.lnk", ".~ov123456.part"})
        ovTestWriteFile(m_root + "/" + name, "stays here");
    ovTestWriteFile(m_root + "/first.txt", "first");
    ovTestWriteFile(m_root + "/second.txt", "second");
    idle();
    ASSERT_TRUE(m_b.ok("waitgroups 2 60", 90)) << diagnostics();
    // The excluded files were seen before the siblings were linked, so a
    // last idle leaves nothing of them on the way.
    idle();
    const std::map<std::string, std::string> groups = roadGroups(m_b);
    EXPECT_EQ((std::map<std::string, std::string>::size_type)2, groups.size()) << testing::PrintToString(groups);
    EXPECT_EQ(1u, groups.count("first.txt"));
    EXPECT_EQ(1u, groups.count("second.txt"));
    EXPECT_EQ(2u, roadGroups(m_a).size()) << testing::PrintToString(roadGroups(m_a));
}

// Folders made in the root become folders of the account; a file moved into
// another folder changes its folder there and keeps its one version; a
// deleted file and a deleted folder go to the account's recycle-bin folder
// with their deletion time, and the engine keeps no record of them.
TEST_F(OvFsLocalRoadEndToEndTest, MovesAcrossFoldersAndDeletesReachTheAccount)
{
    for (const char* folder : {"one", "two", "gone"})
        std::filesystem::create_directory(m_root + "/" + folder);
    idle();
    ovTestWriteFile(m_root + "/one/moved.txt", "moved");
    ovTestWriteFile(m_root + "/one/deleted.txt", "deleted");
    ovTestWriteFile(m_root + "/gone/inner.txt", "inner");
    idle();
    ASSERT_TRUE(m_b.ok("waitgroups 3 60", 90)) << diagnostics();
    const std::map<std::string, std::string> groups = roadGroups(m_b);
    ASSERT_EQ(3u, groups.size()) << testing::PrintToString(groups);
    const std::string one = recordOf(m_root + "/one");
    const std::string two = recordOf(m_root + "/two");
    const std::string gone = recordOf(m_root + "/gone");
    ASSERT_FALSE(one.empty() || two.empty() || gone.empty()) << diagnostics();
    EXPECT_EQ(one, parentOf(groups.at("moved.txt")));
    EXPECT_EQ(gone, parentOf(groups.at("inner.txt")));
    // Uploaded first: a file deleted before any of its bytes reached the
    // server leaves nothing to recycle.
    for (const auto& group : groups) {
        const std::vector<std::string> keys = roadVersions(m_b, group.second);
        ASSERT_EQ(1u, keys.size()) << group.first;
        ASSERT_TRUE(m_b.ok("waitupload " + group.second + " " + keys[0] + " 60", 90)) << group.first << diagnostics();
    }

    std::filesystem::rename(m_root + "/one/moved.txt", m_root + "/two/moved.txt");
    std::filesystem::remove(m_root + "/one/deleted.txt");
    std::filesystem::remove_all(m_root + "/gone");
    idle();

    const std::string moved = groups.at("moved.txt");
    EXPECT_TRUE(m_b.ok("waitparent " + moved + " " + two + " 60", 90)) << parentOf(moved) << diagnostics();
    EXPECT_EQ(1u, roadVersions(m_b, moved).size()) << testing::PrintToString(m_b.command("fileinfo " + moved));
    EXPECT_EQ(pathOf(moved), recordOf(m_root + "/two/moved.txt"));

    const std::vector<std::string> bin = m_b.command("recyclebin");
    ASSERT_EQ(0u, bin.back().find("ok ")) << testing::PrintToString(bin);
    for (const std::string& deleted : {groups.at("deleted.txt"), gone}) {
        SCOPED_TRACE(deleted);
        EXPECT_TRUE(m_b.ok("waitfield " + deleted + " date_deleted * 60", 90))
            << testing::PrintToString(m_b.command("fileinfo " + deleted)) << diagnostics();
        EXPECT_EQ(bin.back().substr(3), parentOf(deleted));
    }
    for (const char* path : {"/one/moved.txt", "/one/deleted.txt", "/gone", "/gone/inner.txt"})
        EXPECT_EQ("", recordOf(m_root + path)) << path;
    EXPECT_EQ(one, recordOf(m_root + "/one"));
}

// A tree made at once, as "mkdir -p" makes it, with a file at its bottom:
// every folder reaches the account under the one above it, the file under
// the last.
TEST_F(OvFsLocalRoadEndToEndTest, ANestedTreeMadeAtOnceReachesTheAccountParentedRight)
{
    std::filesystem::create_directories(m_root + "/a/b/c");
    ovTestWriteFile(m_root + "/a/b/c/deep.txt", "deep");
    idle();
    ASSERT_TRUE(m_b.ok("waitgroups 1 60", 90)) << diagnostics();
    const std::map<std::string, std::string> groups = roadGroups(m_b);
    ASSERT_EQ(1u, groups.count("deep.txt")) << testing::PrintToString(groups);
    std::string child = groups.at("deep.txt");
    for (const char* folder : {"/a/b/c", "/a/b", "/a", ""}) {
        SCOPED_TRACE(folder);
        const std::string id = recordOf(m_root + folder);
        ASSERT_FALSE(id.empty()) << diagnostics();
        EXPECT_TRUE(m_b.ok("waitparent " + child + " " + id + " 60", 90)) << parentOf(child);
        if (*folder)
            EXPECT_TRUE(m_b.ok("waitfield " + id + " dn '" + std::string(std::strrchr(folder, '/') + 1) + "' 60", 90))
                << testing::PrintToString(m_b.command("fileinfo " + id));
        child = id;
    }
    const std::vector<std::string> keys = roadVersions(m_b, groups.at("deep.txt"));
    ASSERT_EQ(1u, keys.size());
    EXPECT_EQ(OvTestSha1::of("deep"), downloaded(groups.at("deep.txt"), keys[0]));
}

namespace {

// Whether any file below dir holds text.
bool anyFileHolds(const std::string& dir, const std::string& text)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && ovTestReadFile(it->path().string()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// A file whose version was linked, then replaced before its content went up,
// is read only while it is still that file: a link to a file outside the
// root, or a FIFO, put in its place is refused (the FIFO never holds the
// transfer), the bytes outside never reach the service, and the next file
// goes up all the same.
TEST_F(OvFsLocalRoadEndToEndTest, AFileReplacedBeforeItsUploadIsNeverReadThroughWhatTookItsPlace)
{
    const std::string outside = m_homes.file("outside.txt");
    // Any piece of it on the service is a fault: each line holds the mark.
    const std::string mark = "OUTSIDE-5f0c2e91";
    std::string secret;
    for (int i = 0; i < 64; ++i)
        secret += mark + "\n";
    ovTestWriteFile(outside, secret);
    struct Replacement {
        const char* name;
        // Makes the entry that takes the file's place at path.
        bool (*make)(const std::string& outside, const std::string& path);
    };
    const std::vector<Replacement> cases = {
        {"link", [](const std::string& target, const std::string& path) {
             return ::symlink(target.c_str(), path.c_str()) == 0;
         }},
        {"fifo", [](const std::string&, const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
    };
    // Polls another process's records: no thread of this one to wait on.
    const auto hasGroup = [&](OvTestClient& client, const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (roadGroups(client).count(name) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    for (const Replacement& replacement : cases) {
        SCOPED_TRACE(replacement.name);
        const std::string victim = m_root + "/victim-" + replacement.name + ".txt";
        const std::string next = std::string("next-") + replacement.name + ".txt";
        // The service is held while the file is linked, so nothing of it
        // can go up before its place is taken.
        ASSERT_TRUE(m_server.freeze());
        // As long as the file outside, so that a read through the link
        // would take all of it.
        ovTestWriteFile(victim, std::string(secret.size(), 'i'));
        ASSERT_TRUE(hasGroup(m_a, victim.substr(m_root.size() + 1))) << diagnostics();
        const std::string taking = m_root + "/.taking";
        ASSERT_TRUE(replacement.make(outside, taking));
        std::filesystem::rename(taking, victim);
        m_server.thaw();

        ovTestWriteFile(m_root + "/" + next, next);
        ASSERT_TRUE(hasGroup(m_b, next)) << diagnostics();
        // B may hear of the version before its bytes are on the service, and
        // a download asked for too early fails for good: A first sends all
        // it has to send.
        idle();
        const std::map<std::string, std::string> seen = roadGroups(m_b);
        ASSERT_EQ(1u, seen.count(next)) << testing::PrintToString(seen);
        ASSERT_TRUE(m_b.ok("waitversions " + seen.at(next) + " 1 60", 90)) << diagnostics();
        const std::vector<std::string> keys = roadVersions(m_b, seen.at(next));
        ASSERT_EQ(1u, keys.size()) << testing::PrintToString(m_b.command("fileinfo " + seen.at(next)));
        EXPECT_EQ(OvTestSha1::of(next), downloaded(seen.at(next), keys[0])) << diagnostics();
    }
    idle();
    EXPECT_FALSE(anyFileHolds(m_server.directory(), mark)) << diagnostics();
    EXPECT_NE(std::string::npos, m_a.log().find("not the file")) << m_a.log();
}
