// Moving entries to the trash, with the home and data folders pointed at
// temp folders so that no real trash is touched (but the one of /dev/shm,
// the other file system the tests have).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OvOtherDeviceTempDir.h"
#include "OvPlatformError.h"
#include "OvPlatformTrash.h"
#include "OvTempDir.h"
#include "OvTestEnvironment.h"

namespace {

// Sorted because readdir promises no order, so results can be compared with a fixed list. A folder
// that cannot be opened gives an empty list, so an empty result does not show that the folder
// exists.
std::vector<std::string> trashTestNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool trashTestExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Descriptions hold the path with links resolved, so expected values are built from this form.
// realpath allocates the result, which is freed here; on failure the result is empty.
std::string trashTestRealPath(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    std::string out = real ? real : "";
    ::free(real);
    return out;
}

// The value of one key of a description.
std::string trashInfoValue(const std::string& text, const std::string& key)
{
    // The leading newline ties the key to the start of a line, so it is not found inside another
    // value. For "[Trash Info]\nPath=/a\n" the match is at 12, and adding 4 for the key and 2 for
    // the newline and '=' puts the value at 18.
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size() + 2;
    // If no newline follows, find gives npos and substr takes everything up to the end of the
    // text.
    return text.substr(start, text.find('\n', start) - start);
}

class OvPlatformTrashTest : public testing::Test {
protected:
    // The data folder is not created, so the first move has to make it along with the trash. The
    // real path is taken last because realpath needs the folder to exist.
    void SetUp() override
    {
        for (const std::string& dir : {m_home, m_work})
            ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
        m_env.set("HOME", m_home);
        m_env.set("XDG_DATA_HOME", m_data);
        m_realWork = trashTestRealPath(m_work);
    }
    std::string work(const std::string& name) const { return m_work + "/" + name; }
    std::string trash(const std::string& below) const { return m_data + "/Trash/" + below; }

    // Has to stay above the paths, which are built from it in order of declaration. Members are
    // destroyed in reverse, so m_env goes before the folders do.
    OvTempDir m_temp;
    const std::string m_home = m_temp.file("home");
    const std::string m_data = m_temp.file("home/data");
    const std::string m_work = m_temp.file("work");
    std::string m_realWork;
    OvTestEnvironment m_env;
};

} // namespace

TEST_F(OvPlatformTrashTest, FileAndFolderGoToTheHomeTrashWithTheirDescriptions)
{
    ovTestWriteFile(work("report.txt"), "the bytes");
    ASSERT_EQ(0, ::mkdir(work("folder").c_str(), 0700));
    ovTestWriteFile(work("folder/inner.txt"), "inner");
    // Taken before and after the moves, to bracket the deletion time written in the descriptions.
    const long long before = static_cast<long long>(std::time(nullptr));

    ovplatform::TrashedEntry file;
    ovplatform::TrashedEntry folder;
    ASSERT_TRUE(ovplatform::moveToTrash(work("report.txt"), &file));
    // The trailing slash must not become part of the name: the entry is expected as "folder" in
    // both files and info.
    ASSERT_TRUE(ovplatform::moveToTrash(work("folder/"), &folder));
    const long long after = static_cast<long long>(std::time(nullptr));
    EXPECT_EQ(ovplatform::homeTrashDir(), file.trashDir);
    EXPECT_EQ(m_data + "/Trash", file.trashDir);

    EXPECT_FALSE(trashTestExists(work("report.txt")));
    EXPECT_FALSE(trashTestExists(work("folder")));
    EXPECT_EQ(trash("files/report.txt"), file.filesPath);
    EXPECT_EQ("the bytes", ovTestReadFile(trash("files/report.txt")));
    EXPECT_EQ("inner", ovTestReadFile(trash("files/folder/inner.txt")));
    EXPECT_EQ(trash("info/folder.trashinfo"), folder.infoPath);

    for (const auto& entry : {std::make_pair(file, "report.txt"), std::make_pair(folder, "folder")}) {
        const std::string info = ovTestReadFile(entry.first.infoPath);
        EXPECT_EQ(0u, info.find("[Trash Info]\n")) << info;
        EXPECT_EQ(m_realWork + "/" + entry.second, trashInfoValue(info, "Path"));
        struct tm local = {};
        const std::string date = trashInfoValue(info, "DeletionDate");
        ASSERT_NE(nullptr, ::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &local)) << date;
        // The date is local time with no zone. -1 makes mktime work out whether summer time
        // applied; the 0 left from the initialiser would put the result an hour off in summer.
        local.tm_isdst = -1;
        const long long when = static_cast<long long>(std::mktime(&local));
        // One second of slack on each side: if both clock readings were 100, any time from 99 to
        // 101 passes.
        EXPECT_LE(before - 1, when);
        EXPECT_GE(after + 1, when);
    }
}

