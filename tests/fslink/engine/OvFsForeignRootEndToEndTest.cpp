// Root folder mappings that another computer of the account writes for this
// one: A runs the folder sync engine in a home of its own, B (another
// computer's client, no engine) saves root folders mapped to A's workspace,
// both through an ovserver over loopback. A links only where its user could
// have chosen a folder and never over a root linked here, a root's stop
// takes only what A linked for it, and what A's user chose stays A's choice
// across restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "OvFsRoadTestUtil.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestPatience.h"
#include "OvTestServer.h"

namespace {

namespace fs = std::filesystem;

void foreignRootWrite(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    ovTestWriteFile(path, bytes);
}

// Every entry below folder, relative, sorted; "<absent>" when the folder
// does not exist. Only read: used for system folders too.
std::vector<std::string> foreignRootListing(const std::string& folder)
{
    std::error_code error;
    if (!fs::exists(folder, error))
        return {"<absent>"};
    std::vector<std::string> out;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
        out.push_back(fs::relative(it->path(), folder, error).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A folder directly under /tmp (not the fixture's TMPDIR): a place outside
// the home that a user may sync.
class ForeignRootTmpFolder {
public:
    ForeignRootTmpFolder()
    {
        std::string name = "/tmp/ovforeign.XXXXXX";
        if (::mkdtemp(name.data()))
            m_path = name;
    }
    ~ForeignRootTmpFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class OvFsForeignRootEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_homeA = m_homes.file("a");
        ASSERT_TRUE(m_server.start()) << m_server.output();
        ASSERT_TRUE(startRoadClient(m_a, m_homeA, "5201"));
        ASSERT_TRUE(startRoadClient(m_b, m_homes.file("b"), "5202"));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, m_a.quit()) << m_a.log();
        EXPECT_EQ(0, m_b.quit()) << m_b.log();
        EXPECT_EQ(0, m_server.stop()) << m_server.output();
    }

    std::string diagnostics() { return roadDiagnostics(m_server, m_a, m_b); }

    // Polls another process's state every 50 ms until done or the patience
    // runs out.
    ::testing::AssertionResult eventually(const std::function<bool()>& done, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "never: " << what << "\n" << diagnostics();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ::testing::AssertionSuccess();
    }

    // The names of the account's live file groups, as B sees them.
    std::vector<std::string> accountFiles()
    {
        std::vector<std::string> names;
        for (const auto& group : roadGroups(m_b))
            names.push_back(group.first);
        return names;
    }

    std::vector<std::string> messagesOfA()
    {
        std::vector<std::string> out;
        for (const std::string& line : m_a.command("fsmessages"))
            if (line.compare(0, 8, "message ") == 0)
                out.push_back(line.substr(8));
        return out;
    }

    bool hasRecordOnA(const std::string& path) { return !recordOnA(path).empty(); }

    // The DsId of A's record of the path; empty when it has none.
    std::string recordOnA(const std::string& path)
    {
        for (const std::string& line : m_a.command("fsrecord " + path))
            if (line.compare(0, 7, "record ") == 0)
                return line.substr(7, line.find(' ', 7) - 7);
        return std::string();
    }

    ::testing::AssertionResult inAccount(const std::vector<std::string>& names)
    {
        return eventually(
            [&] {
                const std::vector<std::string> files = accountFiles();
                return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                    return std::count(files.begin(), files.end(), name) > 0;
                });
            },
            "in the account: " + ::testing::PrintToString(names));
    }

    // The DsId of the account's record name, as the test clients name them.
    std::string dsIdOf(const std::string& name) { return m_b.command("path").back().substr(3) + "/" + name; }

    // A quits and starts again on m_homeA, its data under dataHome (inside
    // the home when empty); its engine is not started.
    ::testing::AssertionResult restartA(const std::string& dataHome = std::string())
    {
        if (m_a.quit() != 0)
            return ::testing::AssertionFailure() << "A did not quit\n" << m_a.log();
        m_a.setDataHome(dataHome);
        return startRoadClient(m_a, m_homeA, "5201");
    }

