// The file cache manager over a local volume at "/": its configuration, the
// limits it saves and applies before the caches load, the restart of its
// caches from the file-cache database, and the two standing queries.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvCacheLimit.h"
#include "OvClientFileStart.h"
#include "OvConfigElement.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileCache.h"
#include "OvFileCacheTestUtil.h"
#include "OvFileGroupSaveCallbacks.h"
#include "OvMemDatabase.h"
#include "OvQuery.h"
#include "OvResultAggregator.h"
#include "OvTestConfigElement.h"
#include "OvTestOp.h"
#include "OvThreadTaskManager.h"

namespace {

// Drives the process-wide file cache manager against real files and a local volume. A test fetches
// the manager through its singleton, directly or through startManager, which enables and starts it
// over a database in the temporary directory. Versions are added through m_store, cached or saved,
// and the outcome is read from the caches, the stored groups and the disk. Manager and volumes
// outlive a single test, so TearDown discards both. Work done by the standing queries has to be
// drained before its effects are checked.
class FileCacheManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mount comes first because the store is built on a reference to the mounted volume.
        m_volume = ovMountLocalFileCacheTestVolume(m_dir);
        m_store = std::make_unique<OvFileCacheTestStore>(m_dir, *m_volume);
    }
    void TearDown() override
    {
        // Both singletons would otherwise carry their state into the next test. They are cleared
        // here, while the temporary directory still exists, since the fixture's members are
        // destroyed only after TearDown.
        OvFileCacheManager::resetInstance();
        OvVolumeManager::instance()->dropVolumes();
    }

    // The manager enabled over a Berkeley DB database in the test's
    // directory, started.
    OvFileCacheManager& startManager()
    {
        OvFileCacheManager& manager = OvFileCacheManager::instance();
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. A
        // failed enable is therefore reported, but the start still runs.
        EXPECT_EQ(0, OvClientFileStart::enableFileCache(OvPath(m_dir.wpath()), OvClientFileStart::kStartModeBerkeleyDb));
        manager.start();
        return manager;
    }

    // The saved limits, by cache name.
    std::map<OvString, int64_t> savedLimits()
    {
        // Limits are read through a separate datastore session and not from the manager, so the
        // result shows what was persisted and not what the caches hold in memory.
        OvDatastoreSession session(OvThreadTaskManager::instance());
        session.open(ovFileCacheTestToken());
        OvDsId root;
        OvDsIdManager::instance().getRootDsId(root);
        OvQuery query(&session);
        query.setPath(root);
        query.addTypeTestSpec(OvCacheLimit().OvObject::getObjectType(), nullptr, -1, 0);
        OvResultAggregator<OvDatastoreObject> results(&session);
        query.execute(&results, OvQuery::NOTIFY_LIVE);
        // The values are copied into a plain map, so the caller needs neither the session nor the
        // result objects after the close.
        std::map<OvString, int64_t> found;
        for (const auto& object : results.getResults())
            if (auto* limit = dynamic_cast<OvCacheLimit*>(object.get()))
                found[limit->getName()] = limit->getLimit();
        session.close();
        return found;
    }

    OvTempDir m_dir;
    OvFileCacheTestStorage m_storage{m_dir};
    OvLocalVolume* m_volume = nullptr;
    std::unique_ptr<OvFileCacheTestStore> m_store;
};

