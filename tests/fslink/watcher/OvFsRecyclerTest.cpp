// The recycler on real folders, its trash a temp folder: what it moves, what
// the watcher sees of it, and what it logs when it cannot.
#include "OvFsRecycler.h"

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "OvLog.h"
#include "OvTempDir.h"
#include "OvTestDeclaredEvents.h"
#include "OvTestEnvironment.h"
#include "OvTestLogCapture.h"

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone. Any lstat failure
// reads as absent, not just a missing entry.
bool recyclerTestExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The trash lies beside the watched folder, on its file system.
class OvFsRecyclerTest : public testing::Test {
protected:
    // Both variables must be set before a test calls the recycler, since they steer its trash to
    // data/Trash under m_home.
    void SetUp() override
    {
        m_env.set("HOME", m_home.path());
        m_env.set("XDG_DATA_HOME", m_home.file("data"));
    }
    std::string trash(const std::string& below) const { return m_home.file("data/Trash/" + below); }

    // Declared before m_env, so it is destroyed after it: the folder object outlives the
    // environment settings that name its path.
    OvTempDir m_home;
    OvTestEnvironment m_env;
};

} // namespace

TEST_F(OvFsRecyclerTest, TheWatcherSeesExactlyTheDeleteItDeclares)
{
    OvTestDeclaredEvents watched;
    ASSERT_TRUE(watched.ready());
    ovTestWriteFile(watched.path("file.txt"), "file");
    ASSERT_EQ(0, ::mkdir(watched.path("folder").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(watched.path("folder/sub").c_str(), 0700));
    ovTestWriteFile(watched.path("folder/sub/inner.txt"), "inner");
    // The folder holds sub and sub/inner.txt, yet it must give one delete just as the plain file
    // does, not one for each entry below it.
    for (const std::string name : {"file.txt", "folder"}) {
        SCOPED_TRACE(name);
        const OvTestDeclaredEvents::Outcome out = watched.run([&](ovplatform::DeclaredChanges& declared) {
            return OvFsRecycler::moveToRecycleBin(ovFromOsString(watched.path(name)), false, declared);
        });
        EXPECT_TRUE(out.succeeded);
        EXPECT_EQ(1u, out.declared);
        EXPECT_EQ(std::vector<std::string>{"delete " + watched.eventPath(name)}, out.reported);
        // The streamed front() is evaluated only when the expectation fails, so it is never called
        // on an empty list.
        EXPECT_TRUE(out.passed.empty()) << out.passed.front();
        // An expectation left over could later swallow a real change of the same path.
        EXPECT_EQ(0u, out.expectationsLeft);
        EXPECT_FALSE(recyclerTestExists(watched.path(name)));
        EXPECT_TRUE(recyclerTestExists(trash("files/" + name)));
        EXPECT_TRUE(recyclerTestExists(trash("info/" + name + ".trashinfo")));
    }
    EXPECT_EQ("inner", ovTestReadFile(trash("files/folder/sub/inner.txt")));
}

TEST_F(OvFsRecyclerTest, CleanupRemovesTheEmptiedParent)
{
    OvTempDir work;
    ASSERT_EQ(0, ::mkdir(work.file("aside").c_str(), 0700));
    ovTestWriteFile(work.file("aside/one.txt"), "1");
    ASSERT_EQ(0, ::mkdir(work.file("shared").c_str(), 0700));
    ovTestWriteFile(work.file("shared/two.txt"), "2");
    ovTestWriteFile(work.file("shared/stays.txt"), "");
    OvTestLogCapture log(ovGetLogger(L"fs.recycler"), 9);

    EXPECT_TRUE(OvFsRecycler::moveToRecycleBin(work.wfile("aside/one.txt"), true));
    EXPECT_FALSE(recyclerTestExists(work.file("aside")));
    EXPECT_EQ("1", ovTestReadFile(trash("files/one.txt")));
    EXPECT_TRUE(log.contains(L"Moved file at \"" + work.wfile("aside/one.txt") + L"\" to the trash"));

    // A parent that is not empty stays; the entry was recycled all the same.
    EXPECT_TRUE(OvFsRecycler::moveToRecycleBin(work.wfile("shared/two.txt"), true));
    EXPECT_TRUE(recyclerTestExists(work.file("shared/stays.txt")));
    // The text stops before the error number, so the test does not depend on which error the
    // removal gives.
    EXPECT_TRUE(log.contains(L"Failed cleaning temp folder \"" + work.wfile("shared") + L"\" with error "));
}

TEST_F(OvFsRecyclerTest, AnEntryThatCannotMoveStaysAndIsLogged)
{
    OvTempDir work;
    OvTestLogCapture log(ovGetLogger(L"fs.recycler"), 9);
    EXPECT_FALSE(OvFsRecycler::moveToRecycleBin(work.wfile("missing.txt"), false));
    // Error 2 is ENOENT.
    EXPECT_TRUE(log.contains(L"Failed moving \"" + work.wfile("missing.txt") + L"\" to the trash with error 2: "));

    // The folder that holds the trash cannot go into it.
    ovTestWriteFile(m_home.file("kept.txt"), "kept");
    ovplatform::DeclaredChanges declared;
    // Cleanup is requested here too, so kept.txt also shows that a failed move removes nothing.
    // The failure must leave no declared change behind, as no delete will follow to use it up.
    EXPECT_FALSE(OvFsRecycler::moveToRecycleBin(m_home.wpath(), true, declared));
    EXPECT_TRUE(declared.empty());
    EXPECT_EQ("kept", ovTestReadFile(m_home.file("kept.txt")));
    // The substr takes the folder's own name: "/tmp/abc" gives "abc", hence info/abc.trashinfo. A
    // refused move must not leave that record in the trash.
    EXPECT_FALSE(recyclerTestExists(trash("info/" + m_home.path().substr(m_home.path().rfind('/') + 1) + ".trashinfo")));
}