    // How many lines of A's log hold part.
    size_t logLinesOfA(const std::string& part)
    {
        const std::string log = m_a.log();
        size_t count = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++count;
        return count;
    }

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
    OvTestClient m_a{m_server};
    OvTestClient m_b{m_server};
    std::string m_homeA;
};

} // namespace

// B maps a root folder of its own making to A's workspace at each folder of
// the table. Only the folder under /tmp and the ordinary folder of A's home
// become roots; every other mapping leaves its folder as it was, is shown to
// A's user once, and nothing of it reaches the account.
TEST_F(OvFsForeignRootEndToEndTest, AMappingFromAnotherComputerIsLinkedOnlyWhereAUserCouldHaveChosenIt)
{
    ForeignRootTmpFolder tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string data = m_a.dataDirectory();
    struct Case {
        std::string what;
        std::string folder;
        // A file put there before the mapping arrives; empty: none (a
        // system folder is only read).
        std::string file;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"the home", m_homeA, "home.txt", false},
        {"~/.ssh", m_homeA + "/.ssh", "id_test", false},
        {"~/.config", m_homeA + "/.config", "settings.conf", false},
        {"a parent of the data directory", fs::path(data).parent_path().string(), "share.txt", false},
        {"the data directory", data, "", false},
        {"/etc/cron.d", "/etc/cron.d", "", false},
        {"/usr/local/bin", "/usr/local/bin", "", false},
        {"a folder under /tmp", tmp.path() + "/Shared", "tmp.txt", true},
        {"a folder of the home", m_homeA + "/Documents/Shared", "normal.txt", true},
    };
    std::map<std::string, std::vector<std::string>> before;
    for (const Case& c : cases) {
        if (!c.file.empty())
            foreignRootWrite(c.folder + "/" + c.file, "bytes of " + c.file);
        if (c.folder.compare(0, 5, "/etc/") == 0 || c.folder.compare(0, 5, "/usr/") == 0)
            before[c.folder] = foreignRootListing(c.folder);
    }
    before[m_homeA + "/.ssh"] = foreignRootListing(m_homeA + "/.ssh");
    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();

    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(m_b.ok("rootfolder foreign" + std::to_string(i) + " ws_5201 " + cases[i].folder)) << cases[i].what;

    // Every refused mapping is shown once; the two others are linked.
    size_t refused = 0;
    for (const Case& c : cases)
        refused += c.linked ? 0 : 1;
    ASSERT_TRUE(eventually([&] { return messagesOfA().size() >= refused; }, "a message per refused mapping"));
    ASSERT_EQ("ok", m_a.command("fsroots 2 30", 60).back()) << diagnostics();
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<std::string> files = accountFiles();
            return std::count(files.begin(), files.end(), "tmp.txt") &&
                   std::count(files.begin(), files.end(), "normal.txt");
        },
        "the files of the two linked folders in the account"));
    ASSERT_TRUE(m_a.ok("fsidle 30", 60)) << diagnostics();

    const std::vector<std::string> messages = messagesOfA();
    EXPECT_EQ(refused, messages.size()) << ::testing::PrintToString(messages);
    std::vector<std::string> rootsOfA = m_a.command("fsroots");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool shown = std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
            return message.find("Sync Folder Not Linked|") == 0 &&
                   message.find("\"" + c.folder + "\"") != std::string::npos;
        });
        EXPECT_EQ(!c.linked, shown);
        if (!c.file.empty())
            EXPECT_EQ("bytes of " + c.file, ovTestReadFile(c.folder + "/" + c.file));
        EXPECT_EQ(c.linked, hasRecordOnA(c.folder));
    }
    for (const auto& entry : before)
        EXPECT_EQ(entry.second, foreignRootListing(entry.first)) << entry.first;
    // Nothing but the two linked folders' files reached the account: none of
    // the refused folders' files, none of the engine's own databases.
    std::vector<std::string> files = accountFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"normal.txt", "tmp.txt"}), files) << ::testing::PrintToString(rootsOfA);
    // Each refusal is logged once, with its reason.
    const std::string log = m_a.log();
    const auto lines = [&](const std::string& part) {
        size_t count = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(1u, lines("left alone: \"" + m_homeA + "/.ssh\" lies in the hidden folder")) << log;
    EXPECT_EQ(1u, lines("left alone: \"/etc/cron.d\" lies in the system folder \"/etc\"")) << log;
    EXPECT_EQ(1u, lines("left alone: \"" + m_homeA + "\" is the home folder")) << log;
}

