// The persistent database: records in one Berkeley DB B-tree per database,
// keyed by path, optionally stored compressed (OvZlibEncodedRecord), with the
// secondary indexes its options list. It owns its primary handle, its indexes
// and its transactions' bookkeeping, and holds one use of the environment of
// its directory (OvBdbEnvManager) while open.
//
// Any thread may call it. Berkeley DB's own page locks keep readers and
// writers apart; the database's reader-writer lock only keeps the handles
// alive: every record operation, query, checkpoint and transaction step holds
// it shared, and only open, close, truncate and drop hold it alone. No thread
// ever holds the lock alone while it may wait for a Berkeley DB lock, and the
// operations of a transaction under way do not queue behind a waiting
// exclusive request, so no wait can close a circle through the lock. Reads
// without a transaction run on multi-version snapshots and never wait for a
// writer; Berkeley DB's deadlock detector breaks what remains between its own
// lockers (the loser fails with DB_LOCK_DEADLOCK; a write without a
// transaction is retried). Without Berkeley DB locks (enableLocks off) writes
// hold the lock alone instead.
//
// Lock order: this database's reader-writer lock, then its transaction lock,
// then the environment manager's, then the database manager's (registration
// happens after the reader-writer lock is released). Transaction steps take
// the transaction lock alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvBdbIndex.h"
#include "OvDatabase.h"
#include "OvPath.h"
#include "OvString.h"

class Db;
class DbTxn;
class OvBdbEnv;
class OvBdbRwLock;
class OvBdbTxn;
class OvLogger;
class OvRecord;
class OvRecordIterator;
class OvValue;

class OvBdbDatabase : public OvDatabase {
public:
    static constexpr const wchar_t* kDefaultName = L"default_db.bdb";

    // A relative environment path is taken from the working directory.
    OvBdbDatabase(const OvPath& envPath, const OvString& name, bool compress);
    OvBdbDatabase(const OvPath& envPath, bool compress, const OvString& name = kDefaultName);
    // Closes the database; a transaction still alive must have been destroyed.
    ~OvBdbDatabase() override;

    using OvDatabase::getRecord;
    using OvDatabase::saveRecord;

