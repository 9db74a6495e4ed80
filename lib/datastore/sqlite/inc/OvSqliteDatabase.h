// A database on one SQLite file (<directory>/<name>) holding every record's
// serialised bytes in the table "objects" under its path. One connection per
// open database; one recursive lock serialises every operation and every
// SQLite call, so the connection is never used by two threads at once.
// executeQuery collects its matches under that lock and calls its listener
// after releasing it: a listener may use the same database again, from any
// thread.
//
// At most one transaction is active. While one is, every write and remove
// must pass it (any thread may), and every other one throws; outside it each
// statement commits on its own. Reads see the active transaction's writes.
//
// A service database (setServer before open) keeps a write-ahead log and
// flushes every commit in full; other databases keep SQLite's defaults.
//
// Paths are stored as UTF-16 text in a file whose text is kept big-endian, so
// SQLite's byte-wise key order is the core's order of 16-bit units.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvDatabase.h"
#include "OvPath.h"
#include "OvSqliteScanResume.h"
#include "OvString.h"

struct sqlite3;
struct sqlite3_stmt;
class OvLogger;
class OvSqliteTxn;

class OvSqliteDatabase : public OvDatabase {
public:
    // A relative directory is taken against the working directory. Nothing
    // is opened.
    OvSqliteDatabase(const OvPath& directory, const OvString& name);
    // Closes the database (rolling back an active transaction, detaching the
    // live ones); never throws.
    ~OvSqliteDatabase() override;

    using OvDatabase::getRecord;
    using OvDatabase::saveRecord;

    // Creates the directory, the file and the table as needed; a service
    // database switches to the write-ahead log with full flushing. An open
    // database is closed and opened again. Throws OvSqliteException when the
    // file cannot be opened or the table made; the database is then closed.
    void open() override;
    void close() override;
    // Deletes the file; only while closed (2 otherwise).
    OvDatabaseStatus drop() override;
    OvDatabaseStatus truncate() override;
    // The txn argument is not needed: reads see the active transaction.
    OvDatabaseStatus getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn) override;
    // txn must be the active transaction, or null when none is active;
    // anything else throws OvSqliteException.
    OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) override;
    OvDatabaseStatus remove(const OvPath& path, OvTxn* txn) override;
    // Reads one key range of the table and hands the records at the query
    // path and below it, in key order, to the query's test and the matches to
    // the listener. Ends early when the listener closes the database. The
    // next window of a query whose window just filled reads on from where
    // that scan stopped, as long as nothing in its range changed meanwhile.
    OvDatabaseStatus executeQuery(OvQuery& query, OvDatabaseListener& listener) override;
    std::unique_ptr<OvTxn> createTxn() override;
    // Savepoints inside the active transaction; 3 when txn is not the active
    // transaction (or, for release and rollback, no savepoint is open).
    bool supportsSavepoints() const override { return true; }
    OvDatabaseStatus beginSavepoint(OvTxn* txn) override;
    OvDatabaseStatus releaseSavepoint(OvTxn* txn) override;
    OvDatabaseStatus rollbackSavepoint(OvTxn* txn) override;

    // Called by OvSqliteTxn. Statuses: 3 when the database is closed, the
    // transaction is not this database's, or the single-transaction rule is
    // broken.
    OvDatabaseStatus startTxn(OvSqliteTxn* txn);
    OvDatabaseStatus commitTxn(OvSqliteTxn* txn);
    OvDatabaseStatus abortTxn(OvSqliteTxn* txn);
    void notifyTxnCreated(OvSqliteTxn* txn);
    void notifyTxnDestroyed(OvSqliteTxn* txn);

    const OvPath& getDirectory() const { return m_directory; }
    const OvString& getName() const { return m_name; }
    // <directory>/<name>
    OvString getFilePath() const;
    // The journal mode in force ("wal", "delete", ...) and the flush level
    // (2: every commit flushed); empty and -1 while closed.
    OvString getJournalMode();
    int getSyncLevel();

    static OvLogger* s_plog;

private:
    enum CachedStmt { kRead, kWrite, kExists, kDelete, kRange, kRangeAfter, kCachedStmtCount };
    struct StmtFinalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;
    // Resets a statement (and drops its bound copies) when a use ends,
    // however it ends.
    class StmtUse;

    bool isReady() const;
    void closeImpl();
    void useWriteAheadLog();
    // Runs a pragma and gives its first answer as text (empty: no answer).
    OvString readPragma(const OvString& sql);
    void closeConnection();
    bool txnMatches(OvTxn* txn, const wchar_t* opName);
    // Runs the statement that ends the active transaction (its result is not
    // examined) and clears it.
    void endActiveTxn(const wchar_t* sql);
    // The savepoint checks: open, txn active, and a savepoint open or not.
    bool savepointUsable(OvTxn* txn, bool open, const wchar_t* opName);

    sqlite3_stmt* initStmt(CachedStmt slot);
    StmtHandle prepareStmt(const OvString& sql);
    void bindTextVar(sqlite3_stmt* stmt, int index, const OvString& text);
    void bindBlobVar(sqlite3_stmt* stmt, const uint8_t* bytes, uint32_t length);
    OvDatabaseStatus collectMatches(OvQuery& query, std::vector<std::unique_ptr<OvRecord>>& matches);
    bool stepStmt(sqlite3_stmt* stmt);
    int stepStmtNoRows(sqlite3_stmt* stmt);
    // Prepares, runs and finalises a statement that returns no rows.
    void runOnce(const OvString& sql);
    void readBlobCol(sqlite3_stmt* stmt, const uint8_t*& bytes, uint32_t& length);
    [[noreturn]] void throwLastSqliteError();

    friend std::wostream& operator<<(std::wostream& os, const OvSqliteDatabase* database);

    ACE_Recursive_Thread_Mutex m_lock;
    OvPath m_directory;
    OvString m_name;
    sqlite3* m_db = nullptr;
    std::array<sqlite3_stmt*, kCachedStmtCount> m_stmts{};
    OvSqliteTxn* m_activeTxn = nullptr;
    // A savepoint is open inside the active transaction.
    bool m_inSavepoint = false;
    uint32_t m_txnCounter = 0;
    std::map<uint32_t, OvSqliteTxn*> m_liveTxns;
    OvSqliteScanResume m_scanResume;
};

// "*OvSqliteDatabase(this=<address>, path=<directory>)", or
// "*OvSqliteDatabase(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvSqliteDatabase* database);