// A maps roots ra and rb itself, both synced. B points A's mapping of ra at
// rb's folder; A's user then stops ra. What A linked for ra goes (its records
// here and, as ra was A's alone, its files in the account); rb keeps every
// file on disk and in the account, and its records.
TEST_F(OvFsForeignRootEndToEndTest, StoppingARootTakesOnlyWhatWasLinkedForItWhereverItsMappingPointsNow)
{
    const std::string ra = m_homeA + "/ra";
    const std::string rb = m_homeA + "/rb";
    foreignRootWrite(ra + "/a1.txt", "a1");
    foreignRootWrite(rb + "/b1.txt", "b1");
    foreignRootWrite(rb + "/sub/b2.txt", "b2");
    ASSERT_TRUE(m_a.ok("fsroot ra " + ra));
    ASSERT_TRUE(m_a.ok("fsroot rb " + rb));
    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
    ASSERT_EQ("ok", m_a.command("fsroots 2 30", 60).back()) << diagnostics();
    ASSERT_TRUE(m_b.ok("waitgroups 3 60", 90)) << diagnostics();

    ASSERT_TRUE(m_b.ok("rootinfo ra 1 60", 90)) << diagnostics();
    ASSERT_TRUE(m_b.ok("rootremap ra ws_5201 " + rb)) << diagnostics();
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& line : m_a.command("rootinfo ra"))
                if (line.compare(0, 7, "map_ws ") == 0 && line.find(" " + rb + " ") != std::string::npos)
                    return true;
            return false;
        },
        "A sees ra mapped at rb's folder"));

    ASSERT_TRUE(m_a.ok("fsstop " + ra)) << diagnostics();
    ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<std::string> files = accountFiles();
            return std::find(files.begin(), files.end(), "a1.txt") == files.end();
        },
        "ra's file gone from the account"));
    ASSERT_TRUE(m_a.ok("fsidle 30", 60)) << diagnostics();

    std::vector<std::string> files = accountFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"b1.txt", "b2.txt"}), files);
    EXPECT_EQ("b1", ovTestReadFile(rb + "/b1.txt"));
    EXPECT_EQ("b2", ovTestReadFile(rb + "/sub/b2.txt"));
    EXPECT_EQ("a1", ovTestReadFile(ra + "/a1.txt"));
    EXPECT_TRUE(hasRecordOnA(rb));
    EXPECT_TRUE(hasRecordOnA(rb + "/b1.txt"));
    EXPECT_TRUE(hasRecordOnA(rb + "/sub/b2.txt"));
    EXPECT_FALSE(hasRecordOnA(ra));
    EXPECT_FALSE(hasRecordOnA(ra + "/a1.txt"));
    EXPECT_TRUE(m_b.ok("rootinfo rb 1 30", 60)) << diagnostics();
}

