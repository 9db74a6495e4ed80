// A database held in memory: serialised records in a map ordered by path
// text, for tests and for stores that need no persistence. Closing it
// discards every record. All operations are serialised on one recursive
// mutex; executeQuery collects its matches under it and calls its listener
// after releasing it. Transactions are accepted and have no effect.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvDatabase.h"
#include "OvPath.h"

class OvLogger;

class OvMemDatabase : public OvDatabase {
public:
    OvMemDatabase();
    // Closes the database first.
    ~OvMemDatabase() override;

    using OvDatabase::getRecord;
    using OvDatabase::saveRecord;

    // Records saved while closed stay until the database is closed again.
    void open() override;
    // Discards every record when the database was open.
    void close() override;
    OvDatabaseStatus drop() override;
    OvDatabaseStatus truncate() override;
    OvDatabaseStatus hasRecord(const OvPath& path, OvTxn* txn) override;
    OvDatabaseStatus getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn) override;
    OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) override;
    OvDatabaseStatus remove(const OvPath& path, OvTxn* txn) override;
    // Walks the query path itself and then every key below it in key order;
    // keys that merely share the path's text ("/a/b c" or "/a/bc" beside
    // "/a/b") are not under it and do not end the walk early. Outside a
    // service database, recursive child specs are answered from the stored
    // collections.
    OvDatabaseStatus executeQuery(OvQuery& query, OvDatabaseListener& listener) override;
    std::unique_ptr<OvTxn> createTxn() override;
    std::unique_ptr<OvRecursiveMembershipQueryTester> createMembershipTester() override;

    static OvLogger* s_plog;

private:
    using Bytes = std::vector<uint8_t>;
    // Orders by path text, 16-bit unit by unit, a shorter prefix first; also
    // finds by raw text, which the walk needs for a key prefix that is not
    // itself a normalised path.
    struct TextLess {
        using is_transparent = void;
        bool operator()(const OvPath& a, const OvPath& b) const { return a.getPath() < b.getPath(); }
        bool operator()(const OvPath& a, const OvString& b) const { return a.getPath() < b; }
        bool operator()(const OvString& a, const OvPath& b) const { return a < b.getPath(); }
    };

    void deleteAll();
    void collectMatches(OvQuery& query, std::vector<std::unique_ptr<OvRecord>>& matches);

    ACE_Recursive_Thread_Mutex m_lock;
    std::map<OvPath, Bytes, TextLess> m_records;
};
