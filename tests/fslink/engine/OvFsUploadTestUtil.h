// What the upload queue's and the "FsSync" provider's tests share: a local
// file database and a sync folder in temp directories, the "local" and
// "FsSync" providers registered with the storage manager (which the shared
// test main clears after each test), and file keys counted in the process
// instead of through the key manager's volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "OvDatabaseStatus.h"
#include "OvDsId.h"
#include "OvFileKeySource.h"
#include "OvFsDb.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsPathResolver.h"
#include "OvFsSyncStorageProvider.h"
#include "OvLocalStorageProvider.h"
#include "OvPath.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"

// Keys "!9_<n>", n counting up across the program.
class OvFsUploadTestKeys : public OvFileKeySource {
public:
    bool generateKeyArgs(const OvPath& dsid, uint32_t& volumeId, int64_t& counter) override
    {
        if (dsid.isEmpty())
            return false;
        volumeId = 9;
        counter = m_next++;
        return true;
    }
    static OvFileKeySource* get()
    {
        static OvFsUploadTestKeys keys;
        return &keys;
    }

private:
    int64_t m_next = 1;
};

class OvFsUploadTestBase {
protected:
    OvFsUploadTestBase()
    {
        m_previousKeys = OvFileKeySource::setMaker(&OvFsUploadTestKeys::get);
        EXPECT_TRUE(db.initialize());
        addLocalProvider();
        OvFsSyncStorageProvider::install(&db);
    }
    ~OvFsUploadTestBase() { OvFileKeySource::setMaker(m_previousKeys); }

    static void addLocalProvider() { OvStorageManager::instance().addProvider(std::make_unique<OvLocalStorageProvider>()); }

    // The record of the entry at path as the engine keeps it: the stat's
    // fields under dsid.
    OvFsInfo record(const std::string& path, const OvDsId& dsid, uint32_t recoFlags = 0)
    {
        OvFsInfo info;
        OvString canonical;
        EXPECT_EQ(OvFsFileStat::kOk, OvFsFileStat::statEntry(ovFromOsString(path), canonical, info)) << path;
        info.setDsId(dsid);
        info.setReconcileFlags(recoFlags);
        return info;
    }
    // Saves and returns the record.
    OvFsInfo saveRecord(const std::string& path, const OvDsId& dsid, uint32_t recoFlags = 0)
    {
        OvFsInfo info = record(path, dsid, recoFlags);
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info)) << path;
        return info;
    }
    // A file recorded under dsid, then a case twin of it beside it that was
    // born earlier (made elsewhere and moved in): asked for the folded name
    // without naming a file id, the path resolver picks the twin.
    OvFsInfo saveRecordThenTwin(const std::string& name, const std::string& bytes, const std::string& twin,
                                const std::string& twinBytes, const OvDsId& dsid, uint32_t recoFlags = 0)
    {
        ovTestWriteFile(dataDir.file(twin), twinBytes);
        ovTestWriteFile(root.file(name), bytes);
        OvFsInfo info = saveRecord(root.file(name), dsid, recoFlags);
        std::filesystem::rename(dataDir.file(twin), root.file(twin));
        OvFsPathResolver::instance().clear();
        return info;
    }
    std::unique_ptr<OvFsInfo> stored(const OvDsId& dsid)
    {
        std::unique_ptr<OvFsInfo> out;
        db.getByDsId(dsid, out);
        return out;
    }
    static int64_t sizeBehind(const OvString& key) { return OvStorageManager::instance().getFileSize(key); }

    OvTempDir dataDir;
    OvTempDir root;
    OvFsDb db{OvPath(dataDir.wfile("fslink.db")), nullptr};

private:
    OvFileKeySource::Maker m_previousKeys = nullptr;
};