    // Opens the environment (verifying the file first when asked, with
    // catastrophic recovery when verification fails), the primary and the
    // indexes; then registers with the database manager. OvBdbException when
    // already open or when anything fails; the database then stays closed.
    void open() override;
    void close() override;
    OvDatabaseStatus sync() override;
    // Must be closed: removes the database from its file.
    OvDatabaseStatus drop() override;
    OvDatabaseStatus truncate() override;
    // 3 when Berkeley DB refuses the checkpoint.
    OvDatabaseStatus checkpoint() override;
    OvDatabaseStatus hasRecord(const OvPath& path, OvTxn* txn) override;
    // The stored bytes: for a compressing database the encoded form.
    OvDatabaseStatus getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn) override;
    // The plain record, decoded when stored encoded; 3 when decoding fails.
    OvDatabaseStatus getRecord(const OvPath& path, OvRecord& out, OvTxn* txn) override;
    OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) override;
    // Encodes when compressing, then stores the bytes.
    OvDatabaseStatus saveRecord(const OvPath& path, OvRecord& record, OvTxn* txn) override;
    OvDatabaseStatus remove(const OvPath& path, OvTxn* txn) override;
    OvDatabaseStatus executeQuery(OvQuery& query, OvDatabaseListener& listener) override;
    std::unique_ptr<OvTxn> createTxn() override;
    bool needsCheckpointThread() const override { return true; }
    // True when the environment's commits leave their log unsynced
    // (txnWriteNoSync or txnNoSync) and the log is on disk.
    bool commitsLazily() const override;
    // One log_flush of the environment: it covers every database that
    // shares it. 2 when closed.
    OvDatabaseStatus flushLog() override;
    // Counts this database's writes and commits.
    uint64_t commitCount() const override { return m_writes.load(); }

    // getRecord of bytes for callers that already hold the lock.
    OvDatabaseStatus getRecord_noMutex(const OvPath& path, OvDataBlock& out, OvTxn* txn);

    // The absolute environment directory in the system's narrow form: the
    // environment's key.
    const std::string& getEnvPath() const { return m_envPath; }
    // The environment directory: the databases, their logs and region files.
    OvString getFilesDirectory() const override { return ovFromOsString(m_envPath); }
    const std::string& getName() const { return m_name; }
    bool isCompressed() const { return m_compress; }
    // The environment while open (borrowed), else null.
    OvBdbEnv* getEnv() const { return m_env.get(); }
    // The primary handle while open (borrowed), else null.
    Db* getHandle() const { return m_db.get(); }
    size_t getIndexCount() const { return m_indexes.size(); }

    // Replaces the builder of the index objects that open() creates for the
    // options' index ids (tests); null restores OvBdbIndexFactory.
    static void setIndexCreator(OvBdbIndexCreator creator);

    // The records whose field equals value, read straight from the first
    // open index that keys the records by that field (see
    // OvBdbIndex::readEqual), in index order; false when none does, and the
    // caller then asks a query. With txn (one of this database's) the read
    // runs inside that transaction, as a writer's look-up before its write;
    // without, on a snapshot. OvBdbException when the database is closed or
    // Berkeley DB fails; false for a transaction of another kind.
    bool readIndexed(const char* field, const OvValue& value, std::vector<std::unique_ptr<OvRecord>>& out,
                     OvTxn* txn = nullptr);

    // Every record of the primary in key order, handed to handle in batches
    // of at most batchSize: each batch is read under the lock on a snapshot
    // of its own and handed on without it, the next one resuming after the
    // last key read, so that memory stays bounded by one batch however large
    // the database is (a query collects every match first). A stored value
    // that cannot be read is logged and passed over. OvBdbException when the
    // database is closed or Berkeley DB fails; what handle throws passes.
    void forEachRecord(size_t batchSize, const std::function<void(std::unique_ptr<OvRecord>)>& handle);

    // The records stored at or below path (the keys a query of path reads:
    // the path itself and its subtree, letter case ignored), in key order,
    // each handed to visit during the walk: one cursor on one snapshot under
    // the lock, nothing collected first, so that loading a whole subtree (a
    // cache's records at start) costs little more than the cursor's steps.
    // The record handed on is valid until visit returns (a copy of it may be
    // kept); visit must not call this database. Unlike a query, no record is
    // left out for its life state or change id. A stored value that cannot
    // be read is logged and passed over. OvBdbException when the database is
    // closed or Berkeley DB fails; what visit throws passes.
    void forEachRecordBelow(const OvPath& path, const std::function<void(const OvRecord&)>& visit);

    // --- queries and recursive membership
    // Turns on the answers to recursive child specs; only before the first
    // open (OvBdbException once open). Never turned off.
    void enableRecursiveMembershipQueries();
    bool supportsRecursiveMembershipQueries() const { return m_recursiveMembership; }
    // The iterator for the query: from the first index that serves it, else
    // a scan of the primary from the query path. indexName: the index's name,
    // or "primary". The caller holds the lock (as executeQuery does).
    std::unique_ptr<OvRecordIterator> createRecordIterator(OvQuery& query, OvString& indexName);
    // The parent map: record path to the collections it is a live member of.
    // Replaces the record's entries by its memberships (or by "no parent"
    // when it is deleted or a member of none). Throws when "p" or "d" is
    // absent. A write passes no readAt; a query that read the record passes
    // the map's epoch from before its read, and its entries are kept only
    // when no write changed the map since (else a walk that read a record
    // just before a save would put back the parents the save replaced).
    void addToParentMap(const OvRecord& record, const uint64_t* readAt = nullptr);
    // The path is known to have no parent; readAt as above.
    void removeFromParentMap(const OvPath& path, const uint64_t* readAt = nullptr);
    // The parents of path, read from the stored record and remembered when
    // the map does not know it yet; empty when it has none or cannot be read.
    // The caller holds the lock for reading.
    std::vector<OvPath> getParentMemberships(const OvPath& path);
    // Whether the map knows path, and its parents then.
    bool getCachedParents(const OvPath& path, std::vector<OvPath>& parents) const;

    static OvLogger* s_plog;

