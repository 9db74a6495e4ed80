// The file cache's books, eviction order and rules, limits, persistence and
// the state its database failures leave, over stored versions on a volume at
// "/" and real files behind the local storage provider.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvFileCache.h"
#include "OvFileCacheRecord.h"
#include "OvFileCacheTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvTestObjectLoad.h"

namespace {

// Tests a single file cache directly, without the manager, over an in-memory volume and a Berkeley
// DB database. The cache writes through a wrapper that can be told to fail, while m_store supplies
// stored versions with real files. Tests insert, reference, reserve, evict or release versions,
// then compare the cache's totals with its entries, its eviction list, the stored groups and the
// disk. Reload tests build a second cache over the same database, where the limit has to be set
// before initFromDb. A separate test compares two ways of loading a cache record.
class FileCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_volume = ovMountFileCacheTestVolume();
        m_db = ovOpenFileCacheDb(m_dir);
        // The wrapper refers to the opened database and the cache keeps a pointer to the wrapper,
        // so the three are built in this order.
        m_failing = std::make_unique<OvFailingDatabase>(*m_db);
        m_store = std::make_unique<OvFileCacheTestStore>(m_dir, *m_volume);
        m_cache = std::make_unique<OvFileCache>(L"small_file", m_failing.get());
    }
    void TearDown() override
    {
        // The cache goes before the database is closed, because it still points at the wrapper
        // around that database.
        m_cache.reset();
        m_db->close();
        OvVolumeManager::instance()->dropVolumes();
    }

    // locked + evictable against the entries and reservations, and
    // evictable against the eviction list.
    void expectBooksBalance(const std::vector<std::pair<OvTestCachedVersion*, int64_t>>& reservations = {})
    {
        // The totals are recomputed from the entries instead of being taken from the cache, so a
        // counter that drifts from the entries is caught.
        int64_t referenced = 0;
        int64_t unreferenced = 0;
        std::vector<OvString> unreferencedPaths;
        for (const OvFileCache::EntryInfo& e : m_cache->getEntries()) {
            if (e.refCount == 0) {
                unreferenced += e.size;
                unreferencedPaths.push_back(e.path);
            } else {
                referenced += e.size;
            }
        }
        int64_t reserved = 0;
        // Only the byte count of each pair is used, which is why callers may pass a null version.
        for (const auto& r : reservations)
            reserved += r.second;
        // Reserved bytes count as locked although no entry stands for them yet. With a referenced
        // entry of 200 and a reservation of 100, getLocked must answer 300.
        EXPECT_EQ(referenced + reserved, m_cache->getLocked());
        EXPECT_EQ(unreferenced, m_cache->getEvictable());
        std::vector<OvString> order = m_cache->getEvictionOrder();
        // The eviction list is ordered by release, the entries by path. Sorting makes the two
        // comparable, and the comparison relies on getEntries returning its entries in path order.
        std::sort(order.begin(), order.end());
        EXPECT_EQ(unreferencedPaths, order);
    }

    static OvString pathOf(const OvTestCachedVersion& v)
    {
        // Entries and the eviction list identify a version by this combined path of group and key,
        // not by the group path alone.
        return OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key);
    }

    OvTempDir m_dir;
    OvFileCacheTestStorage m_storage{m_dir};
    OvTestMemVolume* m_volume = nullptr;
    std::unique_ptr<OvBdbDatabase> m_db;
    std::unique_ptr<OvFailingDatabase> m_failing;
    std::unique_ptr<OvFileCacheTestStore> m_store;
    std::unique_ptr<OvFileCache> m_cache;
};

TEST_F(FileCacheTest, ACacheWithoutLimitRefusesEverythingEvenSizeZero)
{
    OvTestCachedVersion empty = m_store->add("empty", 0, true);
    // A limit of -1 means that no limit was set, which differs from 0: the first refuses even an
    // empty file, the second accepts it because 0 bytes fit into 0.
    EXPECT_EQ(-1, m_cache->getCacheLimit());
    EXPECT_FALSE(m_cache->insertUnreferenced(empty.group, empty.key));
    EXPECT_FALSE(m_cache->insertReferenced(empty.group, empty.key));
    EXPECT_FALSE(m_cache->reserveCapacity(empty.group.getPath(), empty.key, 0));
    EXPECT_TRUE(m_cache->getEntries().empty());

    m_cache->setCacheLimit(0);
    EXPECT_TRUE(m_cache->insertUnreferenced(empty.group, empty.key));
    EXPECT_EQ(0, m_cache->getUsage());
}

