// A database on one SQLite file (<directory>/<name>) holding every record's
// serialised bytes in the table "objects" under its path. One writing
// connection per open database; one recursive lock serialises every
// operation on it and every SQLite call it makes, so it is never used by two
// threads at once. executeQuery collects its matches under that lock and
// calls its listener after releasing it: a listener may use the same database
// again, from any thread. The places lock and the readers lock (below) are
// leaves, taken briefly, alone or inside that lock.
//
// At most one transaction is active. While one is, every write and remove
// must pass it (any thread may), and every other one throws; outside it each
// statement commits on its own. Reads outside a snapshot see the active
// transaction's writes.
//
// A service database (setServer before open) keeps a write-ahead log and
// flushes every commit in full; other databases keep SQLite's defaults. Over
// the log it also offers snapshot reads: a thread between beginReadSnapshot
// and endReadSnapshot reads on a connection of its own from a small pool,
// inside one read transaction, without the database lock, so a get or a
// query never waits for a commit's flush and never sees a commit that is not
// yet durable. The log is copied back into the file (checkpointed) by a
// thread of the database's own, on a connection of its own, never by a
// commit: a commit that crossed the log's size limit would otherwise copy
// and flush the file before its saves were answered.
//
// Paths are stored as UTF-16 text in a file whose text is kept big-endian, so
// SQLite's byte-wise key order is the core's order of 16-bit units.
//
// A service database also keeps each record's change id ("ch", when it is a
// signed integer; NULL otherwise) in a column of its own with an index, so
// that a download's page in change-id order is a seek, not a read of the
// whole bucket. A file that lacks the column gets it, filled from the stored
// records, at its first open as a service database; any open of a file that
// has it keeps it up to date.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvDatabase.h"
#include "OvPath.h"
#include "OvSqliteScanResume.h"
#include "OvString.h"

struct sqlite3;
struct sqlite3_stmt;
class OvCheckpointThread;
class OvLogger;
class OvRecursiveMembershipQueryTester;
class OvSqliteTxn;
class OvStoredRecursiveMembershipQueryTester;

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
    // With the change-id column: the records without an integer change id,
    // then the others from the query's floor up in change-id order, until
    // `needed` matches and every further match of the last one's change id
    // have been read. Without it, as executeQuery.
    OvDatabaseStatus executeQueryInChidOrder(OvQuery& query, OvDatabaseListener& listener, size_t needed) override;
    // Outside a service database, both scans answer recursive child specs
    // from the stored collections, read on the scan's own connection (the
    // lock is recursive, and a snapshot's reads stay on its connection), so
    // the walk sees what the scan sees; it keeps what it read for the scan.
    std::unique_ptr<OvRecursiveMembershipQueryTester> createMembershipTester() override;
    std::unique_ptr<OvTxn> createTxn() override;
    // Savepoints inside the active transaction; 3 when txn is not the active
    // transaction (or, for release and rollback, no savepoint is open).
    bool supportsSavepoints() const override { return true; }
    // Offered only while open as a service database over the write-ahead log.
    bool beginReadSnapshot() override;
    void endReadSnapshot() override;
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
    // The directory: the database file and its journal, log and shared-memory
    // files beside it.
    OvString getFilesDirectory() const override { return m_directory.getPath(); }
    const OvString& getName() const { return m_name; }
    // <directory>/<name>
    OvString getFilePath() const;
    // The journal mode in force ("wal", "delete", ...) and the flush level
    // (2: every commit flushed); empty and -1 while closed.
    OvString getJournalMode();
    int getSyncLevel();

    static OvLogger* s_plog;