TEST_F(OvPlatformTrashTest, ALinkGoesItselfAndItsTargetStays)
{
    ovTestWriteFile(work("target.txt"), "kept");
    // The target is relative, so the link no longer resolves once it is in the trash. The check
    // below therefore uses lstat, where stat would fail.
    ASSERT_EQ(0, ::symlink("target.txt", work("link").c_str()));
    ASSERT_TRUE(ovplatform::moveToTrash(work("link")));
    struct stat st;
    ASSERT_EQ(0, ::lstat(trash("files/link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("kept", ovTestReadFile(work("target.txt")));
    EXPECT_FALSE(trashTestExists(work("link")));

    EXPECT_FALSE(ovplatform::moveToTrash(work("missing")));
    EXPECT_EQ(ovplatform::kErrFileNotFound, ovplatform::getLastError());
}

TEST_F(OvPlatformTrashTest, ATakenNameGetsACounterBeforeItsExtension)
{
    struct Case {
        const char* name;
        std::vector<std::string> trashNames;
    };
    // The counter starts at 2 and goes before the last extension only, so archive.tar.gz becomes
    // archive.tar.2.gz. A leading dot does not start an extension, so .hidden becomes .hidden.2.
    const std::vector<Case> cases = {
        {"report.txt", {"report.txt", "report.2.txt", "report.3.txt"}},
        {".hidden", {".hidden", ".hidden.2"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar.2.gz"}},
    };
    for (const Case& c : cases) {
        for (const std::string& expected : c.trashNames) {
            // The same name is created anew for each expected trash name, and its content is that
            // expected name, so reading it back shows that this very entry landed there.
            ovTestWriteFile(work(c.name), expected);
            ovplatform::TrashedEntry where;
            ASSERT_TRUE(ovplatform::moveToTrash(work(c.name), &where)) << c.name;
            EXPECT_EQ(trash("files/" + expected), where.filesPath);
            EXPECT_EQ(expected, ovTestReadFile(trash("files/" + expected)));
            EXPECT_TRUE(trashTestExists(trash("info/" + expected + ".trashinfo")));
        }
    }
    // An entry left without its description holds its name too.
    ovTestWriteFile(trash("files/left.txt"), "someone's");
    ovTestWriteFile(work("left.txt"), "ours");
    ASSERT_TRUE(ovplatform::moveToTrash(work("left.txt")));
    // The stray entry keeps its bytes and gets no description of its own; ours moves on to the
    // next free name.
    EXPECT_EQ("someone's", ovTestReadFile(trash("files/left.txt")));
    EXPECT_EQ("ours", ovTestReadFile(trash("files/left.2.txt")));
    EXPECT_FALSE(trashTestExists(trash("info/left.txt.trashinfo")));
}

// An entry that stands in for a file of its folder (the file's old content
// under a temporary name) goes as that file: its name in the trash, with a
// counter when taken, and the file's path in its description. A name that
// is not one component of that folder is refused and nothing moves.
TEST_F(OvPlatformTrashTest, AnEntryTrashedAsAnotherNameTakesThatNameAndPath)
{
    ovTestWriteFile(work(".~ov1234.part"), "first old bytes");
    ovTestWriteFile(work(".~ov5678.part"), "second old bytes");
    ovplatform::TrashedEntry first;
    ovplatform::TrashedEntry second;
    ASSERT_TRUE(ovplatform::moveToTrashAs(work(".~ov1234.part"), "report.txt", &first));
    ASSERT_TRUE(ovplatform::moveToTrashAs(work(".~ov5678.part"), "report.txt", &second));
    EXPECT_FALSE(trashTestExists(work(".~ov1234.part")));
    EXPECT_EQ(trash("files/report.txt"), first.filesPath);
    EXPECT_EQ(trash("files/report.2.txt"), second.filesPath);
    EXPECT_EQ("first old bytes", ovTestReadFile(trash("files/report.txt")));
    EXPECT_EQ("second old bytes", ovTestReadFile(trash("files/report.2.txt")));
    for (const ovplatform::TrashedEntry& entry : {first, second})
        EXPECT_EQ(m_realWork + "/report.txt", trashInfoValue(ovTestReadFile(entry.infoPath), "Path"));
    // The entry with the counter sorts first, because '2' comes before 't'.
    EXPECT_EQ((std::vector<std::string>{"report.2.txt.trashinfo", "report.txt.trashinfo"}),
              trashTestNames(trash("info")));

    ovTestWriteFile(work(".~ov9.part"), "stays");
    // The last name is built with its length of 8, since a plain literal would stop at the nul
    // byte and leave "nul", a name with nothing wrong in it.
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../up.txt"),
                                    std::string("a/b.txt"), std::string("nul\0.txt", 8)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ovplatform::moveToTrashAs(work(".~ov9.part"), name));
        EXPECT_EQ(ovplatform::kErrInvalidParameter, ovplatform::getLastError());
        EXPECT_EQ("stays", ovTestReadFile(work(".~ov9.part")));
    }
    // Still the two descriptions from above, so the refused names left none behind.
    EXPECT_EQ(2u, trashTestNames(trash("info")).size());
}

TEST_F(OvPlatformTrashTest, ThePathIsPercentEncoded)
{
    // The description holds local time, so the zone is fixed to make the expected date the same on
    // every machine.
    m_env.set("TZ", "UTC");
    struct Case {
        const char* path;
        const char* encoded;
    };
    // Slashes and the characters - _ . ~ stay as they are, and a letter outside ASCII is encoded
    // byte by byte. Encoding the newline keeps the path on one line, so it cannot start a new key.
    const std::vector<Case> cases = {
        {"/home/u/plain-name_1.~txt", "/home/u/plain-name_1.~txt"},
        {"/home/u/a b/c", "/home/u/a%20b/c"},
        {"/home/u/\xC3\xA9t\xC3\xA9.txt", "/home/u/%C3%A9t%C3%A9.txt"},
        {"rel/100%+#?&=;\"", "rel/100%25%2B%23%3F%26%3D%3B%22"},
        {"/x/\n", "/x/%0A"},
    };
    for (const Case& c : cases) {
        // 86400 is one day and 3661 is one hour, one minute and one second, which gives 01:01:01
        // on the second of January 1970.
        EXPECT_EQ(std::string("[Trash Info]\nPath=") + c.encoded + "\nDeletionDate=1970-01-02T01:01:01\n",
                  ovplatform::trashInfoText(c.path, 86400 + 3661));
    }

    const std::string name = "a b \xC3\xA9.txt";
    ovTestWriteFile(work(name), "");
    ovplatform::TrashedEntry where;
    ASSERT_TRUE(ovplatform::moveToTrash(work(name), &where));
    // Only the path in the description is encoded; the entry in the files folder keeps its raw
    // name.
    EXPECT_EQ(trash("files/" + name), where.filesPath);
    EXPECT_EQ(m_realWork + "/a%20b%20%C3%A9.txt", trashInfoValue(ovTestReadFile(where.infoPath), "Path"));
}

TEST_F(OvPlatformTrashTest, AnEntryOnAnotherFileSystemGoesToThatFileSystemsTrash)
{
    auto other = ovTestTempDirOnOtherDevice(m_temp);
    if (!other)
        GTEST_SKIP() << "no second file system";
    ovTestWriteFile(other->file("away.txt"), "away");
    ovplatform::TrashedEntry where;
    ASSERT_TRUE(ovplatform::moveToTrash(other->file("away.txt"), &where));
    const std::string uid = std::to_string(::getuid());
    // Unless an administrator made a shared trash there.
    struct stat st;
    // The shared folder counts only when it is a real directory with the sticky bit. lstat is
    // needed, as stat would follow a link and accept its target.
    const bool shared = ::lstat("/dev/shm/.Trash", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    EXPECT_EQ(shared ? "/dev/shm/.Trash/" + uid : "/dev/shm/.Trash-" + uid, where.trashDir);
    EXPECT_EQ("away", ovTestReadFile(where.filesPath));
    EXPECT_FALSE(trashTestExists(other->file("away.txt")));
    // On another file system the path is written relative to that system's top folder, so the
    // "/dev/shm/" prefix is cut off: for /dev/shm/abc the description says abc/away.txt.
    const std::string relative = trashTestRealPath(other->path()).substr(std::string("/dev/shm/").size());
    EXPECT_EQ(relative + "/away.txt", trashInfoValue(ovTestReadFile(where.infoPath), "Path"));
    EXPECT_TRUE(trashTestNames(m_data + "/Trash/files").empty());

    // This trash lies outside the temporary folders, so the test has to remove its own entry and
    // description. rmdir removes only empty folders, so other entries there are left alone.
    ASSERT_EQ(0, ::unlink(where.filesPath.c_str()));
    ASSERT_EQ(0, ::unlink(where.infoPath.c_str()));
    // Left when another run's entries are in it.
    ::rmdir((where.trashDir + "/files").c_str());
    ::rmdir((where.trashDir + "/info").c_str());
    ::rmdir(where.trashDir.c_str());
}

TEST_F(OvPlatformTrashTest, AFileSystemsOwnTrashIsAStickyFoldersOrAPrivateOne)
{
    const std::string uid = std::to_string(::getuid());
    struct Case {
        const char* what;
        std::function<void(const std::string& topdir)> prepare;
        std::string expected;  // below topdir; empty: refused
    };
    const std::vector<Case> cases = {
        {"nothing there", [](const std::string&) {}, ".Trash-" + uid},
        {"a sticky shared folder",
         [](const std::string& top) {
             ASSERT_EQ(0, ::mkdir((top + "/.Trash").c_str(), 0777));
             // mkdir's mode is cut down by the umask, so the exact mode with the sticky bit is set
             // in a separate step.
             ASSERT_EQ(0, ::chmod((top + "/.Trash").c_str(), 01777));
         },
         ".Trash/" + uid},
        {"a shared folder without the sticky bit",
         [](const std::string& top) { ASSERT_EQ(0, ::mkdir((top + "/.Trash").c_str(), 0777)); }, ".Trash-" + uid},
        {"a link to a sticky folder",
         [](const std::string& top) {
             ASSERT_EQ(0, ::mkdir((top + "/real").c_str(), 0777));
             ASSERT_EQ(0, ::chmod((top + "/real").c_str(), 01777));
             ASSERT_EQ(0, ::symlink("real", (top + "/.Trash").c_str()));
         },
         ".Trash-" + uid},
        {"a private trash that is a link",
         [&](const std::string& top) {
             // No fallback is left when the private trash is itself a link, so the call must fail.
             // An unusable shared folder, by contrast, only leads on to the private one.
             ASSERT_EQ(0, ::mkdir((top + "/elsewhere").c_str(), 0700));
             ASSERT_EQ(0, ::symlink("elsewhere", (top + "/.Trash-" + uid).c_str()));
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a new top folder, top1 to top5, because the folders and links made by one
        // case would change the outcome of the next.
        const std::string top = m_temp.file("top" + std::to_string(++n));
        ASSERT_EQ(0, ::mkdir(top.c_str(), 0755));
        c.prepare(top);
        std::string trashDir;
        const bool made = ovplatform::topdirTrashDir(top, trashDir);
        if (c.expected.empty()) {
            EXPECT_FALSE(made) << c.what;
            // The refusal has to come before anything is made through the link, so its target must
            // still be empty.
            EXPECT_TRUE(trashTestNames(top + "/elsewhere").empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(top + "/" + c.expected, trashDir) << c.what;
        struct stat st;
        ASSERT_EQ(0, ::lstat(trashDir.c_str(), &st)) << c.what;
        // The trash itself is 0700 even inside a shared folder that everyone may write to.
        EXPECT_EQ(0700u, st.st_mode & 07777) << c.what;
        EXPECT_EQ((std::vector<std::string>{"files", "info"}), trashTestNames(trashDir)) << c.what;
    }
}

TEST_F(OvPlatformTrashTest, AFailedMoveLeavesTheEntryAndNoDescription)
{
    // A folder that holds the trash cannot move into it.
    ovTestWriteFile(m_home + "/kept.txt", "");
    // The trash is in home/data, so this would move a folder below itself, which rename refuses.
    EXPECT_FALSE(ovplatform::moveToTrash(m_home));
    EXPECT_NE(ovplatform::kErrSuccess, ovplatform::getLastError());
    EXPECT_TRUE(trashTestExists(m_home + "/kept.txt"));
    EXPECT_TRUE(trashTestNames(trash("info")).empty());

    // A file whose folder we may not write. Root may write anywhere, so it
    // tries as another user in a child process.
    ovTestWriteFile(work("stuck.txt"), "stuck");
    // Taking an entry out of a folder needs write permission on the folder, not on the file, so
    // this alone blocks the move.
    ASSERT_EQ(0, ::chmod(m_work.c_str(), 0555));
    bool refused = false;
    uint32_t error = 0;
    if (::geteuid() != 0) {
        refused = !ovplatform::moveToTrash(work("stuck.txt"));
        error = ovplatform::getLastError();
    } else {
        const uid_t nobody = 65534;
        const std::string data = m_temp.file("nobody-data");
        ASSERT_EQ(0, ::mkdir(data.c_str(), 0700));
        // The child cannot write below the home made by root, so it gets a data folder of its own.
        // The temporary folder is opened to 0755 below so that the other user can reach both that
        // folder and the file.
        ASSERT_EQ(0, ::chown(data.c_str(), nobody, nobody));
        ASSERT_EQ(0, ::chmod(m_temp.path().c_str(), 0755));
        m_env.set("XDG_DATA_HOME", data);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group has to change first: once the user is no longer root, the process has lost
            // the right to change its group.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(2);
            // The result travels in the exit status: 1 for moved, 2 for a failed change of user,
            // and 10 or more for a refusal. An error of 5 exits as 15 and is turned back into 5 by
            // the parent. The mask keeps the sum at 137 or less, within the eight bits of a
            // status.
            const bool moved = ovplatform::moveToTrash(work("stuck.txt"));
            ::_exit(moved ? 1 : static_cast<int>(ovplatform::getLastError() & 0x7F) + 10);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        // Statuses 1 and 2 fall below 10, so neither a move that went through nor a failed change
        // of user counts as a refusal.
        refused = WEXITSTATUS(status) >= 10;
        error = static_cast<uint32_t>(WEXITSTATUS(status) - 10);
        // The child's trash was made, its description written and removed.
        EXPECT_EQ((std::vector<std::string>{"files", "info"}), trashTestNames(data + "/Trash"));
        EXPECT_TRUE(trashTestNames(data + "/Trash/info").empty());
    }
    ::chmod(m_work.c_str(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_EQ(ovplatform::kErrAccessDenied, error);
    EXPECT_EQ("stuck", ovTestReadFile(work("stuck.txt")));
    EXPECT_TRUE(trashTestNames(trash("info")).empty());
}
