// Moving versions' files into and out of the caches: releaseFile into a sync
// folder, moveToCache, cacheLocalFile, copyReplicatedFile and the move under
// them, with the undo of every failure checked on disk, in the datastore and
// in the cache's books.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "OvFileCache.h"
#include "OvFileCacheTestUtil.h"
#include "OvFileOp.h"
#include "OvFileReference.h"
#include "OvOtherDeviceTempDir.h"

namespace {

// The cache under test. SetUp limits it to 1 << 20 = 1048576 bytes, so versions of 100 or 300
// bytes fit and one of 2 << 20 does not.
const wchar_t* const kCache = L"small_file";

// Gives each test fresh directories, a mounted volume and a started cache manager. The managers
// are process-wide singletons, so TearDown has to clear them or one test's bookings would be seen
// by the next.
class FileCacheMovesTest : public ::testing::Test {
protected:
    // The order matters: the store takes the mounted volume by reference, and the manager is
    // enabled and given its database before start().
    void SetUp() override
    {
        m_volume = ovMountLocalFileCacheTestVolume(m_dir);
        m_store = std::make_unique<OvFileCacheTestStore>(m_dir, *m_volume);
        manager().setEnabled(true);
        manager().setDatabase(ovOpenFileCacheDb(m_dir));
        manager().start();
        manager().setCacheLimit(kCache, 1 << 20);
        // Rooted in m_sync, a directory apart from m_dir, so that a released file really leaves
        // the tree the cache keeps its files in.
        m_syncProvider = OvLocalStorageProvider::forDirectory(OvPath(m_sync.wpath()));
    }
    // Runs before the fixture's members are destroyed, so the manager and the volumes are gone
    // while their directories still exist. The manager is reset first, then the volumes are
    // dropped.
    void TearDown() override
    {
        OvFileCacheManager::resetInstance();
        OvVolumeManager::instance()->dropVolumes();
    }

    static OvFileCacheManager& manager() { return OvFileCacheManager::instance(); }
    // Looked up anew on each call and dereferenced unchecked, so the manager must know kCache by
    // then.
    OvFileCache& cache() { return *manager().getCache(kCache); }

    // A version booked in the cache with one reference, and that reference.
    std::unique_ptr<OvFileReference> referenced(const OvTestCachedVersion& v)
    {
        // Booking comes first: the OvFileReference made below stands for the count taken here, and
        // releasing it lowers the entry's refCount again. EXPECT is used because gtest's ASSERT
        // macros need a function that returns void.
        EXPECT_TRUE(cache().insertReferenced(const_cast<OvFileGroup&>(v.group), v.key));
        return std::make_unique<OvFileReference>(std::make_unique<OvFileGroup>(v.group), v.key);
    }

    // The stored version (a default one when it is gone).
    OvFileInfo stored(const OvTestCachedVersion& v)
    {
        // Reads the record afresh instead of trusting v.group, so callers see what really reached
        // the datastore. The default returned for a missing record also lets before and after be
        // compared when the group is gone.
        OvFileGroup group;
        if (!m_store->load(v, group))
            return OvFileInfo();
        return *group.getFileInfo(v.key);
    }

    // The entry of the version in the cache; false when it is not booked.
    bool entry(const OvTestCachedVersion& v, OvFileCache::EntryInfo& out)
    {
        // Entries are told apart by the path built from the group's path and the version key. When
        // none matches, out keeps what the caller put in it.
        const OvString path = OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key);
        for (const OvFileCache::EntryInfo& e : cache().getEntries())
            if (e.path == path) {
                out = e;
                return true;
            }
        return false;
    }

    static OvString keyOf(const std::string& path)
    {
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(path)), key);
        return key;
    }

    // Where moveToCache puts a version: the local provider's key under the
    // cache's directory.
    std::string cachePathOf(const OvTestCachedVersion& v)
    {
        // Works on a copy, so that setting the cache name, which the key is made from, does not
        // change the caller's version before the move under test.
        OvFileGroup group = v.group;
        group.getFileInfo(v.key)->setCacheName(kCache);
        OvString key, storageClass;
        // The tests rely on the provider giving the same key for the same version each time: this
        // path is worked out before the move and then compared with where the file went.
        EXPECT_EQ(0, OvLocalStorageProvider::forDirectory(OvPath(m_dir.wpath()))
                         ->createStorageKey(group, v.key, nullptr, key, storageClass, nullptr));
        OvPath path;
        OvStorageManager::storageKeyToPath(key, path);
        return ovToOsString(path.getPath());
    }

    // Members are built in this order and destroyed in reverse. m_storage and m_store use m_dir,
    // so it has to be declared before them.
    OvTempDir m_dir;
    OvTempDir m_sync;
    OvFileCacheTestStorage m_storage{m_dir};
    // Not deleted by the fixture; it must not be used once TearDown has dropped the volumes.
    OvLocalVolume* m_volume = nullptr;
    std::unique_ptr<OvFileCacheTestStore> m_store;
    std::unique_ptr<OvLocalStorageProvider> m_syncProvider;
};