// A's user syncs the whole home, which holds the client's data directory:
// the home's own files reach the account, nothing of the data directory (the
// engine's databases, the saved login) is recorded or uploaded.
TEST_F(OvFsForeignRootEndToEndTest, ARootHoldingTheDataDirectoryLeavesItOut)
{
    const std::string data = m_a.dataDirectory();
    foreignRootWrite(m_homeA + "/Notes/home.txt", "home");
    ASSERT_TRUE(m_a.ok("fsroot home " + m_homeA));
    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
    ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<std::string> files = accountFiles();
            return std::find(files.begin(), files.end(), "home.txt") != files.end();
        },
        "the home's file in the account"));
    // A file the engine's data directory gets while it runs is left out too.
    foreignRootWrite(data + "/later.txt", "later");
    foreignRootWrite(m_homeA + "/Notes/after.txt", "after");
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<std::string> files = accountFiles();
            return std::find(files.begin(), files.end(), "after.txt") != files.end();
        },
        "a later file of the home in the account"));
    ASSERT_TRUE(m_a.ok("fsidle 30", 60)) << diagnostics();

    std::vector<std::string> inData;
    for (const std::string& entry : foreignRootListing(data))
        if (hasRecordOnA(data + "/" + entry))
            inData.push_back(entry);
    EXPECT_TRUE(inData.empty()) << ::testing::PrintToString(inData);
    EXPECT_FALSE(hasRecordOnA(data));
    const std::vector<std::string> files = accountFiles();
    for (const std::string& entry : foreignRootListing(data)) {
        const std::string name = fs::path(entry).filename().string();
        EXPECT_EQ(0, std::count(files.begin(), files.end(), name)) << entry;
    }
}

// A's user maps and links a root; another computer then maps a new root of
// its own making to A's workspace at a folder that, as its links lead, is
// that root's folder, lies in it or holds it, in the same run of A or after
// A started again. The user's root keeps its folder, its records and its
// sync: a file written there afterwards is saved under it, and nothing is
// saved under the other root. The other root is refused, shown to A's user
// once, and keeps its own record and mapping.
namespace {

// What the other computer maps, beside the user's root at Docs/Mine.
enum class Foreign { TheFolder, ALinkToIt, ASubFolder, ANewSubFolder, ItsParent, ItsRealPath };

// When A starts again: never, after A's root is linked, or after the other
// root was refused (the restart then meets both roots at once, theirs first).
enum class Restart { Never, BeforeTheirs, AfterTheirs };

struct ForeignTakeoverRow {
    const char* what;
    Restart restart;
    Foreign foreign;
};

class OvFsForeignRootTakeoverTest : public OvFsForeignRootEndToEndTest,
                                    public ::testing::WithParamInterface<ForeignTakeoverRow> {};

} // namespace