private:
    friend class OvBdbTxn;

    struct EnvCloser {
        void operator()(OvBdbEnv* env) const;
    };
    using EnvPtr = std::unique_ptr<OvBdbEnv, EnvCloser>;
    struct DbDeleter {
        void operator()(Db* db) const;
    };
    using DbPtr = std::unique_ptr<Db, DbDeleter>;

    // One attempt of open under the write lock; true when the indexes ran out
    // of locks and a retry with more locks is due.
    bool openOnce();
    void verifyDb(EnvPtr& env);
    void openIndexes();
    void closeIndexes();
    void closeImpl();
    OvDatabaseStatus checkpointImpl();
    void requireOpen() const;
    // The Berkeley DB transaction of a caller's transaction; false when it is
    // not one of this kind.
    bool toDbTxn(OvTxn* txn, DbTxn*& out) const;
    // The common start of a keyed operation: open, the caller's transaction
    // resolved and logged as ".<opName>: pDbTxn=". False for a foreign one.
    bool beginRecordOp(OvTxn* txn, int level, const wchar_t* opName, DbTxn*& dbTxn) const;
    // A keyed call's result: 0 success, not found 1 when allowed; any other
    // number logged with failure and thrown.
    OvDatabaseStatus keyedResult(int rc, bool missingAllowed, const wchar_t* failure) const;

    OvDatabaseStatus startTxn(OvBdbTxn& txn);
    OvDatabaseStatus commitTxn(OvBdbTxn& txn);
    void abortTxn(OvBdbTxn& txn, bool strict);
    void notifyAfterTxnCreated(OvBdbTxn* txn);
    void notifyBeforeTxnDestroyed(OvBdbTxn* txn);
    // A started transaction ended; under the transaction lock.
    void txnEnded();

    // The Berkeley DB transaction for a read: the caller's, else a snapshot
    // of a multi-version database, else none. Commits the snapshot it began.
    class ReadTxn;
    // Holds the lock for a write: shared (urgent with a transaction) while
    // Berkeley DB locks, alone otherwise.
    class WriteUse;

    // Truncate waits until no transaction is under way: the truncation would
    // wait for the transactions' page locks while holding the lock alone.
    void waitForNoStartedTxn();
    // Berkeley DB's answer to a write; a write without a transaction that
    // lost a deadlock is tried again.
    template <class Call>
    int retryDeadlocks(DbTxn* dbTxn, Call call);

    std::unique_ptr<OvBdbRwLock> m_lock;
    // Guards the transaction set, every transaction's handle and the count of
    // started ones; never held while waiting for a Berkeley DB lock.
    ACE_Thread_Mutex m_txnLock;
    ACE_Condition_Thread_Mutex m_txnsEnded;
    int m_startedTxns = 0;
    // Set by open: the environment has Berkeley DB locks (writes share the
    // lock) and the files keep versions (reads use snapshots).
    std::atomic<bool> m_sharedWrites{false};
    std::atomic<bool> m_multiversion{false};
    std::atomic<uint64_t> m_writes{0};
    std::string m_envPath;
    std::string m_name;
    const bool m_compress;
    EnvPtr m_env;
    DbPtr m_db;
    std::vector<std::unique_ptr<OvBdbIndex>> m_indexes;
    std::set<OvBdbTxn*> m_txns;

    // After a write of path: the map forgets the path, and learns a saved
    // collection's parents again.
    void updateParentMapAfterSave(const OvPath& path, const OvRecord* record);
    void clearParentMap();

    bool m_recursiveMembership = false;
    // Guards the parent map alone: queries fill it under the shared read
    // lock and saves change it after releasing the database lock. Taken
    // after the database lock, never held while reading the database.
    mutable ACE_Thread_Mutex m_parentLock;
    // An entry with an empty parent: the path is known to have no parent.
    std::multimap<OvPath, OvPath> m_parentMap;
    // Counts the writes' changes of the map (under m_parentLock).
    uint64_t m_parentEpoch = 0;
    uint64_t parentEpoch() const;
};

// "*OvBdbDatabase (this=<address>)", or "*OvBdbDatabase(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvBdbDatabase* database);
