// The common part of the secondary indexes of a Berkeley DB database: the
// index file in the database's environment (1024-byte pages unless the
// database's options set another size, sorted duplicates), its association
// with the primary so that Berkeley DB derives the index key of every stored
// value through extractKey, and the ".assoc" marker beside it that records
// that the file was filled from the primary.
// Opened and closed by the database under its write lock; extractKey runs
// inside the primary's writes, iterators under the read lock.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <db_cxx.h>

#include "OvBdbCursor.h"
#include "OvBdbIndex.h"
#include "OvString.h"

class OvBdbKey;
class OvLogger;

class OvBdbSecondaryIndex : public OvBdbIndex {
public:
    // fileName: the index file (and database) name; empty keeps the index
    // in memory, refilled at every open.
    explicit OvBdbSecondaryIndex(const OvString& fileName);
    ~OvBdbSecondaryIndex() override;

    // Creates or opens the file, then associates it with the primary; fills
    // it from every primary entry when it was created now or its marker is
    // missing. OvBdbOutOfLocksException when Berkeley DB runs out of lock
    // memory, OvBdbException for other Berkeley DB errors, OvFileException
    // when a stale marker cannot be deleted.
    void open(OvBdbEnv& env, Db& primary) override;
    void close() override;
    void setPageSize(uint32_t bytes) override { m_pageSize = bytes; }
    OvString getIndexName() const override { return m_wideName; }

    const std::string& getName() const { return m_name; }
    Db* getHandle() const { return m_handle.get(); }

    // The class name used in log lines ("OvBdbChangeIdIndex", ...).
    virtual const wchar_t* getClassName() const = 0;

    static OvLogger* s_plog;

protected:
    // The index key of one primary entry; false when the entry is left out
    // of the index. May throw: the write of that entry then fails.
    virtual bool extractKey(const Dbt& primaryKey, const Dbt& value, OvBdbKey& key) = 0;

    // A cursor on the secondary handle.
    OvBdbCursor openCursor() const;

private:
    struct DbDeleter {
        void operator()(Db* db) const;
    };
    using DbPtr = std::unique_ptr<Db, DbDeleter>;

    // The Berkeley DB callback: finds the index from the secondary handle.
    static int keyExtractor(Db* secondary, const Dbt* primaryKey, const Dbt* value, Dbt* result);
    DbPtr createHandle(OvBdbEnv& env);

    OvString m_wideName;
    std::string m_name;
    uint32_t m_pageSize = 0;
    DbPtr m_handle;
};

// "*OvBdbIndex (this=<address>, name=<name>)", or "*OvBdbIndex(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvBdbSecondaryIndex* index);