TEST_F(FileCacheManagerTest, ConfigurationNeedsADatabaseOnlyWhenEnabled)
{
    struct Case {
        const char* name;
        const wchar_t* enabled;
        bool withDatabase;
        bool throws;
    };
    // The combinations differ in whether a database is required: only an enabled section without
    // one is refused. The disabled section passes with no database child at all.
    const Case cases[] = {
        {"enabled without database", L"true", false, true},
        {"disabled without database", L"false", false, false},
        {"enabled with database", L"true", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh instance for each case, so that a database or enabled flag set by one
        // configuration cannot satisfy the checks of the next.
        OvFileCacheManager::resetInstance();
        OvFileCacheManager& manager = OvFileCacheManager::instance();
        auto root = ovTestConfigElement(L"config", {});
        auto section = ovTestConfigElement(L"file_cache", {{L"enabled", c.enabled}});
        if (c.withDatabase)
            section->addChild(ovTestConfigElement(L"database", {{L"type", L"MemDb"}}));
        root->addChild(std::move(section));
        if (c.throws) {
            try {
                manager.configure(*root);
                ADD_FAILURE() << "no exception";
            } catch (const OvInvalidConfigException& e) {
                EXPECT_NE(OvString::npos, e.getMessage().find(L"file cache db not configured"));
            }
        } else {
            EXPECT_NO_THROW(manager.configure(*root));
        }
        EXPECT_EQ(c.withDatabase, manager.getDatabase() != nullptr);
        // This holds for the refused configuration too: the manager then reports itself enabled
        // while getDatabase is null. Being enabled is thus no proof that a database exists.
        EXPECT_EQ(OvString(c.enabled) == L"true", manager.isEnabled());
    }
}

TEST_F(FileCacheManagerTest, AnUnknownStartModeFailsTheStartWith104)
{
    OvFileCacheManager& manager = OvFileCacheManager::instance();
    // Mode 2 is not an accepted start mode. The refusal must leave the manager disabled and
    // without a database, so that the same instance can still be enabled with a valid mode below.
    EXPECT_EQ(OvClientFileStart::kStatusBadStartMode, OvClientFileStart::enableFileCache(OvPath(m_dir.wpath()), 2));
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_EQ(nullptr, manager.getDatabase());
    EXPECT_EQ(0, OvClientFileStart::enableFileCache(OvPath(m_dir.wpath()), OvClientFileStart::kStartModeMemory));
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_NE(nullptr, dynamic_cast<OvMemDatabase*>(manager.getDatabase()));
}

TEST_F(FileCacheManagerTest, LimitsAreSavedOncePerCacheAndRefusedForNamesThatAreNoCache)
{
    OvFileCacheManager& manager = startManager();
    manager.setCacheLimit(L"small_file", 1000);
    // The second call replaces the first limit, so a single value, 2000, is expected for the name.
    // The reserved name and the negative limit further down must leave no saved object.
    manager.setCacheLimit(L"small_file", 2000);
    manager.setCacheLimit(L"Large_File", 3000);
    manager.setCacheLimit(L"Cache None", 10);
    manager.setCacheLimit(L"mapped_file", -5);
    EXPECT_EQ((std::map<OvString, int64_t>{{L"small_file", 2000}, {L"Large_File", 3000}}), savedLimits());
    EXPECT_EQ(2000, manager.getCache(L"small_file")->getCacheLimit());
    EXPECT_EQ(nullptr, manager.getCache(L"Cache None"));
    // findCache only looks a cache up. getCache would not do here, because it creates a cache for
    // a usable name it has not seen, as the last check shows.
    EXPECT_EQ(nullptr, manager.findCache(L"mapped_file"));
    // A cache first named after the start accepts nothing until it has a limit.
    EXPECT_EQ(-1, manager.getCache(L"chosen_by_caller")->getCacheLimit());
}

TEST_F(FileCacheManagerTest, ARestartLoadsTheEntriesUnderTheSavedLimits)
{
    OvFileCacheManager& manager = startManager();
    manager.setCacheLimit(L"small_file", 1000);
    OvTestCachedVersion a = m_store->add("a", 100, true);
    OvTestCachedVersion b = m_store->add("b", 200, false);
    OvFileCache* cache = manager.getCache(L"small_file");
    ASSERT_TRUE(cache->insertUnreferenced(a.group, a.key));
    ASSERT_TRUE(cache->insertReferenced(b.group, b.key));
    // Taken before the stop as the reference for the reload. It holds one unreferenced entry of
    // 100 and one referenced entry of 200.
    const std::vector<OvFileCache::EntryInfo> before = cache->getEntries();
    manager.stop();
    manager.cleanup();

    // As a new process finds it: the same files, a new database object.
    EXPECT_EQ(0, OvClientFileStart::enableFileCache(OvPath(m_dir.wpath()), OvClientFileStart::kStartModeBerkeleyDb));
    manager.start();
    // The cache is looked up again because the earlier pointer belongs to the state before
    // cleanup. findCache also proves that the start itself created the cache from the saved limit.
    cache = manager.findCache(L"small_file");
    ASSERT_NE(nullptr, cache);
    EXPECT_EQ(1000, cache->getCacheLimit());
    ASSERT_NO_FATAL_FAILURE(ovExpectReloadedEntries(before, cache->getEntries()));
    // References do not survive a restart, so b becomes evictable as well: 100 + 200 = 300.
    EXPECT_EQ(300, cache->getEvictable());
}

TEST_F(FileCacheManagerTest, RemovingAGroupEvictsItsCachedVersion)
{
    OvFileCacheManager& manager = startManager();
    manager.setCacheLimit(L"large_file", 1000);
    OvTestCachedVersion v = m_store->add("removed", 100, true, L"large_file");
    // A second version in the same cache shows that only the removed group's entry goes. Both fit
    // easily in 1000, so no eviction for space can blur the result.
    OvTestCachedVersion kept = m_store->add("kept", 100, true, L"large_file");
    OvFileCache* cache = manager.getCache(L"large_file");
    ASSERT_TRUE(cache->insertUnreferenced(v.group, v.key));
    ASSERT_TRUE(cache->insertUnreferenced(kept.group, kept.key));

    ASSERT_EQ(OvVolume::VOL_STATUS_OK,
              m_volume->removeRecord(ovFileCacheTestToken(), OvDsId(v.group.getPath()), 0, 0));
    // The removal reaches the cache through a standing query. Draining it makes the eviction
    // complete before the checks.
    manager.drainStandingQueries();
    EXPECT_FALSE(cache->isCached(v.group.getPath(), v.key));
    EXPECT_FALSE(ovTestFileExists(v.file));
    EXPECT_TRUE(cache->isCached(kept.group.getPath(), kept.key));
    EXPECT_TRUE(ovTestFileExists(kept.file));
}

TEST_F(FileCacheManagerTest, AVersionKeptForItsUploadLosesItsFileOnceTheServerHasIt)
{
    OvFileCacheManager& manager = startManager();
    OvTestCachedVersion v = m_store->add("pending", 100, false, L"Cache pending upload");
    OvTestCachedVersion moved = m_store->add("moved", 100, false, L"Cache pending upload");

    // The version's cache changed before the server had it: nothing goes.
    OvFileGroup stale = moved.group;
    moved.group.getFileInfo(moved.key)->setCacheName(L"small_file");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(moved.group));
    stale.getFileInfo(moved.key)->setPresentOnServer(true);
    manager.evictOnUpload(stale);
    EXPECT_TRUE(ovTestFileExists(moved.file));

    v.group.getFileInfo(v.key)->setPresentOnServer(true);
    // Saving the group with the server flag set is the only trigger here; evictOnUpload is not
    // called directly. The standing query has to notice the change and delete the file.
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(v.group));
    manager.drainStandingQueries();
    EXPECT_FALSE(ovTestFileExists(v.file));
    OvFileGroup stored;
    ASSERT_TRUE(m_store->load(v, stored));
    const OvFileInfo* info = stored.getFileInfo(v.key);
    // Deleting the file is not enough: the stored version must also drop its cache name, storage
    // key and local size, or it would still point at a file that is gone.
    EXPECT_EQ(OvString(L"Cache None"), info->getCacheName());
    EXPECT_FALSE(info->haveLocalCopy());
    EXPECT_TRUE(info->getStorageKey().empty());
    EXPECT_EQ(0, info->getLocalSize());
}