TEST_P(OvFsForeignRootTakeoverTest, AnotherComputersMappingNeverTakesOverTheFolderOfARootLinkedHere)
{
    const std::string docs = m_homeA + "/Docs";
    const std::string real = docs + "/Mine";
    foreignRootWrite(real + "/before.txt", "before");
    foreignRootWrite(real + "/Sub/inner.txt", "inner");
    foreignRootWrite(docs + "/beside.txt", "beside");
    fs::create_directory_symlink(real, m_homeA + "/ToMine");
    fs::create_directory_symlink(docs, m_homeA + "/ToDocs");
    // The user links the root through a link in one row: the other computer
    // names the folder it leads to.
    const bool throughLink = GetParam().foreign == Foreign::ItsRealPath;
    const std::string mine = throughLink ? m_homeA + "/ToDocs/Mine" : real;
    const std::map<Foreign, std::string> foreignFolders = {
        {Foreign::TheFolder, real},
        {Foreign::ALinkToIt, m_homeA + "/ToMine"},
        {Foreign::ASubFolder, real + "/Sub"},
        // Nothing of the root's is recorded there to stand in the way.
        {Foreign::ANewSubFolder, real + "/New"},
        {Foreign::ItsParent, docs},
        {Foreign::ItsRealPath, real},
    };
    const std::string theirsAt = foreignFolders.at(GetParam().foreign);
    ASSERT_TRUE(m_a.ok("fsroot mine " + mine));
    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
    ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
    ASSERT_TRUE(inAccount({"before.txt", "inner.txt"}));
    const auto restart = [&] {
        ASSERT_TRUE(restartA());
        ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
        ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
    };
    if (GetParam().restart == Restart::BeforeTheirs)
        ASSERT_NO_FATAL_FAILURE(restart());

    ASSERT_TRUE(m_b.ok("rootinfo mine 1 60", 90)) << diagnostics();
    // Named to come before the user's root wherever roots are listed by id.
    ASSERT_TRUE(m_b.ok("rootfolder another ws_5201 " + theirsAt)) << diagnostics();
    ASSERT_TRUE(eventually([&] { return !messagesOfA().empty(); }, "the refusal shown to A's user"));
    if (GetParam().restart == Restart::AfterTheirs) {
        ASSERT_NO_FATAL_FAILURE(restart());
        ASSERT_TRUE(eventually([&] { return !messagesOfA().empty(); }, "the refusal shown again"));
    }
    foreignRootWrite(real + "/after.txt", "after");
    foreignRootWrite(real + "/Sub/later.txt", "later");
    ASSERT_TRUE(inAccount({"before.txt", "inner.txt", "after.txt", "later.txt"}));
    ASSERT_TRUE(m_a.ok("fsidle 30", 60)) << diagnostics();

    std::vector<std::string> rootsOfA = m_a.command("fsroots");
    EXPECT_EQ(2u, rootsOfA.size()) << ::testing::PrintToString(rootsOfA);
    EXPECT_EQ(dsIdOf("mine"), recordOnA(mine));
    EXPECT_TRUE(hasRecordOnA(mine + "/after.txt"));
    EXPECT_FALSE(hasRecordOnA(docs + "/beside.txt"));
    std::map<std::string, std::string> groups = roadGroups(m_b);
    for (const char* name : {"before.txt", "after.txt"})
        EXPECT_EQ("ok " + dsIdOf("mine"), m_b.command("parent " + groups[name]).back()) << name;
    // Each file once, in the user's root: none under the other one.
    EXPECT_EQ(4u, groups.size()) << ::testing::PrintToString(groups);
    std::vector<std::string> files = accountFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"after.txt", "before.txt", "inner.txt", "later.txt"}), files);
    EXPECT_EQ("before", ovTestReadFile(real + "/before.txt"));
    EXPECT_EQ("after", ovTestReadFile(real + "/after.txt"));
    EXPECT_EQ("inner", ovTestReadFile(real + "/Sub/inner.txt"));
    EXPECT_EQ("beside", ovTestReadFile(docs + "/beside.txt"));
    EXPECT_FALSE(fs::exists(real + "/New"));

    const std::vector<std::string> messages = messagesOfA();
    ASSERT_EQ(1u, messages.size()) << ::testing::PrintToString(messages);
    EXPECT_EQ(0u, messages[0].find("Sync Folder Not Linked|")) << messages[0];
    EXPECT_NE(std::string::npos, messages[0].find("\"" + theirsAt + "\"")) << messages[0];
    // Once a run; the log goes on across a restart.
    EXPECT_EQ(GetParam().restart == Restart::AfterTheirs ? 2u : 1u,
              logLinesOfA("left alone: \"" + theirsAt + "\""))
        << m_a.log();
    EXPECT_EQ(0u, logLinesOfA("name conflict")) << m_a.log();
    // The other computer's root stays as it made it.
    const std::vector<std::string> theirs = m_b.command("rootinfo another");
    EXPECT_TRUE(hasLine(theirs, "map_ws ws_5201 " + theirsAt + " ")) << ::testing::PrintToString(theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OvFsForeignRootTakeoverTest,
    ::testing::Values(
        ForeignTakeoverRow{"TheFolderInTheSameRun", Restart::Never, Foreign::TheFolder},
        ForeignTakeoverRow{"TheFolderAfterARestart", Restart::BeforeTheirs, Foreign::TheFolder},
        ForeignTakeoverRow{"ALinkToTheFolder", Restart::Never, Foreign::ALinkToIt},
        ForeignTakeoverRow{"ASubFolder", Restart::Never, Foreign::ASubFolder},
        ForeignTakeoverRow{"ANewSubFolder", Restart::Never, Foreign::ANewSubFolder},
        ForeignTakeoverRow{"ANewSubFolderAfterARestart", Restart::BeforeTheirs, Foreign::ANewSubFolder},
        ForeignTakeoverRow{"ANewSubFolderAgainAtTheNextStart", Restart::AfterTheirs, Foreign::ANewSubFolder},
        ForeignTakeoverRow{"ItsParentAgainAtTheNextStart", Restart::AfterTheirs, Foreign::ItsParent},
        ForeignTakeoverRow{"ItsParent", Restart::Never, Foreign::ItsParent},
        ForeignTakeoverRow{"TheRealPathOfARootLinkedThroughALink", Restart::Never, Foreign::ItsRealPath}),
    [](const ::testing::TestParamInfo<ForeignTakeoverRow>& info) { return info.param.what; });