// The plain successful release, followed by the way back into the cache, so that both ends of the
// released state are checked on one version.
TEST_F(FileCacheMovesTest, ReleaseFileMovesTheFileIntoTheFolderAndLeavesTheCache)
{
    OvTestCachedVersion v = m_store->add("doc", 100, true);
    std::unique_ptr<OvFileReference> mine = referenced(v);
    const std::string target = m_sync.file("doc.txt");

    // The reference is handed over with the call. It is the one count on the entry, so nothing
    // else holds the version in the cache.
    ASSERT_EQ(0, manager().releaseFile(std::move(mine), OvPath(ovFromOsString(target)), *m_syncProvider));
    EXPECT_EQ(std::string(100, 'x'), ovTestReadFile(target));
    EXPECT_FALSE(ovTestFileExists(v.file));
    const OvFileInfo info = stored(v);
    EXPECT_EQ(OvString(OvFileInfo::kCacheNone), info.getCacheName());
    // A position of 0 means that the stored key begins with the sync folder's URL, so the record
    // already points at the file's new place.
    EXPECT_EQ(0u, info.getStorageKey().find(L"file://" + m_sync.wpath()));
    EXPECT_TRUE(cache().getEntries().empty());
    EXPECT_EQ(0, cache().getUsage());
    EXPECT_TRUE(manager().isReleased(v.group.getPath(), v.key));

    // A reference made before the release and dropped after it changes no
    // cache.
    manager().removeReference(v.group.getPath(), v.key, kCache);
    EXPECT_EQ(0, cache().getUsage());

    // Moving it back into the cache ends its release.
    OvFileGroup current;
    // Loaded again because v.group still carries the cache name and storage key from before the
    // release.
    ASSERT_TRUE(m_store->load(v, current));
    ASSERT_EQ(0, manager().moveToCache(kCache, current, v.key, OvPath(ovFromOsString(target))));
    EXPECT_FALSE(manager().isReleased(v.group.getPath(), v.key));
    EXPECT_FALSE(ovTestFileExists(target));
}