TEST_F(FileCacheManagerTest, TheClientVolumeGetsExactlyTheClientFileGroupRules)
{
    // A configured client volume comes with pruning and filtering already.
    OvStandardFileGroupCallbacks::instance().addCallbacks(*m_volume, false);
    OvClientFileStart::registerFileGroupCallbacks(*m_volume);
    // The repeated registration is deliberate. It must add nothing, which the exact counts of
    // three save callbacks and one filter callback below confirm.
    OvClientFileStart::registerFileGroupCallbacks(*m_volume);
    const OvObjectType type = OvFileGroup().getRecord().getObjectType();
    const auto post = m_volume->getSaveCallbacks(type);
    const auto pre = m_volume->getFilterCallbacks(type);
    ASSERT_EQ(3u, post.size());
    // The callbacks are checked by position, so their order is part of the rule: the pruning that
    // was there first, then localizing, then verification.
    EXPECT_NE(nullptr, dynamic_cast<OvPruningCallback*>(post[0]));
    EXPECT_NE(nullptr, dynamic_cast<OvLocalizeFilesCallback*>(post[1]));
    EXPECT_NE(nullptr, dynamic_cast<OvClientFileGroupVerificationCallback*>(post[2]));
    ASSERT_EQ(1u, pre.size());
    EXPECT_NE(nullptr, dynamic_cast<OvFileFilterCallback*>(pre[0]));
}

} // namespace