TEST_F(FileCacheTest, TheMostRecentlyReleasedEntryIsEvictedFirst)
{
    m_cache->setCacheLimit(300);
    OvTestCachedVersion a = m_store->add("a", 100, true);
    OvTestCachedVersion b = m_store->add("b", 100, true);
    ASSERT_TRUE(m_cache->insertReferenced(a.group, a.key));
    ASSERT_TRUE(m_cache->insertReferenced(b.group, b.key));
    ASSERT_TRUE(m_cache->removeReference(a.group.getPath(), a.key));
    ASSERT_TRUE(m_cache->removeReference(b.group.getPath(), b.key));
    // Each release puts its entry at the head of the list. a is released first and b second, so b
    // stands in front and is the next to go.
    EXPECT_EQ((std::vector<OvString>{pathOf(b), pathOf(a)}), m_cache->getEvictionOrder());

    // 200 cached + 150 needs one eviction: B goes, A stays.
    ASSERT_TRUE(m_cache->reserveCapacity(OvPath(L"/ov/7/next"), L"!7_99", 150));
    EXPECT_FALSE(m_cache->isCached(b.group.getPath(), b.key));
    EXPECT_TRUE(m_cache->isCached(a.group.getPath(), a.key));
    EXPECT_FALSE(ovTestFileExists(b.file));
    EXPECT_TRUE(ovTestFileExists(a.file));
    // What remains is a with 100 bytes plus the reservation of 150. The reservation counts towards
    // usage before any file for it exists.
    EXPECT_EQ(250, m_cache->getUsage());
    expectBooksBalance({{nullptr, 150}});
}