// Each case stops the release at a different point. Whatever the status, the file, the record and
// the cache entry must still agree, and the version must not count as released.
TEST_F(FileCacheMovesTest, AFailedReleaseKeepsTheFileAndTheCacheConsistent)
{
    enum class Setup {
        OtherReference,
        TargetExists,
        TargetDirectoryMissing,
        NoTarget,
        NotBooked,
        CacheNone,
        GroupRemoved,
    };
    struct Case {
        const char* name;
        Setup setup;
        int status;
        bool booked;   // the cache still (or again) books the version
        int refCount;  // its references afterwards
        bool fileKept; // the cached file stays where it was
    };
    // The reference passed in is used up even when the release fails. With a second one held the
    // count goes from 2 to 1; in the other booked cases it goes from 1 to 0.
    const Case cases[] = {
        {"a second reference is held", Setup::OtherReference, 9, true, 1, true},
        {"the target exists", Setup::TargetExists, 6, true, 0, true},
        {"the target's directory is missing", Setup::TargetDirectoryMissing, 6, true, 0, true},
        // No key for the target: the cache must not have let the version go.
        {"no target", Setup::NoTarget, 4, true, 0, true},
        {"the cache does not book it", Setup::NotBooked, 3, false, 0, true},
        {"it is in no cache", Setup::CacheNone, 3, false, 0, true},
        // The removed group's version goes with the caller's reference.
        {"its group was removed", Setup::GroupRemoved, 2, false, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new number for each case gives it its own version and target, so files left by one
        // case cannot influence the next.
        OvTestCachedVersion v = m_store->add("v" + std::to_string(++n), 100, true,
                                             c.setup == Setup::CacheNone ? OvFileInfo::kCacheNone : kCache);
        std::string target = m_sync.file("t" + std::to_string(n));
        std::unique_ptr<OvFileReference> reference;
        std::unique_ptr<OvFileReference> other;
        // These two cases build the reference without booking it, so the release meets a version
        // the cache has no entry for.
        if (c.setup == Setup::NotBooked || c.setup == Setup::CacheNone) {
            reference = std::make_unique<OvFileReference>(std::make_unique<OvFileGroup>(v.group), v.key);
        } else {
            reference = referenced(v);
        }
        if (c.setup == Setup::OtherReference)
            other = referenced(v);
        if (c.setup == Setup::TargetExists)
            ovTestWriteFile(target, "already here");
        // The directory is not created here, so the move has no place to put the file and fails
        // like the case of an existing target, with 6.
        if (c.setup == Setup::TargetDirectoryMissing)
            target = m_sync.file("missing/t");
        if (c.setup == Setup::NoTarget)
            target.clear();
        if (c.setup == Setup::GroupRemoved) {
            ASSERT_EQ(OvVolume::VOL_STATUS_OK,
                      m_volume->removeRecord(ovFileCacheTestToken(), OvDsId(v.group.getPath()), 0, 0));
            // Drained before the release, so that the outcome does not depend on when the manager
            // gets to hear of the removal.
            manager().drainStandingQueries();
        }
        // Read after the setup, so the setup's own changes are not mistaken for effects of the
        // release. For the removed group both before and after are default values.
        const OvFileInfo before = stored(v);

        EXPECT_EQ(c.status, manager().releaseFile(std::move(reference), OvPath(ovFromOsString(target)),
                                                  *m_syncProvider));
        EXPECT_EQ(c.fileKept, ovTestFileExists(v.file));
        if (c.fileKept) {
            EXPECT_EQ(std::string(100, 'x'), ovTestReadFile(v.file));
        }
        if (c.setup == Setup::TargetExists) {
            EXPECT_EQ("already here", ovTestReadFile(target));
        } else {
            EXPECT_FALSE(ovTestFileExists(target));
        }
        OvFileCache::EntryInfo e{};
        EXPECT_EQ(c.booked, entry(v, e));
        if (c.booked) {
            EXPECT_EQ(c.refCount, e.refCount);
            // The reference was made over a copy of the group, so v.group still has the old key. A
            // match shows that the entry points at the original file and not at the failed target.
            EXPECT_EQ(v.group.getFileInfo(v.key)->getStorageKey(), e.storageKey);
        }
        const OvFileInfo after = stored(v);
        EXPECT_EQ(before.getStorageKey(), after.getStorageKey());
        EXPECT_EQ(before.getCacheName(), after.getCacheName());
        EXPECT_FALSE(manager().isReleased(v.group.getPath(), v.key));
        // Dropping the second reference must bring the count from 1 to 0, which shows that the
        // failed release took away its own reference and no more.
        if (other) {
            other->release();
            ASSERT_TRUE(entry(v, e));
            EXPECT_EQ(0, e.refCount);
        }
    }
}

TEST_F(FileCacheMovesTest, MoveToCacheMovesTheFileUnderTheCacheAndBooksIt)
{
    const std::string source = m_sync.file("new.txt");
    ovTestWriteFile(source, std::string(300, 'y'));
    OvTestCachedVersion v = m_store->add("new", 300, false, OvFileInfo::kCacheNone);
    // Points the record at a file outside the cache; it is saved as well, so that the datastore
    // and the group passed in agree on where the file lies.
    v.group.getFileInfo(v.key)->setStorageKey(keyOf(source));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(v.group));
    const std::string expected = cachePathOf(v);

    // With an empty path the manager takes the source from the version's storage key. The failure
    // test below passes an explicit source instead.
    ASSERT_EQ(0, manager().moveToCache(kCache, v.group, v.key, OvPath()));
    EXPECT_FALSE(ovTestFileExists(source));
    EXPECT_EQ(std::string(300, 'y'), ovTestReadFile(expected));
    const OvFileInfo info = stored(v);
    EXPECT_EQ(OvString(kCache), info.getCacheName());
    EXPECT_EQ(keyOf(expected), info.getStorageKey());
    OvFileCache::EntryInfo e{};
    ASSERT_TRUE(entry(v, e));
    // A move books the version without taking a reference for the caller.
    EXPECT_EQ(0, e.refCount);
    EXPECT_EQ(keyOf(expected), e.storageKey);
}

