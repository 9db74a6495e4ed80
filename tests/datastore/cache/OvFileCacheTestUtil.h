// What the file cache tests share: stored versions on a volume mounted
// at "/", their files on disk behind the local storage provider, and a
// file-cache database whose writes can be made to fail.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDatabaseManager.h"
#include "OvException.h"
#include "OvFileCache.h"
#include "OvFileCacheManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalStorageProvider.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvRecord.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"
#include "OvTestMemVolume.h"
#include "OvThreadTaskManager.h"
#include "OvTxn.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

// A database over another whose saves and removes fail on demand: with a
// status (the cache turns it into an exception) or with the exception a
// failing Berkeley DB call throws.
class OvFailingDatabase : public OvDatabase {
public:
    enum class Failure { None, Status, Exception };

    explicit OvFailingDatabase(OvDatabase& inner) : m_inner(inner) {}

    void failWrites(Failure failure) { m_failure = failure; }

    using OvDatabase::getRecord;
    using OvDatabase::saveRecord;
    OvDatabaseStatus drop() override { return m_inner.drop(); }
    OvDatabaseStatus truncate() override { return m_inner.truncate(); }
    OvDatabaseStatus getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn) override
    {
        return m_inner.getRecord(path, out, txn);
    }
    OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) override
    {
        if (OvDatabaseStatus failed = fail())
            return failed;
        return m_inner.saveRecord(path, in, txn);
    }
    OvDatabaseStatus saveRecord(const OvPath& path, OvRecord& record, OvTxn* txn) override
    {
        if (OvDatabaseStatus failed = fail())
            return failed;
        return m_inner.saveRecord(path, record, txn);
    }
    OvDatabaseStatus remove(const OvPath& path, OvTxn* txn) override
    {
        if (OvDatabaseStatus failed = fail())
            return failed;
        return m_inner.remove(path, txn);
    }
    OvDatabaseStatus executeQuery(OvQuery& query, OvDatabaseListener& listener) override
    {
        return m_inner.executeQuery(query, listener);
    }
    std::unique_ptr<OvTxn> createTxn() override { return m_inner.createTxn(); }

private:
    OvDatabaseStatus fail()
    {
        if (m_failure == Failure::Exception)
            throw OvBdbException(L"injected failure");
        return m_failure == Failure::Status ? OV_DB_UNSUPPORTED : OV_DB_SUCCESS;
    }

    OvDatabase& m_inner;
    Failure m_failure = Failure::None;
};

// A Berkeley DB file-cache database in dir, open.
inline std::unique_ptr<OvBdbDatabase> ovOpenFileCacheDb(const OvTempDir& dir, const std::string& env = "fc.db")
{
    auto db = std::make_unique<OvBdbDatabase>(OvPath(dir.wfile(env)), OvString(L"default_db.bdb"), false);
    OvDatabaseManager::instance().applyDefaultOptions(*db);
    db->open();
    return db;
}

inline OvAuthToken ovFileCacheTestToken()
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"file cache test");
    return token;
}

inline bool ovTestFileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// One stored version of a test: its group, key and file.
struct OvTestCachedVersion {
    OvFileGroup group;
    OvString key;
    std::string file;
};

// Versions of one group each, stored on the volume mounted at "/", their
// files written into dir (which the local provider serves).
class OvFileCacheTestStore {
public:
    OvFileCacheTestStore(const OvTempDir& dir, OvVolume& volume) : m_dir(dir), m_volume(volume) {}

    // A group "/ov/7/<name>" with one version of size bytes, kept in cache.
    OvTestCachedVersion add(const std::string& name, int64_t size, bool presentOnServer,
                            const OvString& cache = L"small_file")
    {
        OvTestCachedVersion v;
        v.key = L"!7_" + std::to_wstring(++m_counter);
        v.file = m_dir.file(name + ".bin");
        std::ofstream(v.file, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
        v.group.setPath(OvPath(L"/ov/7/" + ovFromOsString(name)));
        v.group.setDn(ovFromOsString(name));
        OvFileInfo info;
        info.setTotalSize(size);
        info.setLocalSize(size);
        info.setHaveLocalCopy(true);
        info.setPresentOnServer(presentOnServer);
        info.setCacheName(cache);
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(v.file)), key);
        info.setStorageKey(key);
        v.group.addGlobalFile(v.key, info);
        save(v.group);
        return v;
    }

    OvVolumeStatus save(OvFileGroup& group)
    {
        OvRecord record = group.getRecord();
        return m_volume.saveRecord(ovFileCacheTestToken(), record, 0);
    }

    // The stored version, or false.
    bool load(const OvTestCachedVersion& v, OvFileGroup& group)
    {
        std::unique_ptr<OvRecord> record;
        if (m_volume.getRecord(ovFileCacheTestToken(), OvDsId(v.group.getPath()), record) != OvVolume::VOL_STATUS_OK
            || !record)
            return false;
        group.load(*record);
        return group.getFileInfo(v.key) != nullptr;
    }

private:
    const OvTempDir& m_dir;
    OvVolume& m_volume;
    int m_counter = 0;
};

// The shared thread task manager running (the sessions' listeners deliver
// there) and the local provider on dir for the test's life; the storage
// manager and the cache manager go back to a new process's state after it.
struct OvFileCacheTestStorage {
    explicit OvFileCacheTestStorage(const OvTempDir& dir)
    {
        OvThreadTaskManager::instance()->start();
        OvStorageManager::resetInstance();
        OvStorageManager::instance().setExceptions(false);
        OvStorageManager::instance().addProvider(OvLocalStorageProvider::forDirectory(OvPath(dir.wpath())));
    }
    ~OvFileCacheTestStorage()
    {
        OvFileCacheManager::resetInstance();
        OvStorageManager::resetInstance();
        OvThreadTaskManager::instance()->stop();
    }
    OvFileCacheTestStorage(const OvFileCacheTestStorage&) = delete;
    OvFileCacheTestStorage& operator=(const OvFileCacheTestStorage&) = delete;
};

// A memory volume with id 7, mounted and active at "/" (the volume manager
// owns it until dropVolumes).
inline OvTestMemVolume* ovMountFileCacheTestVolume()
{
    auto volume = std::make_unique<OvTestMemVolume>(7);
    OvTestMemVolume* raw = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    return raw;
}

// A logged-in client volume over a memory database, mounted and active at
// "/" (the volume manager owns it until dropVolumes).
inline OvLocalVolume* ovMountLocalFileCacheTestVolume(const OvTempDir& dir)
{
    ovVolumeTestLogin();
    auto volume = ovOpenTestVolume(OvTestDbKind::Memory, dir);
    OvLocalVolume* raw = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    return raw;
}

// The entries a cache loaded again: the same versions, sizes and keys, none
// referenced.
inline void ovExpectReloadedEntries(const std::vector<OvFileCache::EntryInfo>& before,
                                    const std::vector<OvFileCache::EntryInfo>& after)
{
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].path, after[i].path);
        EXPECT_EQ(before[i].size, after[i].size);
        EXPECT_EQ(before[i].storageKey, after[i].storageKey);
        EXPECT_EQ(0, after[i].refCount);
    }
}