// What an eviction from the list does to the version, its file and its entry.
TEST_F(FileCacheTest, EvictionFromTheListFollowsTheVersionsState)
{
    struct Case {
        const char* name;
        bool presentOnServer;
        bool groupRemoved;
        OvVolumeStatus lookupFailure; // the volume's answer while evicting
        bool evicted;
        bool fileKept;
        const wchar_t* cacheNameAfter; // null: the group is not checked
        bool localCopyAfter;
    };
    // A version the server has loses its file and its local copy. One the server lacks leaves the
    // cache but keeps its file under the pending-upload name. When the lookup fails, neither can
    // be decided, so entry and file both stay, whatever the server flag says. For a removed group
    // no version is left to update, and the file goes.
    const Case cases[] = {
        {"on the server", true, false, 0, true, false, L"small_file", false},
        {"not on the server", false, false, 0, true, true, L"Cache pending upload", true},
        {"lookup fails", false, false, OvVolume::VOL_STATUS_SYSTEM_ERROR, false, true, L"small_file", true},
        {"lookup fails, on the server", true, false, OvVolume::VOL_STATUS_SYSTEM_ERROR, false, true, L"small_file",
         true},
        {"group removed", false, true, 0, true, false, nullptr, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache starts with no entries, because initFromDb is not called, so records left in
        // the database by earlier cases do not count. The running number gives each case a version
        // of its own.
        m_cache = std::make_unique<OvFileCache>(L"small_file", m_failing.get());
        m_cache->setCacheLimit(1000);
        OvTestCachedVersion v = m_store->add("v" + std::to_string(n++), 100, c.presentOnServer);
        ASSERT_TRUE(m_cache->insertUnreferenced(v.group, v.key));
        if (c.groupRemoved) {
            ASSERT_EQ(OvVolume::VOL_STATUS_OK,
                      m_volume->removeRecord(ovFileCacheTestToken(), OvDsId(v.group.getPath()), 0, 0));
        }
        // The failure covers only the eviction. It is lifted right after, since reading the stored
        // group back below needs a working volume.
        m_volume->failWith(c.lookupFailure);
        EXPECT_EQ(c.evicted, m_cache->evictFromLRU());
        m_volume->failWith(0);
        // The entry must be gone exactly when the eviction reported success.
        EXPECT_EQ(!c.evicted, m_cache->isCached(v.group.getPath(), v.key));
        EXPECT_EQ(c.fileKept, ovTestFileExists(v.file));
        expectBooksBalance();
        if (!c.cacheNameAfter)
            continue;
        OvFileGroup stored;
        ASSERT_TRUE(m_store->load(v, stored));
        const OvFileInfo* info = stored.getFileInfo(v.key);
        EXPECT_EQ(OvString(c.cacheNameAfter), info->getCacheName());
        EXPECT_EQ(c.localCopyAfter, info->haveLocalCopy());
        // The storage key and the local-copy flag have to change together. A key left behind would
        // name a deleted file, and a key lost would orphan a kept one.
        EXPECT_EQ(c.localCopyAfter, !info->getStorageKey().empty());
    }
}

TEST_F(FileCacheTest, AnEntryWhoseGroupCannotBeReadStaysAtTheHeadForTheNextEviction)
{
    m_cache->setCacheLimit(1000);
    OvTestCachedVersion older = m_store->add("older", 100, true);
    OvTestCachedVersion head = m_store->add("head", 100, false);
    ASSERT_TRUE(m_cache->insertUnreferenced(older.group, older.key));
    // Inserted last, this version is at the head of the eviction list and is the one tried first.
    ASSERT_TRUE(m_cache->insertUnreferenced(head.group, head.key));
    m_volume->failWith(OvVolume::VOL_STATUS_SYSTEM_ERROR);
    EXPECT_FALSE(m_cache->evictFromLRU());
    // A reservation that needs the room fails instead of deleting anything.
    EXPECT_FALSE(m_cache->reserveCapacity(OvPath(L"/ov/7/next"), L"!7_99", 900));
    m_volume->failWith(0);
    // The failed attempts must not have reordered or dropped anything. The reservation needed 200
    // + 900 - 1000 = 100 bytes freed, one entry's worth, and could not get them.
    EXPECT_EQ((std::vector<OvString>{pathOf(head), pathOf(older)}), m_cache->getEvictionOrder());
    EXPECT_EQ(200, m_cache->getUsage());
    // With the volume answering again the same head entry is evicted. It is not on the server, so
    // its file stays on disk although the cache no longer counts it.
    EXPECT_TRUE(m_cache->evictFromLRU());
    EXPECT_EQ((std::vector<OvString>{pathOf(older)}), m_cache->getEvictionOrder());
    EXPECT_TRUE(ovTestFileExists(head.file)); // kept until its upload
    EXPECT_TRUE(ovTestFileExists(older.file));
}

TEST_F(FileCacheTest, ReservationsAndInsertsRespectTheLimit)
{
    m_cache->setCacheLimit(300);
    OvTestCachedVersion held = m_store->add("held", 200, true);
    OvTestCachedVersion loose = m_store->add("loose", 100, true);
    OvTestCachedVersion big = m_store->add("big", 150, true);
    ASSERT_TRUE(m_cache->insertReferenced(held.group, held.key));
    ASSERT_TRUE(m_cache->insertUnreferenced(loose.group, loose.key));

    // Inserts never evict.
    EXPECT_FALSE(m_cache->insertUnreferenced(big.group, big.key));
    EXPECT_TRUE(m_cache->isCached(loose.group.getPath(), loose.key));
    // Referenced bytes + the reservation over the limit: refused, nothing evicted.
    EXPECT_FALSE(m_cache->reserveCapacity(big.group.getPath(), big.key, 150));
    EXPECT_TRUE(m_cache->isCached(loose.group.getPath(), loose.key));
    // A negative size is refused and changes nothing.
    EXPECT_FALSE(m_cache->reserveCapacity(big.group.getPath(), big.key, -5));
    EXPECT_EQ(300, m_cache->getUsage());

    // The referenced 200 plus 100 just reach the limit of 300, so this reservation is allowed once
    // the loose entry has been evicted. The refused one of 150 would have needed 350 even with an
    // empty eviction list.
    ASSERT_TRUE(m_cache->reserveCapacity(big.group.getPath(), big.key, 100));
    EXPECT_FALSE(m_cache->isCached(loose.group.getPath(), loose.key));
    // A second reservation for the version changes nothing.
    EXPECT_TRUE(m_cache->reserveCapacity(big.group.getPath(), big.key, 50));
    // The first reservation stands: the later request for 50 succeeds but neither shrinks nor adds
    // to the 100 already held.
    EXPECT_EQ(100, m_cache->getReserved(big.group.getPath(), big.key));
    expectBooksBalance({{&big, 100}});
    m_cache->releaseReservedCapacity(big.group.getPath(), big.key);
    // Releasing again must have no effect. Were the 100 bytes subtracted twice, getLocked would
    // fall to 100 instead of the 200 of the held entry.
    m_cache->releaseReservedCapacity(big.group.getPath(), big.key);
    EXPECT_EQ(200, m_cache->getLocked());
}

TEST_F(FileCacheTest, ALowerLimitEvictsWhatItCanAndIsStoredAnyway)
{
    m_cache->setCacheLimit(1000);
    OvTestCachedVersion held = m_store->add("held", 300, true);
    OvTestCachedVersion a = m_store->add("a", 100, true);
    OvTestCachedVersion b = m_store->add("b", 100, true);
    ASSERT_TRUE(m_cache->insertReferenced(held.group, held.key));
    ASSERT_TRUE(m_cache->insertUnreferenced(a.group, a.key));
    ASSERT_TRUE(m_cache->insertUnreferenced(b.group, b.key));

    // Usage is 500, of which 200 can be evicted. Both loose entries go, yet the referenced 300
    // remain above the new limit of 200, so usage may exceed the limit after it is lowered.
    m_cache->setCacheLimit(200);
    EXPECT_EQ(200, m_cache->getCacheLimit());
    EXPECT_EQ(300, m_cache->getUsage());
    EXPECT_TRUE(m_cache->getEvictionOrder().empty());
    EXPECT_TRUE(m_cache->isCached(held.group.getPath(), held.key));
    EXPECT_FALSE(ovTestFileExists(a.file));
    EXPECT_FALSE(ovTestFileExists(b.file));
}

TEST_F(FileCacheTest, EvictingAReferencedVersionWaitsForItsLastReference)
{
    m_cache->setCacheLimit(1000);
    OvTestCachedVersion v = m_store->add("v", 100, true);
    ASSERT_TRUE(m_cache->insertReferenced(v.group, v.key));
    ASSERT_TRUE(m_cache->insertReferenced(v.group, v.key)); // a second user
    EXPECT_EQ(2, m_cache->getEntries().at(0).refCount);

    // With two references the eviction is accepted but only marked as pending. The file has to
    // outlast the first release and disappears with the second, so no user loses a file still in
    // use.
    EXPECT_TRUE(m_cache->evictFile(v.group.getPath(), v.key));
    EXPECT_TRUE(m_cache->getEntries().at(0).pendingEviction);
    EXPECT_TRUE(m_cache->removeReference(v.group.getPath(), v.key));
    EXPECT_TRUE(ovTestFileExists(v.file));
    EXPECT_TRUE(m_cache->removeReference(v.group.getPath(), v.key));
    EXPECT_FALSE(m_cache->isCached(v.group.getPath(), v.key));
    EXPECT_FALSE(ovTestFileExists(v.file));
    EXPECT_EQ(0, m_cache->getUsage());
    // Once the entry is gone, both calls answer false instead of failing, so a repeated eviction
    // or release is harmless to the totals.
    EXPECT_FALSE(m_cache->evictFile(v.group.getPath(), v.key));
    EXPECT_FALSE(m_cache->removeReference(v.group.getPath(), v.key));
}

TEST_F(FileCacheTest, ReleasingKeepsTheFileAndAnswersWhyNot)
{
    m_cache->setCacheLimit(1000);
    OvTestCachedVersion held = m_store->add("held", 100, true);
    OvTestCachedVersion loose = m_store->add("loose", 100, true);
    ASSERT_TRUE(m_cache->insertReferenced(held.group, held.key));
    ASSERT_TRUE(m_cache->insertUnreferenced(loose.group, loose.key));

    // The three answers separate a version the cache does not know, one that is still in use, and
    // one given up. Only the last changes the cache: usage falls from 200 to 100.
    EXPECT_EQ(OvFileCache::kNotCached, m_cache->releaseFile(OvPath(L"/ov/7/none"), L"!7_1"));
    EXPECT_EQ(OvFileCache::kReferenced, m_cache->releaseFile(held.group.getPath(), held.key));
    EXPECT_EQ(OvFileCache::kReleased, m_cache->releaseFile(loose.group.getPath(), loose.key));
    EXPECT_TRUE(ovTestFileExists(loose.file));
    EXPECT_EQ(100, m_cache->getUsage());

    // The record went with it: a reload finds only the held version.
    OvFileCache reloaded(L"small_file", m_failing.get());
    reloaded.setCacheLimit(1000);
    reloaded.initFromDb();
    ASSERT_EQ(1u, reloaded.getEntries().size());
    EXPECT_EQ(pathOf(held), reloaded.getEntries()[0].path);
}

TEST_F(FileCacheTest, EntriesReloadUnreferencedAndIdenticalInReverseReadOrder)
{
    m_cache->setCacheLimit(1000);
    std::vector<OvTestCachedVersion> versions;
    for (int i = 0; i < 3; ++i)
        versions.push_back(m_store->add("r" + std::to_string(i), 10 * (i + 1), true));
    // The entries differ in reference state on purpose. The reference of the first is not
    // restored, so all three come back evictable: 10 + 20 + 30 = 60, with nothing locked.
    ASSERT_TRUE(m_cache->insertReferenced(versions[0].group, versions[0].key));
    ASSERT_TRUE(m_cache->insertUnreferenced(versions[1].group, versions[1].key));
    ASSERT_TRUE(m_cache->insertUnreferenced(versions[2].group, versions[2].key));
    std::vector<OvFileCache::EntryInfo> before = m_cache->getEntries();
    m_cache.reset(); // writes nothing, deletes nothing

    OvFileCache reloaded(L"small_file", m_failing.get());
    reloaded.setCacheLimit(1000);
    reloaded.initFromDb();
    ASSERT_NO_FATAL_FAILURE(ovExpectReloadedEntries(before, reloaded.getEntries()));
    // Read in path order, each to the head: the last read goes first.
    EXPECT_EQ((std::vector<OvString>{pathOf(versions[2]), pathOf(versions[1]), pathOf(versions[0])}),
              reloaded.getEvictionOrder());
    EXPECT_EQ(60, reloaded.getEvictable());
    EXPECT_EQ(0, reloaded.getLocked());
}

TEST_F(FileCacheTest, LoadingSkipsBadRecordsAndThoseOverTheLimit)
{
    OvTestCachedVersion fits = m_store->add("fits", 50, true);
    OvTestCachedVersion tooBig = m_store->add("toobig", 500, true);
    m_cache->setCacheLimit(1000);
    ASSERT_TRUE(m_cache->insertUnreferenced(fits.group, fits.key));
    ASSERT_TRUE(m_cache->insertUnreferenced(tooBig.group, tooBig.key));
    // A record without its size, and one naming a local file instead of a key.
    OvRecord broken;
    broken.setStringField("cache_name", OvString(L"small_file"));
    ASSERT_EQ(OV_DB_SUCCESS, m_db->saveRecord(OvPath(L"/small_file/ov/7/broken/!7_50"), broken, nullptr));
    // Saved with an empty storage key and a file path, this record makes the load derive the key
    // from the path, as the comparison with pathToStorageKey checks.
    OvFileCacheRecord byPath(L"small_file", OvPath(L"/ov/7/local"), L"!7_51", OvString(), OvString(), 7);
    byPath.setFilePath(OvPath(m_dir.wfile("local.bin")));
    OvRecord byPathRecord;
    byPath.save(byPathRecord);
    ASSERT_EQ(OV_DB_SUCCESS,
              m_db->saveRecord(OvFileCacheRecord::makeRecordPath(L"small_file", OvPath(L"/ov/7/local"), L"!7_51"),
                               byPathRecord, nullptr));

    OvFileCache reloaded(L"small_file", m_failing.get());
    // The limit has to be in place before the load, because it decides what is accepted. Under
    // 100, the records of 50 and 7 bytes fit and add up to 57, while the one of 500 is left out.
    reloaded.setCacheLimit(100);
    reloaded.initFromDb();
    std::vector<OvFileCache::EntryInfo> entries = reloaded.getEntries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(pathOf(fits), entries[0].path);
    OvString expectedKey;
    OvStorageManager::pathToStorageKey(OvPath(m_dir.wfile("local.bin")), expectedKey);
    EXPECT_EQ(OvFileGroup::makeFileInfoPath(OvPath(L"/ov/7/local"), L"!7_51"), entries[1].path);
    EXPECT_EQ(expectedKey, entries[1].storageKey);
    EXPECT_EQ(57, reloaded.getEvictable());
}

// The load reads a Berkeley DB database by walking it and any other store
// by query: both find the same entries in the same order, skip the same
// records, and leave other caches' records (a name that only begins like
// this one's too) alone.
TEST_F(FileCacheTest, LoadingByWalkAndByQueryBookTheSameEntries)
{
    // The limit is far above the total of all versions, so a missing entry can only come from the
    // way the records were read and not from lack of room.
    m_cache->setCacheLimit(10000);
    std::vector<OvTestCachedVersion> versions;
    for (int i = 0; i < 6; ++i)
        versions.push_back(m_store->add("w" + std::to_string(i), 10 + i, i % 2 == 0));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(m_cache->insertUnreferenced(versions[i].group, versions[i].key));
    m_cache.reset();
    // small_file2 begins with small_file, so its record would be picked up by a load that compared
    // only the start of the name or path.
    OvFileCache other(L"small_file2", m_db.get());
    other.setCacheLimit(10000);
    ASSERT_TRUE(other.insertUnreferenced(versions[5].group, versions[5].key));
    OvRecord broken;
    broken.setStringField("cache_name", OvString(L"small_file"));
    broken.setPathField("group_path", OvPath(L"/ov/7/broken"));
    ASSERT_EQ(OV_DB_SUCCESS, m_db->saveRecord(OvPath(L"/small_file/ov/7/broken/!7_50"), broken, nullptr));

    struct Load {
        std::vector<OvFileCache::EntryInfo> entries;
        std::vector<OvString> order;
        std::vector<OvString> log;
    };
    // The same steps run for either database object. The log capture is created before the cache,
    // so it sees the messages of the whole load.
    auto load = [&](OvDatabase* db) {
        OvTestLogCapture capture(OvFileCache::s_plog, 5);
        OvFileCache reloaded(L"small_file", db);
        reloaded.setCacheLimit(10000);
        reloaded.initFromDb();
        return Load{reloaded.getEntries(), reloaded.getEvictionOrder(), capture.messages()};
    };
    // The Berkeley DB object itself is loaded by walking. The wrapper is a different database type
    // around the same records, so the load falls back to the query.
    const Load walked = load(m_db.get());
    const Load queried = load(m_failing.get());
    ASSERT_NO_FATAL_FAILURE(ovExpectReloadedEntries(queried.entries, walked.entries));
    EXPECT_EQ(5u, walked.entries.size());
    EXPECT_EQ(queried.order, walked.order);
    EXPECT_EQ(queried.log, walked.log);
    // One message means that only the broken record was reported. The other cache's record is
    // passed over silently and is not treated as a bad one.
    ASSERT_EQ(1u, walked.log.size());
    EXPECT_NE(OvString::npos, walked.log[0].find(L"skipping cache record that does not load at "
                                                 L"/small_file/ov/7/broken"))
        << walked.log[0];
}

// The cache record's own load reads what the generic exchange reads: the
// same members, the same defaults for the optional texts, and the same
// failure (the first member in exchange order that cannot be read).
TEST(FileCacheRecordTest, LoadReadsWhatTheExchangeReads)
{
    std::vector<OvTestRecordChange> cases = ovTestPlainRecordChanges();
    // The cases specific to cache records are added to the shared ones. They cover absent optional
    // texts, absent required members and members of the wrong type.
    cases.insert(cases.end(), {
        {"no storage key or class", [](OvRecord& r) {
             // Assigning an empty record drops the fields saved before. Only the required ones and
             // the file path are put back, so storage key and class must come out as their
             // defaults.
             r = OvRecord();
             r.setStringField("cache_name", OvString(L"small_file"));
             r.setPathField("group_path", OvPath(L"/ov/7/g"));
             r.setStringField("group_key", OvString(L"!7_1"));
             r.setPathField("file_path", OvPath(L"/data/f"));
             r.setInt64Field("file_size", 9);
         }},
        {"storage key of another kind", [](OvRecord& r) { r.setIntField("storage_key", 4); }},
        {"cache name missing", [](OvRecord& r) {
             OvRecord copy;
             copy.setPathField("group_path", OvPath(L"/ov/7/g"));
             copy.setInt64Field("file_size", 9);
             r = copy;
         }},
        {"group path of another kind", [](OvRecord& r) { r.setIntField("group_path", 3); }},
        {"file size of another kind", [](OvRecord& r) { r.setStringField("file_size", OvString(L"big")); }},
        {"group key and size missing", [](OvRecord& r) {
             // Two members are missing here, group key and file size. Both loads must name the
             // same one, which pins down the order in which members are read.
             OvRecord copy;
             copy.setStringField("cache_name", OvString(L"small_file"));
             copy.setPathField("group_path", OvPath(L"/ov/7/g"));
             copy.setPathField("file_path", OvPath());
             r = copy;
         }},
    });
    for (const OvTestRecordChange& c : cases) {
        SCOPED_TRACE(c.name);
        OvFileCacheRecord source(L"small_file", OvPath(L"/ov/7/g"), L"!7_1", L"file:///data/k", L"cold", 9);
        source.setFilePath(OvPath(L"/data/f"));
        OvRecord record;
        source.save(record);
        c.change(record);
        record.pack();

        OvFileCacheRecord byExchange;
        const OvString exchangeFailure = ovTestLoadFailure(byExchange, record, true);
        // The target starts with stale values in its fields, so a member or default that the load
        // forgets to assign shows up as a difference.
        OvFileCacheRecord byWalk(L"stale", OvPath(L"/stale"), L"stale", L"stale", L"stale", 77);
        EXPECT_EQ(exchangeFailure, ovTestLoadFailure(byWalk, record, false));
        // After a failure only the failure text is compared. The members may be partly filled by
        // then and carry no promise.
        if (!exchangeFailure.empty())
            continue;
        EXPECT_EQ(byExchange.getCacheName(), byWalk.getCacheName());
        EXPECT_EQ(byExchange.getGroupPath(), byWalk.getGroupPath());
        EXPECT_EQ(byExchange.getGroupKey(), byWalk.getGroupKey());
        EXPECT_EQ(byExchange.getStorageKey(), byWalk.getStorageKey());
        EXPECT_EQ(byExchange.getStorageClass(), byWalk.getStorageClass());
        EXPECT_EQ(byExchange.getFilePath(), byWalk.getFilePath());
        EXPECT_EQ(byExchange.getFileSize(), byWalk.getFileSize());
    }
}

// A failed database write throws and leaves the books, the lists, the
// version and its file as they were.
TEST_F(FileCacheTest, AFailedDatabaseWriteLeavesEverythingAsItWas)
{
    // Each action receives both a version not yet cached and one already cached, and uses
    // whichever it needs. Return values are ignored, because the only accepted outcome is an
    // exception.
    struct Case {
        const char* name;
        OvFailingDatabase::Failure failure;
        std::function<void(OvFileCache&, OvTestCachedVersion&, OvTestCachedVersion&)> act;
    };
    using F = OvFailingDatabase::Failure;
    auto insertU = [](OvFileCache& c, OvTestCachedVersion& fresh, OvTestCachedVersion&) {
        c.insertUnreferenced(fresh.group, fresh.key);
    };
    auto insertR = [](OvFileCache& c, OvTestCachedVersion& fresh, OvTestCachedVersion&) {
        c.insertReferenced(fresh.group, fresh.key);
    };
    auto evict = [](OvFileCache& c, OvTestCachedVersion&, OvTestCachedVersion& cached) {
        c.evictFile(cached.group.getPath(), cached.key);
    };
    auto release = [](OvFileCache& c, OvTestCachedVersion&, OvTestCachedVersion& cached) {
        c.releaseFile(cached.group.getPath(), cached.key);
    };
    auto lru = [](OvFileCache& c, OvTestCachedVersion&, OvTestCachedVersion&) { c.evictFromLRU(); };
    // Together with the cached 100 bytes, 950 makes 1050, which is 50 over the limit of 1000. The
    // reservation must therefore evict first, and it is that eviction's write which fails.
    auto reserve = [](OvFileCache& c, OvTestCachedVersion& fresh, OvTestCachedVersion&) {
        c.reserveCapacity(fresh.group.getPath(), fresh.key, 950);
    };
    const Case cases[] = {
        {"insert unreferenced, status", F::Status, insertU},
        {"insert unreferenced, exception", F::Exception, insertU},
        {"insert referenced, status", F::Status, insertR},
        {"evict file, status", F::Status, evict},
        {"evict file, exception", F::Exception, evict},
        {"release file, status", F::Status, release},
        {"evict from list, status", F::Status, lru},
        {"evict from list, exception", F::Exception, lru},
        {"reservation that evicts, status", F::Status, reserve},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_cache = std::make_unique<OvFileCache>(L"small_file", m_failing.get());
        m_cache->setCacheLimit(1000);
        // This version is not on the server, so a successful eviction would rename its cache to
        // the pending-upload name. The last check of the loop can therefore tell whether the
        // stored version was changed despite the failure.
        OvTestCachedVersion cached = m_store->add("c" + std::to_string(n), 100, false);
        OvTestCachedVersion fresh = m_store->add("f" + std::to_string(n++), 100, true);
        ASSERT_TRUE(m_cache->insertUnreferenced(cached.group, cached.key));
        const auto entries = m_cache->getEntries();
        const auto order = m_cache->getEvictionOrder();
        const int64_t locked = m_cache->getLocked();
        const int64_t evictable = m_cache->getEvictable();

        // Writes fail only around the action. The insert before it and the checks after it run
        // against a working database.
        m_failing->failWrites(c.failure);
        // A failing status and a thrown exception from the database must both reach the caller as
        // OvDatabaseException.
        EXPECT_THROW(c.act(*m_cache, fresh, cached), OvDatabaseException);
        m_failing->failWrites(F::None);

        EXPECT_EQ(locked, m_cache->getLocked());
        EXPECT_EQ(evictable, m_cache->getEvictable());
        EXPECT_EQ(order, m_cache->getEvictionOrder());
        ASSERT_EQ(entries.size(), m_cache->getEntries().size());
        EXPECT_EQ(entries[0].path, m_cache->getEntries()[0].path);
        EXPECT_TRUE(ovTestFileExists(cached.file));
        // -1 means that no reservation exists. A reservation that failed halfway must not leave
        // its bytes booked.
        EXPECT_EQ(-1, m_cache->getReserved(fresh.group.getPath(), fresh.key));
        OvFileGroup stored;
        ASSERT_TRUE(m_store->load(cached, stored));
        EXPECT_EQ(OvString(L"small_file"), stored.getFileInfo(cached.key)->getCacheName());
    }
}

TEST_F(FileCacheTest, RandomOperationsKeepTheBooksBalanced)
{
#ifdef OV_SANITIZER_BUILD
    // Sanitizer builds run slower, so they take a fifth of the steps.
    constexpr int kSteps = 300;
#else
    constexpr int kSteps = 1500;
#endif
    // The fixed seed repeats the same sequence on each run, so the step number in a failure
    // message leads back to the same operation.
    std::mt19937 random(20261213);
    m_cache->setCacheLimit(2000);
    std::vector<OvTestCachedVersion> versions;
    // Sizes run from 50 to 200 and add up to 2850, more than the limit of 2000, so the steps can
    // run into refusals and evictions. Every third version is not on the server, which brings in
    // both kinds of eviction.
    for (int i = 0; i < 24; ++i)
        versions.push_back(m_store->add("v" + std::to_string(i), 50 + 25 * (i % 7), i % 3 != 0));
    std::map<OvString, int32_t> held; // references this test holds
    std::map<OvString, int64_t> reserved;
    std::vector<std::pair<OvTestCachedVersion*, int64_t>> reservations;
    int thrown = 0;
    for (int step = 0; step < kSteps; ++step) {
        OvTestCachedVersion& v = versions[random() % versions.size()];
        const OvString path = pathOf(v);
        const OvPath& group = v.group.getPath();
        const int op = static_cast<int>(random() % 7);
        // Two of the ten values make database writes fail, one by status and one by exception, so
        // roughly one step in five runs with failing writes.
        const int failure = static_cast<int>(random() % 10);
        m_failing->failWrites(failure == 0 ? OvFailingDatabase::Failure::Status
                                           : failure == 1 ? OvFailingDatabase::Failure::Exception
                                                          : OvFailingDatabase::Failure::None);
        // A version evicted from the list goes back into the store as it was.
        m_store->save(v.group);
        try {
            switch (op) {
            case 0:
                m_cache->insertUnreferenced(v.group, v.key);
                break;
            case 1:
                // The test's own count changes only after the cache reports success. If the call
                // throws, the increment is skipped, matching the rule that a failed write changes
                // nothing.
                if (m_cache->insertReferenced(v.group, v.key))
                    ++held[path];
                break;
            case 2:
                // The guard keeps the test from releasing references it does not hold.
                if (held[path] > 0 && m_cache->removeReference(group, v.key))
                    --held[path];
                break;
            case 3:
                // A repeated reservation also answers true but keeps the first amount, so it must
                // not be recorded as a new one.
                if (m_cache->reserveCapacity(group, v.key, 100) && !reserved.count(path))
                    reserved[path] = 100;
                break;
            case 4:
                m_cache->releaseReservedCapacity(group, v.key);
                reserved.erase(path);
                break;
            case 5:
                // The entry evicted here may belong to a version other than v. The held counts
                // stay valid, because only unreferenced entries are on the list.
                m_cache->evictFromLRU();
                break;
            default:
                // With references outstanding, true only means that the eviction is pending. The
                // held count then has to stay until the last release.
                if (m_cache->evictFile(group, v.key) && held[path] == 0)
                    held.erase(path);
                break;
            }
        } catch (const OvDatabaseException&) {
            ++thrown;
        }
        m_failing->failWrites(OvFailingDatabase::Failure::None);
        // An entry evicted while referenced by pending eviction takes its
        // references with it.
        if (!m_cache->isCached(group, v.key))
            held.erase(path);
        reservations.clear();
        // The list is rebuilt from the model in each step. The version pointer stays null, since
        // only the byte counts enter the balance check.
        for (const auto& r : reserved)
            reservations.push_back({nullptr, r.second});
        ASSERT_NO_FATAL_FAILURE(expectBooksBalance(reservations)) << "step " << step;
        // Evictable entries can be given up for room, locked bytes cannot. The limit stays at 2000
        // throughout, so references and reservations together must not pass it at any step.
        ASSERT_LE(m_cache->getLocked(), 2000);
    }
    // Guards the test itself: without a single exception, the failing writes would not have been
    // exercised at all.
    EXPECT_GT(thrown, 0);
}

} // namespace
