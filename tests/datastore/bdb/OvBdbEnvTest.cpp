/*
 * Tests the Berkeley DB environment that databases of one directory share: its mutex name, its
 * lifetime, the creation of its directory and the options it takes. The tests reach the
 * environment through databases opened in a temporary directory, then look at the open count, the
 * manager's lookup, the files on disk or the library's own handle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <db_cxx.h>
#include <dirent.h>
#include <sys/stat.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnv.h"
#include "OvBdbEnvManager.h"
#include "OvBdbTestUtil.h"
#include "OvLog.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// The environment's region files ("__db.001" and the like) in dir.
std::vector<std::string> regionFiles(const std::string& dir)
{
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty list, the same as one without region files.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (std::string(e->d_name).rfind("__db.", 0) == 0)
                out.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return out;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(OvBdbEnvTest, ProcessMutexNames)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // Colon, slash and backslash each become one underscore, so "C:/" gives "C__", while dots and
    // letter case stay as they are.
    for (const Case& c : {Case{"C:/Data/lvol.db", "ov.bdb.mutex.C__Data_lvol.db"},
                          Case{"C:\\Data\\x", "ov.bdb.mutex.C__Data_x"},
                          Case{"/home/u/.ov/db", "ov.bdb.mutex._home_u_.ov_db"}}) {
        EXPECT_EQ(c.name, OvBdbEnv::getProcessMutexName(c.path));
    }
}

// Two databases in one directory share one environment, which keeps its
// region files until the last of them closes.
TEST(OvBdbEnvTest, DatabasesOfOneDirectoryShareTheEnvironment)
{
    OvTempDir dir;
    auto first = ovTestBdb(dir.path(), false, L"one.bdb");
    auto second = ovTestBdb(dir.path(), true, L"two.bdb");
    // Shared regions, so that their files can be seen.
    first->getOptions().privateEnv = false;

    // The capture must exist before the opens, since the reopening message is logged during them.
    OvTestLogCapture capture(ovGetLogger(L"datastore.bdb.env.manager"), 8);
    first->open();
    second->open();
    ASSERT_EQ(first->getEnv(), second->getEnv());
    EXPECT_EQ(2, first->getEnv()->getOpenCount());
    EXPECT_EQ(first->getEnv(), OvBdbEnvManager::instance().find(first->getEnvPath()));
    bool reopened = false;
    for (const OvString& m : capture.messages())
        reopened = reopened || m.find(L".open: reopening") != OvString::npos;
    EXPECT_TRUE(reopened);
    EXPECT_FALSE(regionFiles(dir.path()).empty());

    // The environment must outlast the database that opened it, so the first opener closes first:
    // the count falls from 2 to 1 and the files stay.
    first->close();
    EXPECT_EQ(1, second->getEnv()->getOpenCount());
    EXPECT_FALSE(regionFiles(dir.path()).empty());
    second->close();
    EXPECT_TRUE(regionFiles(dir.path()).empty());
    EXPECT_EQ(nullptr, OvBdbEnvManager::instance().find(first->getEnvPath()));
}

TEST(OvBdbEnvTest, MissingDirectoriesAreCreated)
{
    OvTempDir dir;
    const std::string nested = dir.file("a/b/c");
    auto db = ovTestBdb(nested, false);
    db->open();
    EXPECT_TRUE(isDirectory(nested));
    db->close();
    // An existing directory is used as it is.
    db->open();
    db->close();
}

// The environment applies the options of the database that opened it.
TEST(OvBdbEnvTest, EnvironmentTakesTheFirstOpenersOptions)
{
    OvTempDir dir;
    auto first = ovTestBdb(dir.path(), false, L"one.bdb");
    first->getOptions().locks = 3000;
    first->getOptions().cacheSize = 4 * 1024 * 1024;
    auto second = ovTestBdb(dir.path(), false, L"two.bdb");
    // Differs from the first database's 3000, so the value read back shows whose options were
    // applied.
    second->getOptions().locks = 5000;
    first->open();
    second->open();
    uint32_t locks = 0;
    first->getEnv()->getHandle()->get_lk_max_locks(&locks);
    EXPECT_EQ(3000u, locks);
    uint32_t gbytes = 0, bytes = 0;
    int ncache = 0;
    first->getEnv()->getHandle()->get_cachesize(&gbytes, &bytes, &ncache);
    // Berkeley DB enlarges small caches for its own overhead, so the size read back may exceed the
    // 4 MiB asked for and only a lower bound is checked.
    EXPECT_GE(bytes, 4u * 1024 * 1024);
    second->close();
    first->close();
}