TEST_F(FileCacheMovesTest, AFailedMoveToCacheUndoesEverything)
{
    enum class Setup { SourceMissing, TargetExists, NoRoom, NoLocalCopy, NoStorageKey, NoVersion };
    struct Case {
        const char* name;
        Setup setup;
        int status;
    };
    // Expected results by case. A missing source gives 11 while an occupied target gives 6, so
    // callers can tell the two apart. A version without a local copy and one without a storage key
    // share 8.
    const Case cases[] = {
        {"the source is missing", Setup::SourceMissing, 11},
        {"a file lies at the new key", Setup::TargetExists, 6},
        {"the cache has no room", Setup::NoRoom, 1},
        {"no local copy", Setup::NoLocalCopy, 8},
        {"no storage key", Setup::NoStorageKey, 8},
        {"no such version", Setup::NoVersion, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = m_sync.file("s" + std::to_string(++n));
        OvTestCachedVersion v = m_store->add("m" + std::to_string(n), 300, false, OvFileInfo::kCacheNone);
        OvFileInfo& info = *v.group.getFileInfo(v.key);
        // The stored key names v.file while the move is given another source. The undo must
        // therefore bring back this old key, and one made from the source path would be noticed.
        info.setStorageKey(keyOf(v.file));
        if (c.setup == Setup::NoLocalCopy)
            info.setHaveLocalCopy(false);
        if (c.setup == Setup::NoStorageKey)
            info.setStorageKey(OvString());
        // 2 << 20 is 2097152 bytes, twice the cache's limit, so the version cannot fit however
        // empty the cache is. The size on record decides here, as the source file itself holds a
        // few bytes.
        if (c.setup == Setup::NoRoom)
            info.setTotalSize(2 << 20);
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(v.group));
        const OvString oldKey = stored(v).getStorageKey();
        const std::string newPath = cachePathOf(v);
        if (c.setup != Setup::SourceMissing)
            ovTestWriteFile(source, "the source");
        if (c.setup == Setup::TargetExists) {
            // The directory has to exist before a file can be put in the way. The remainder lets a
            // result of 17 pass as well as 0.
            ASSERT_EQ(0, OvFileOp::mkdir(ovFromOsString(newPath.substr(0, newPath.rfind('/'))), true) % 17);
            ovTestWriteFile(newPath, "in the way");
        }
        const OvString key = c.setup == Setup::NoVersion ? OvString(L"!7_999") : v.key;

        EXPECT_EQ(c.status, manager().moveToCache(kCache, v.group, key, OvPath(ovFromOsString(source))));
        const OvFileInfo after = stored(v);
        EXPECT_EQ(oldKey, after.getStorageKey());
        EXPECT_EQ(OvString(OvFileInfo::kCacheNone), after.getCacheName());
        OvFileCache::EntryInfo e{};
        EXPECT_FALSE(entry(v, e));
        // Nothing may stay locked after a failure, or the room left for later files would shrink
        // with each failed move.
        EXPECT_EQ(0, cache().getLocked());
        if (c.setup == Setup::SourceMissing) {
            EXPECT_FALSE(ovTestFileExists(newPath));
        } else {
            EXPECT_EQ("the source", ovTestReadFile(source));
            // The file in the way must keep its content. In the other cases the empty string
            // stands for no file at the new path.
            EXPECT_EQ(c.setup == Setup::TargetExists ? "in the way" : "",
                      ovTestFileExists(newPath) ? ovTestReadFile(newPath) : "");
        }
    }
}