private:
    enum CachedStmt {
        kRead,
        kWrite,
        kExists,
        kDelete,
        kRange,
        kRangeAfter,
        kBegin,
        kCommit,
        kRollback,
        kSavepoint,
        kRelease,
        kRollbackTo,
        kWriteChid,
        kChidless,
        kChidFrom,
        kDeeper,
        kUntracked,
        kNamesClear,
        kNamesAdd,
        kNamesFind,
        kCachedStmtCount
    };
    struct StmtFinalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;
    // Resets a statement (and drops its bound copies) when a use ends,
    // however it ends.
    class StmtUse;
    // A pooled connection of snapshot reads and its cached statements; used
    // by one thread at a time.
    struct ReadConnection;
    // The connection of this thread's snapshot; null without one, or when the
    // database was closed since the snapshot began.
    ReadConnection* snapshotReader();
    // Starts the snapshot's read transaction before its first read.
    void enterSnapshot(ReadConnection& reader);
    std::unique_ptr<ReadConnection> openReader();
    void dropReaders();
    // Starts the log's checkpoints off the commit path; when that cannot be,
    // the commits keep SQLite's own.
    void startCheckpoints();
    void stopCheckpoints();
    OvDatabaseStatus readRecord(sqlite3* db, sqlite3_stmt*& slot, const OvPath& path, OvDataBlock& out);
    // Scan resumption across connections: a place is found or remembered
    // only by a scan whose view of the rows began after the last change of
    // any row (since is the change count when that view began); a write
    // drops the places over its key when it is made and again once it is
    // committed, so no scan that began in between leaves a place behind.
    bool findPlace(const std::string& signature, int32_t first, uint64_t since, OvSqliteScanResume::Place& out);
    void rememberPlace(const std::string& signature, const OvString& start, const OvString& end, int32_t count,
                       const OvString& lastKey, uint64_t since);
    void invalidatePlaces(const OvString& key);
    void clearPlaces();
    uint64_t placesVersion();
    // A write of key: outside a transaction it is committed now, inside one
    // it is remembered until the commit.
    void noteWritten(const OvString& key);

    bool isReady() const;
    void closeImpl();
    // False when the file system keeps the rollback journal.
    bool useWriteAheadLog();
    // Every commit flushes again after a transaction that did not.
    void restoreFlush();
    // Runs a pragma and gives its first answer as text (empty: no answer).
    OvString readPragma(const OvString& sql);
    void closeConnection();
    bool txnMatches(OvTxn* txn, const wchar_t* opName);
    // Runs the statement that ends the active transaction (its result is not
    // examined) and clears it.
    void endActiveTxn(CachedStmt end);
    // The savepoint checks: open, txn active, and a savepoint open or not.
    bool savepointUsable(OvTxn* txn, bool open, const wchar_t* opName);

    sqlite3_stmt* initStmt(CachedStmt slot);
    sqlite3_stmt* initStmt(sqlite3* db, sqlite3_stmt*& stmt, CachedStmt slot);
    StmtHandle prepareStmt(const OvString& sql);
    StmtHandle prepareStmt(sqlite3* db, const OvString& sql);
    void bindTextVar(sqlite3_stmt* stmt, int index, const OvString& text);
    void bindBlobVar(sqlite3_stmt* stmt, const uint8_t* bytes, uint32_t length);
    OvDatabaseStatus collectMatches(OvQuery& query, std::vector<std::unique_ptr<OvRecord>>& matches);
    // The scan's tester of recursive child specs; null for a service database.
    OvRecursiveMembershipQueryTester* scanMembershipTester(OvStoredRecursiveMembershipQueryTester& tester);
    // One scan on a connection; resume: whether it may use remembered
    // places, whose version since is then as for findPlace.
    void scanMatches(sqlite3* db, std::array<sqlite3_stmt*, kCachedStmtCount>& stmts, OvQuery& query,
                     bool resume, uint64_t since, std::vector<std::unique_ptr<OvRecord>>& matches);
    // The matches of executeQueryInChidOrder on one connection.
    void scanInChidOrder(sqlite3* db, std::array<sqlite3_stmt*, kCachedStmtCount>& stmts, OvQuery& query,
                         size_t needed, std::vector<std::unique_ptr<OvRecord>>& matches);
    // Adds the change-id column and its index to a file without them.
    void addChidColumn();
    // The name look-up of a client database (OvSqliteNameKeys.h): made and
    // filled for a file without it; dropped from a service database.
    void openNameIndex();
    // Replaces the key's look-up rows by those of its new bytes (none for a
    // removed record: null bytes).
    void writeNameKeys(const OvString& key, const uint8_t* bytes, uint32_t length);
    // A query that asks for names among a collection's members, through the
    // look-up: the rows it names, read and tested as the scan tests them.
    void scanByName(sqlite3* db, std::array<sqlite3_stmt*, kCachedStmtCount>& stmts, OvQuery& query,
                    const std::vector<std::pair<OvString, OvString>>& names,
                    std::vector<std::unique_ptr<OvRecord>>& matches);
    bool stepStmt(sqlite3_stmt* stmt);
    int stepStmtNoRows(sqlite3_stmt* stmt);
    // Prepares, runs and finalises a statement that returns no rows.
    void runOnce(const OvString& sql);
    // Runs a kept statement of the writer's connection that returns no rows.
    void runCached(CachedStmt slot);
    void readBlobCol(sqlite3_stmt* stmt, const uint8_t*& bytes, uint32_t& length);
    // The record of a row read with its bytes as the first column.
    std::unique_ptr<OvRecord> recordCol(sqlite3_stmt* stmt);
    [[noreturn]] void throwLastSqliteError();
    [[noreturn]] void throwLastSqliteError(sqlite3* db);

    friend std::wostream& operator<<(std::wostream& os, const OvSqliteDatabase* database);

    ACE_Recursive_Thread_Mutex m_lock;
    OvPath m_directory;
    OvString m_name;
    sqlite3* m_db = nullptr;
    std::array<sqlite3_stmt*, kCachedStmtCount> m_stmts{};
    // The table has the change-id column. Set by open before any snapshot
    // reader exists; read by them without the lock.
    std::atomic<bool> m_chidColumn{false};
    // The name look-up is kept (a client database). Set by open.
    bool m_nameIndex = false;
    OvSqliteTxn* m_activeTxn = nullptr;
    // A savepoint is open inside the active transaction.
    bool m_inSavepoint = false;
    // The log is written ahead (a server's database): a commit may skip its
    // flush. And the active transaction's commit does.
    bool m_writeAheadLog = false;
    bool m_lazyCommit = false;
    uint32_t m_txnCounter = 0;
    std::map<uint32_t, OvSqliteTxn*> m_liveTxns;
    // Keys the active transaction wrote, dropped from the places again once
    // it commits.
    std::vector<OvString> m_txnKeys;

    // Leaf lock of the places and their version, which every write of any
    // row raises.
    ACE_Thread_Mutex m_placesLock;
    OvSqliteScanResume m_scanResume;
    uint64_t m_placesVersion = 0;

    // Leaf lock of the snapshot readers: the idle pool, the connections in
    // use by thread, and the open they belong to (a close raises it, and a
    // connection of an earlier open is closed when its snapshot ends).
    ACE_Thread_Mutex m_readersLock;
    bool m_snapshotsOffered = false;
    uint64_t m_readersGeneration = 0;
    std::vector<std::unique_ptr<ReadConnection>> m_idleReaders;
    std::map<std::thread::id, std::unique_ptr<ReadConnection>> m_snapshotReaders;

    // The log's checkpoints: the thread and its connection, used by that
    // thread only; both made and ended under m_lock.
    std::unique_ptr<OvCheckpointThread> m_checkpointer;
    sqlite3* m_checkpointDb = nullptr;
};

// "*OvSqliteDatabase(this=<address>, path=<directory>)", or
// "*OvSqliteDatabase(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvSqliteDatabase* database);