// With the data directory outside the home (XDG_DATA_HOME elsewhere), so
// that no folder holds it: another computer maps folders that hold the home
// (directly, through a link, "/", two levels up): each is refused, shown
// once and left as it was, and nothing of the home reaches the account. A
// folder of the home and one under /tmp are linked.
TEST_F(OvFsForeignRootEndToEndTest, AMappingFromAnotherComputerNeverReachesAFolderThatHoldsTheHome)
{
    m_homeA = m_homes.file("people/users/ann");
    const std::string dataHome = m_homes.file("appdata");
    ASSERT_TRUE(restartA(dataHome));
    ASSERT_EQ(dataHome + "/ovtest", m_a.dataDirectory());
    ForeignRootTmpFolder tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string users = m_homes.file("people/users");
    fs::create_directory_symlink(users, m_homes.file("to_users"));
    foreignRootWrite(m_homeA + "/notes.txt", "notes");
    foreignRootWrite(m_homeA + "/.ssh/id_test", "key");
    foreignRootWrite(users + "/bob/bob.txt", "bob");
    struct Case {
        std::string what;
        std::string folder;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"the folder that holds the home", users, false},
        {"a link to it", m_homes.file("to_users"), false},
        {"/", "/", false},
        {"the home's parent's parent", m_homes.file("people"), false},
        {"a folder of the home", m_homeA + "/Documents/Shared", true},
        {"a folder under /tmp", tmp.path() + "/Shared", true},
    };
    foreignRootWrite(m_homeA + "/Documents/Shared/normal.txt", "normal");
    foreignRootWrite(tmp.path() + "/Shared/tmp.txt", "tmp");
    std::map<std::string, std::vector<std::string>> before;
    for (const std::string& folder : {users + "/bob", m_homeA + "/.ssh", m_homeA + "/Documents", tmp.path()})
        before[folder] = foreignRootListing(folder);
    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();

    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(m_b.ok("rootfolder above" + std::to_string(i) + " ws_5201 " + cases[i].folder)) << cases[i].what;
    const size_t refused = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return !c.linked; });
    ASSERT_TRUE(eventually([&] { return messagesOfA().size() >= refused; }, "a message per refused mapping"));
    ASSERT_EQ("ok", m_a.command("fsroots 2 30", 60).back()) << diagnostics();
    ASSERT_TRUE(inAccount({"normal.txt", "tmp.txt"}));
    ASSERT_TRUE(m_a.ok("fsidle 30", 60)) << diagnostics();

    const std::vector<std::string> messages = messagesOfA();
    EXPECT_EQ(refused, messages.size()) << ::testing::PrintToString(messages);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder the message is about comes first; a reason may name
        // another.
        const size_t shown = std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
            const size_t quote = message.find('"');
            return message.find("Sync Folder Not Linked|") == 0 && quote != std::string::npos &&
                   message.compare(quote, c.folder.size() + 2, "\"" + c.folder + "\"") == 0;
        });
        EXPECT_EQ(c.linked ? 0u : 1u, shown);
        EXPECT_EQ(c.linked, hasRecordOnA(c.folder));
    }
    for (const auto& entry : before)
        EXPECT_EQ(entry.second, foreignRootListing(entry.first)) << entry.first;
    EXPECT_FALSE(hasRecordOnA(m_homeA));
    EXPECT_FALSE(hasRecordOnA(m_homeA + "/.ssh/id_test"));
    EXPECT_EQ("notes", ovTestReadFile(m_homeA + "/notes.txt"));
    std::vector<std::string> files = accountFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"normal.txt", "tmp.txt"}), files);
    EXPECT_EQ(1u, logLinesOfA("left alone: \"" + users + "\" holds the home folder")) << m_a.log();
}