TEST_F(FileCacheMovesTest, RenameNeverReplacesAFileAndTellsAMissingSource)
{
    // Null when the machine offers no second file system; the cases that need one are then skipped
    // and the rest still run.
    std::unique_ptr<OvTempDir> other = ovTestTempDirOnOtherDevice(m_dir);
    struct Case {
        const char* name;
        bool otherDevice;
        bool sourceExists;
        bool targetExists;
        int status;
    };
    // Each situation is tried within one file system and across two, because a plain rename cannot
    // cross file systems and the content has to be copied there. Both ways must give the same
    // status.
    const Case cases[] = {
        {"onto an existing file", false, true, true, 6},
        {"onto an existing file on another file system", true, true, true, 6},
        {"a missing source", false, false, false, 11},
        {"a missing source to another file system", true, false, false, 11},
        {"to a free name", false, true, false, 0},
        {"to a free name on another file system", true, true, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherDevice && !other) {
            std::printf("skipping \"%s\": no second file system here\n", c.name);
            continue;
        }
        const std::string source = m_dir.file("r" + std::to_string(++n));
        const std::string target = (c.otherDevice ? *other : m_sync).file("sub/r" + std::to_string(n));
        if (c.sourceExists)
            ovTestWriteFile(source, "source");
        if (c.targetExists) {
            // The result is not checked, and the directory stays for the later cases: the first
            // two make "sub" on either side, and the moves to a free name then use it.
            OvFileOp::mkdir(ovFromOsString(target.substr(0, target.rfind('/'))), true);
            ovTestWriteFile(target, "target");
        }
        EXPECT_EQ(c.status, manager().renameFile(OvPath(), keyOf(source), keyOf(target), true));
        const bool moved = c.status == 0;
        // The source is gone after a successful move and still there after a refused one, so the
        // content is never lost.
        EXPECT_EQ(c.sourceExists && !moved, ovTestFileExists(source));
        if (c.targetExists || moved) {
            EXPECT_EQ(moved ? "source" : "target", ovTestReadFile(target));
        } else {
            EXPECT_FALSE(ovTestFileExists(target));
        }
        if (c.targetExists) {
            EXPECT_EQ("source", ovTestReadFile(source));
        }
    }
}

// Writes past limit bytes fail (EFBIG) for the whole process while it lives.
class OvFileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, since SIGXFSZ would by default end the
    // process instead of letting the write fail.
    explicit OvFileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = m_saved;
        // Just the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again in the destructor.
        limited.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the steps in reverse: the limit goes back up first, so the signal's old handling does
    // not return while writes could still hit the low limit.
    ~OvFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    struct rlimit m_saved;
    void (*m_handler)(int);
};

// Across file systems a move is a copy followed by a delete, so it can break off halfway. Both
// directions are cut short, and the partial target must vanish while the source stays whole.
TEST_F(FileCacheMovesTest, AMoveCutOffBetweenFileSystemsLeavesNoPartialFileBooked)
{
    std::unique_ptr<OvTempDir> other = ovTestTempDirOnOtherDevice(m_dir);
    if (!other)
        GTEST_SKIP() << "no second file system";
    // 3 << 20 is 3145728 bytes against a write limit of 1 << 20 = 1048576, so each copy breaks off
    // after about a third.
    const std::string content(3 << 20, 'z');
    const int64_t size = static_cast<int64_t>(content.size());
    // Room for four such files, though just two are used, so that the moves fail on writing and
    // not with status 1 for lack of room.
    manager().setCacheLimit(kCache, 4 * size);

    // Into the cache from a folder on the other file system.
    const std::string source = other->file("in.bin");
    ovTestWriteFile(source, content);
    OvTestCachedVersion in = m_store->add("in", size, false, OvFileInfo::kCacheNone);
    in.group.getFileInfo(in.key)->setStorageKey(keyOf(source));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(in.group));
    const std::string inPath = cachePathOf(in);

    // Out of the cache into a folder on the other file system.
    OvTestCachedVersion out = m_store->add("out", size, true);
    ovTestWriteFile(out.file, content);
    std::unique_ptr<OvFileReference> reference = referenced(out);
    const std::string target = other->file("out.bin");

    int moveIn = 0;
    int release = 0;
    {
        // The limit holds for the whole process, so the block contains the two calls alone. Their
        // results are kept and checked after it is lifted, when gtest can report freely.
        OvFileSizeLimit limit(1 << 20);
        moveIn = manager().moveToCache(kCache, in.group, in.key, OvPath());
        release = manager().releaseFile(std::move(reference), OvPath(ovFromOsString(target)), *m_syncProvider);
    }
    EXPECT_EQ(6, moveIn);
    EXPECT_FALSE(ovTestFileExists(inPath));
    // Compared with == inside EXPECT_TRUE, so that a failure does not print megabytes of content.
    EXPECT_TRUE(ovTestReadFile(source) == content);
    EXPECT_EQ(keyOf(source), stored(in).getStorageKey());
    EXPECT_EQ(OvString(OvFileInfo::kCacheNone), stored(in).getCacheName());
    OvFileCache::EntryInfo e{};
    EXPECT_FALSE(entry(in, e));

    EXPECT_EQ(6, release);
    EXPECT_FALSE(ovTestFileExists(target));
    EXPECT_TRUE(ovTestReadFile(out.file) == content);
    EXPECT_EQ(OvString(kCache), stored(out).getCacheName());
    ASSERT_TRUE(entry(out, e));
    // The failed release used up the reference, but the version is still booked with its old key.
    EXPECT_EQ(0, e.refCount);
    EXPECT_EQ(keyOf(out.file), e.storageKey);
}

