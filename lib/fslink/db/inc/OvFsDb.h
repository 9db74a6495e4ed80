// The local file database: one record per known file or folder of the sync
// folders, keyed by its folded '/'-separated path and indexed by dsid, fs id
// and reconcile change id, in the directory "fslink.db" of the data
// directory. Owned by the local folder sync manager; any thread may call it.
//
// Locks: the readers-writer lock keeps the underlying database in place:
// initialize, the reconcile change id source and wrapDatabase hold it alone,
// every other call shares it. The writer mutex keeps the writers (saves,
// removals, each batch of a subtree operation) apart, so that a save's look-up
// by dsid and its writes see no other writer between them. Readers take no
// writer mutex and wait for no writer: they read the last committed state of
// the underlying database (its snapshots), in which each save, removal and
// batch is whole or absent. Lock order: the writer mutex, then the
// readers-writer lock, then the underlying database's own locks. Nothing is
// called back while either is held except the functor of a subtree operation,
// which must not use the writing operations of the same database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <ace/RW_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvDatabaseStatus.h"
#include "OvDsId.h"
#include "OvPath.h"
#include "OvString.h"

class OvDatabase;
class OvDatabaseListener;
class OvFsDbAggregator;
class OvFsDbSchemaInfo;
class OvFsInfo;
class OvFsLocalExclusionSet;
class OvFsMask;
class OvLogger;
class OvTestOp;
class OvTxn;
class OvValue;

class OvFsDb {
public:
    // What a subtree operation does to one descendant, inside the batch's
    // transaction. 0 when the descendant was changed (moved out of the
    // enumeration's reach); any other status leaves it where it is.
    class Functor {
    public:
        virtual ~Functor() = default;
        virtual OvDatabaseStatus apply(OvFsInfo& info, OvTxn& txn) = 0;
    };

    // The engine's current reconcile change id, stamped into every save.
    using ReconcileChidSource = std::function<uint64_t()>;

    static constexpr int32_t kBatchSize = 64;

    // mask: the watcher, not owned; may be null.
    OvFsDb(const OvPath& directory, OvFsMask* mask);
    ~OvFsDb();
    OvFsDb(const OvFsDb&) = delete;
    OvFsDb& operator=(const OvFsDb&) = delete;

    // Opens or creates the database at the current schema; false (logged)
    // when that fails.
    bool initialize();
    bool isOpen() const;
    void setReconcileChidSource(ReconcileChidSource source);
    // The underlying database while open (borrowed), else null.
    OvDatabase* getDatabase() const { return m_db.get(); }
    // Replaces the underlying database by what wrap makes of it (tests put a
    // database in front of the real one).
    void wrapDatabase(const std::function<std::unique_ptr<OvDatabase>(std::unique_ptr<OvDatabase>)>& wrap);

    // The record "schema_info" of an open database; the defaults (revision
    // 0) when there is none. Throws OvDatastoreException "failed to retrieve
    // schema info" when it cannot be read.
    static std::unique_ptr<OvFsDbSchemaInfo> getSchemaInfo(OvDatabase& db);
    // Throws OvDatastoreException "failed to save schema info".
    static void saveSchemaInfo(const OvFsDbSchemaInfo& info, OvDatabase& db);

    // The key of the entry at path: the path folded, in normal form with
    // '/' separators.
    static OvPath foldedKey(const OvString& path);

