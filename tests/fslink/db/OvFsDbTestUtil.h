// Helpers of the local file database tests: a database in a temp data
// directory, entries, raw records, and a database in front of the real one
// that fails the calls a test chooses.
#pragma once

#include <functional>
#include <atomic>
#include <memory>
#include <set>

#include "OvDataBlock.h"
#include "OvDatabase.h"
#include "OvDsId.h"
#include "OvFsDb.h"
#include "OvFsInfo.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvTempDir.h"
#include "OvTxn.h"

// A folder (directory bit) or file entry at path linked to dsid.
inline OvFsInfo ovTestFsEntry(const OvString& path, const OvString& dsid, bool folder = false, int64_t fsId = 0)
{
    OvFsInfo info;
    info.setFsPath(path);
    info.setDsId(OvDsId(dsid));
    info.setFsId(fsId);
    info.setNativeAttributes(folder ? 0x10 : 0x80);
    return info;
}

// The entry as a packed record, as the database stores it.
inline OvRecord ovTestFsRecord(const OvFsInfo& info)
{
    OvRecord record;
    info.save(record);
    record.pack();
    return record;
}

// Forwards every call to the real database, except that saves and removals
// of the chosen keys fail with 3.
class OvTestFailingFsDatabase : public OvDatabase {
public:
    explicit OvTestFailingFsDatabase(std::unique_ptr<OvDatabase> real) : m_real(std::move(real))
    {
        setOpenFlag(m_real->isOpen());
    }
    ~OvTestFailingFsDatabase() override { setOpenFlag(false); }

    using OvDatabase::getRecord;
    using OvDatabase::saveRecord;

    OvDatabaseStatus drop() override { return m_real->drop(); }
    OvDatabaseStatus truncate() override { return m_real->truncate(); }
    OvDatabaseStatus getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn) override
    {
        return m_real->getRecord(path, out, txn);
    }
    OvDatabaseStatus getRecord(const OvPath& path, OvRecord& out, OvTxn* txn) override
    {
        return m_real->getRecord(path, out, txn);
    }
    OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) override
    {
        ++saves;
        if (failSaves.count(path.getPath()))
            return OV_DB_UNSUPPORTED;
        return m_real->saveRecord(path, in, txn);
    }
    OvDatabaseStatus saveRecord(const OvPath& path, OvRecord& record, OvTxn* txn) override
    {
        ++saves;
        if (failSaves.count(path.getPath()))
            return OV_DB_UNSUPPORTED;
        return m_real->saveRecord(path, record, txn);
    }
    OvDatabaseStatus remove(const OvPath& path, OvTxn* txn) override
    {
        if (failRemoves.count(path.getPath()))
            return OV_DB_UNSUPPORTED;
        return m_real->remove(path, txn);
    }
    OvDatabaseStatus executeQuery(OvQuery& query, OvDatabaseListener& listener) override
    {
        return m_real->executeQuery(query, listener);
    }
    std::unique_ptr<OvTxn> createTxn() override { return m_real->createTxn(); }

    std::set<OvString> failSaves;
    std::set<OvString> failRemoves;
    // Every save tried through this database, failed ones too.
    std::atomic<int> saves{0};

private:
    std::unique_ptr<OvDatabase> m_real;
};

// An initialized database in "fslink.db" of a fresh data directory.
class OvFsDbTestBase {
protected:
    OvFsDbTestBase() : db(OvPath(dir.wfile("fslink.db")), nullptr) {}

    // Puts a failing database in front of the real one; borrowed.
    OvTestFailingFsDatabase* failing()
    {
        OvTestFailingFsDatabase* out = nullptr;
        db.wrapDatabase([&](std::unique_ptr<OvDatabase> real) {
            auto wrapper = std::make_unique<OvTestFailingFsDatabase>(std::move(real));
            out = wrapper.get();
            return std::unique_ptr<OvDatabase>(std::move(wrapper));
        });
        return out;
    }

    OvTempDir dir;
    OvFsDb db;
};