TEST_F(FileCacheMovesTest, CopyReplicatedFileCopiesTheSourceAndBooksTheCopy)
{
    OvTestCachedVersion source = m_store->add("original", 200, true);
    OvTestCachedVersion replica = m_store->add("replica", 200, false, OvFileInfo::kCacheNone);
    OvFileInfo& replicaInfo = *replica.group.getFileInfo(replica.key);
    // The replica starts as a version known by its record alone, with neither a local copy nor a
    // key, so what is found later must come from the copy.
    replicaInfo.setHaveLocalCopy(false);
    replicaInfo.setStorageKey(OvString());
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, m_store->save(replica.group));
    const OvFileInfo& sourceInfo = *source.group.getFileInfo(source.key);

    // "Cache None" and a cache too small touch nothing.
    manager().setCacheLimit(L"tiny", 10);
    // The two refusals have different statuses: 7 for no cache at all, and 1 for the limit of 10
    // bytes against a file of 200.
    EXPECT_EQ(7, manager().copyReplicatedFile(replica.group, replica.key, sourceInfo, OvFileInfo::kCacheNone));
    EXPECT_EQ(1, manager().copyReplicatedFile(replica.group, replica.key, sourceInfo, L"tiny"));
    EXPECT_EQ(OvString(), stored(replica).getStorageKey());
    EXPECT_EQ(OvString(OvFileInfo::kCacheNone), stored(replica).getCacheName());

    ASSERT_EQ(0, manager().copyReplicatedFile(replica.group, replica.key, sourceInfo, kCache));
    const OvFileInfo copied = stored(replica);
    EXPECT_EQ(OvString(kCache), copied.getCacheName());
    ASSERT_FALSE(copied.getStorageKey().empty());
    // The copy must have a key of its own; with a shared one, removing either version's file would
    // take the other's too.
    EXPECT_NE(sourceInfo.getStorageKey(), copied.getStorageKey());
    OvPath copyPath;
    OvStorageManager::storageKeyToPath(copied.getStorageKey(), copyPath);
    EXPECT_EQ(std::string(200, 'x'), ovTestReadFile(ovToOsString(copyPath.getPath())));
    EXPECT_EQ(std::string(200, 'x'), ovTestReadFile(source.file));
    OvFileCache::EntryInfo e{};
    ASSERT_TRUE(entry(replica, e));
    EXPECT_EQ(copied.getStorageKey(), e.storageKey);
    EXPECT_EQ(0, e.refCount);
}

TEST_F(FileCacheMovesTest, CacheLocalFileBooksOnceAndRefusesWhatDoesNotFit)
{
    OvTestCachedVersion v = m_store->add("local", 100, false, OvFileInfo::kCacheNone);
    ASSERT_EQ(0, manager().cacheLocalFile(v.group, v.key, kCache));
    // Caching the same version again succeeds but must not count it twice: there is still one
    // entry, and the usage is 100, not 200.
    ASSERT_EQ(0, manager().cacheLocalFile(v.group, v.key, kCache));
    EXPECT_EQ(OvString(kCache), stored(v).getCacheName());
    EXPECT_EQ(1u, cache().getEntries().size());
    EXPECT_EQ(100, cache().getUsage());
    // The file is booked where it lies, unlike in moveToCache, which takes it to a new path.
    EXPECT_TRUE(ovTestFileExists(v.file));

    OvTestCachedVersion big = m_store->add("big", 100, false, OvFileInfo::kCacheNone);
    // Set on the group in memory and not saved, so the refusal shows that the size is taken from
    // the group passed in: 2097152 bytes against a limit of 1048576.
    big.group.getFileInfo(big.key)->setTotalSize(2 << 20);
    EXPECT_EQ(1, manager().cacheLocalFile(big.group, big.key, kCache));
    EXPECT_EQ(2, manager().cacheLocalFile(big.group, L"!7_999", kCache));
    // Neither refusal may add an entry or leave room locked; the one entry is that of the first
    // version.
    EXPECT_EQ(1u, cache().getEntries().size());
    EXPECT_EQ(0, cache().getLocked());
}

} // namespace