// Folders A's user chose here are linked on a later start without being
// judged as another computer's choice: a hidden folder of the home (which a
// mapping from elsewhere may not reach) and an ordinary one, mapped in a run
// that never linked them, and a hidden folder linked before the restart.
TEST_F(OvFsForeignRootEndToEndTest, FoldersTheUserChoseHereAreLinkedAgainAfterARestart)
{
    struct Case {
        std::string name;
        std::string folder;
        std::string file;
        bool linkedBefore;
    };
    const std::vector<Case> cases = {
        {"kept", m_homeA + "/.kept", "kept.txt", true},
        {"notes", m_homeA + "/.notes", "notes.txt", false},
        {"chosen", m_homeA + "/Chosen", "chosen.txt", false},
    };
    for (const Case& c : cases)
        foreignRootWrite(c.folder + "/" + c.file, c.file);
    // The first run links what it maps; the second maps without linking.
    for (const bool linking : {true, false}) {
        for (const Case& c : cases) {
            if (c.linkedBefore == linking) {
                ASSERT_TRUE(m_a.ok("fsroot " + c.name + " " + c.folder)) << c.name;
            }
        }
        if (linking) {
            ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
            ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
            ASSERT_TRUE(inAccount({"kept.txt"}));
        }
        ASSERT_TRUE(restartA());
    }

    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
    ASSERT_EQ("ok", m_a.command("fsroots 3 30", 60).back()) << diagnostics();
    ASSERT_TRUE(inAccount({"kept.txt", "notes.txt", "chosen.txt"}));
    ASSERT_TRUE(m_a.ok("fsidle 30", 60)) << diagnostics();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dsIdOf(c.name), recordOnA(c.folder));
        EXPECT_TRUE(hasRecordOnA(c.folder + "/" + c.file));
    }
    EXPECT_EQ(std::vector<std::string>{}, messagesOfA());
    EXPECT_EQ(0u, logLinesOfA("left alone")) << m_a.log();
}

// The other order of one folder mapped for two roots: another computer's
// root is linked first at a folder A's user could have chosen, then A's user
// maps a root of their own there. The user's root takes the folder: its
// record is A's root record there, and a file written afterwards is saved
// under it.
TEST_F(OvFsForeignRootEndToEndTest, TheUsersOwnRootTakesAFolderAnotherComputersRootWasLinkedAtFirst)
{
    const std::string both = m_homeA + "/Both";
    foreignRootWrite(both + "/shared.txt", "shared");
    ASSERT_TRUE(m_a.ok("fsstart 30", 60)) << diagnostics();
    ASSERT_TRUE(m_b.ok("rootfolder theirs ws_5201 " + both)) << diagnostics();
    ASSERT_EQ("ok", m_a.command("fsroots 1 30", 60).back()) << diagnostics();
    ASSERT_TRUE(eventually([&] { return recordOnA(both) == dsIdOf("theirs"); }, "theirs linked at the folder"));

    ASSERT_TRUE(m_a.ok("fsroot mine " + both));
    ASSERT_TRUE(eventually([&] { return recordOnA(both) == dsIdOf("mine"); }, "mine linked at the folder"));
    foreignRootWrite(both + "/after.txt", "after");
    ASSERT_TRUE(inAccount({"after.txt"}));
    ASSERT_TRUE(m_a.ok("fsidle 30", 60)) << diagnostics();

    std::vector<std::string> rootsOfA = m_a.command("fsroots");
    EXPECT_EQ(2u, rootsOfA.size()) << ::testing::PrintToString(rootsOfA);
    EXPECT_EQ("ok " + dsIdOf("mine"), m_b.command("parent " + roadGroups(m_b)["after.txt"]).back());
    EXPECT_EQ("shared", ovTestReadFile(both + "/shared.txt"));
    EXPECT_EQ("after", ovTestReadFile(both + "/after.txt"));
    EXPECT_EQ(std::vector<std::string>{}, messagesOfA());
}