    // --- records
    // The entry at the folded path.
    OvDatabaseStatus get(const OvString& path, std::unique_ptr<OvFsInfo>& out);
    OvDatabaseStatus getByDsId(const OvDsId& dsId, std::unique_ptr<OvFsInfo>& out);
    // The entry with the file-system id on the volume whose key (mount point)
    // is given: file-system ids repeat across volumes.
    OvDatabaseStatus getByFsId(const OvString& volumeKey, int64_t fsId, std::unique_ptr<OvFsInfo>& out);
    // The first entry the test passes; duplicates are logged. Takes no lock.
    OvDatabaseStatus getFsInfo(std::unique_ptr<OvTestOp> op, std::unique_ptr<OvFsInfo>& out);
    // Inserts or updates the entry (stamped with the current reconcile change
    // id); an entry of the same dsid stored under another path moves to the
    // new one, all in one transaction: on failure nothing changes.
    OvDatabaseStatus saveFileRecord(OvFsInfo& info);
    // As saveFileRecord for each entry, in order, all in one committed
    // transaction: on failure none is kept (a batch of new files costs one
    // commit and journal sync, not one each).
    OvDatabaseStatus saveFileRecords(const std::vector<OvFsInfo*>& infos);
    // An unchanged entry seen by a scan: the folded path of its record, the
    // dsid it was read with, and its file-system id now.
    struct Restamp {
        OvString fsPath;
        OvDsId dsId;
        int64_t fsId = 0;
    };
    // Stamps the entries' records with the current reconcile change id and
    // their file-system ids, all in one committed transaction (a commit per
    // entry is what a start scan of an unchanged tree would otherwise spend
    // its time on): on failure none is stamped. A record gone since it was
    // read, or now of another dsid, is left as it is.
    OvDatabaseStatus restampFileRecords(const std::vector<Restamp>& entries);
    // Saves a copy made under the mask (path, fs id, times, size and
    // attributes always).
    OvDatabaseStatus saveFileRecordMasked(const OvFsInfo& source, uint32_t mask);
    // Removes the record whose key is the path as given.
    OvDatabaseStatus removeFileRecord(const OvString& path);
    // The parent folder's entry; null when there is none or it is a file.
    std::unique_ptr<OvFsInfo> getParentInfo(const OvString& path);

    // --- subtrees
    // One query of at most maxCount descendants of path (-1: all) after
    // previous, without the path's own record and the excluded folders'.
    // Takes no lock.
    OvDatabaseStatus queryDescendants(const OvString& path, const OvFsLocalExclusionSet* exclusions,
                                      const OvString& previous, int32_t maxCount, OvDatabaseListener& listener);
    // Applies the functor to every descendant, in batches of 64, each batch
    // as one writer and committed every 64 rows. Ends with 3 when a
    // whole batch changed nothing (a descendant that cannot be moved would
    // otherwise be fetched again forever).
    OvDatabaseStatus forEachDescendant(const OvString& path, const OvFsLocalExclusionSet* exclusions,
                                       Functor& functor);
    // Moves every descendant of source under target; 3 when target is source
    // or lies below it.
    OvDatabaseStatus renameDescendants(const OvString& source, const OvString& target);
    OvDatabaseStatus deleteDescendants(const OvString& path, const OvFsLocalExclusionSet* exclusions);
    // Every descendant of path but those the watcher excludes, to listener.
    OvDatabaseStatus dump(const OvString& path, OvDatabaseListener& listener);
    // Every entry stamped with a reconcile change id below chid: collected
    // under the read lock, then read again and delivered without it (an
    // entry gone meanwhile is skipped, and so is one whose folded path the
    // caller's skip, when given, answers true for).
    OvDatabaseStatus queryUnreconciledFiles(OvDatabaseListener& listener, uint64_t chid,
                                            const std::function<bool(const OvString&)>& skip = nullptr);

    static OvLogger* s_plog;

private:
    bool isOpenUnlocked() const;
    // The open database (logged "db is not open" and null otherwise).
    OvDatabase* openDatabase() const;
    OvDatabaseStatus lookUp(std::unique_ptr<OvTestOp> op, const OvString& volumeKey, std::unique_ptr<OvFsInfo>& out);
    // The entry whose indexed field equals value, read straight from the
    // field's index when the database has one, else by a query. A writer
    // passes its transaction: the index is then read inside it, not on a
    // snapshot of its own.
    // One entry's save inside the writer's transaction; on failure the
    // caller aborts it.
    OvDatabaseStatus saveFileRecordInTxn(OvFsInfo& info, OvTxn& txn);
    OvDatabaseStatus lookUpIndexed(const char* field, const OvValue& value, const OvString& volumeKey,
                                   std::unique_ptr<OvFsInfo>& out, OvTxn* txn = nullptr);
    // The first of the records found that lies on the volume (any volume when
    // empty); the others on it are logged as duplicates.
    OvDatabaseStatus chooseFirst(OvFsDbAggregator& found, const OvString& volumeKey, std::unique_ptr<OvFsInfo>& out);
    OvDatabaseStatus runBatch(const OvString& path, const OvFsLocalExclusionSet* exclusions, Functor& functor,
                              int64_t& processed, bool& done);

    OvPath m_directory;
    OvFsMask* m_mask;
    std::unique_ptr<OvDatabase> m_db;
    ReconcileChidSource m_chidSource;
    mutable ACE_RW_Thread_Mutex m_lock;
    ACE_Thread_Mutex m_writeLock;
};
