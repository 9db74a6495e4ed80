// A store of serialised records keyed by their paths (in practice datastore
// identifiers): the interface the local volume, the file cache and the local
// folder sync engine program against. A database is created closed, its
// creator fills the options and opens it; while open it is registered with
// OvDatabaseManager, which checkpoints it. Any thread may call a database.
//
// Implementations override the abstract operations and, because the
// overloads of getRecord and saveRecord share their names, bring the base's
// record overloads into scope with a using-declaration. An implementation's
// destructor closes the database before its own parts go away, so that the
// checkpoint thread never reaches a half-destroyed object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "OvDatabaseOptions.h"
#include "OvDatabaseStatus.h"
#include "OvString.h"

class OvDataBlock;
class OvDatabaseListener;
class OvDatabaseManager;
class OvPath;
class OvQuery;
class OvRecord;
class OvRecursiveMembershipQueryTester;
class OvTxn;

class OvDatabase {
public:
    OvDatabase();
    // Leaves the manager's list if the database still stands in it.
    virtual ~OvDatabase();
    OvDatabase(const OvDatabase&) = delete;
    OvDatabase& operator=(const OvDatabase&) = delete;

    // Sets the open flag, then registers with the manager (at most once).
    virtual void open();
    // Clears the open flag, then unregisters from the manager.
    virtual void close();
    virtual OvDatabaseStatus sync();
    virtual OvDatabaseStatus drop() = 0;
    virtual OvDatabaseStatus truncate() = 0;
    virtual OvDatabaseStatus checkpoint();
    // Unsupported unless overridden.
    virtual OvDatabaseStatus hasRecord(const OvPath& path, OvTxn* txn);
    // The stored bytes into the segment (from its data pointer to its fill
    // position); on "not found" the segment is left as it was.
    virtual OvDatabaseStatus getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn) = 0;
    // getRecord into a segment, parsed into the record without the validation
    // pass; on any status but success the record is left as it was.
    virtual OvDatabaseStatus getRecord(const OvPath& path, OvRecord& out, OvTxn* txn);
    // Stores the segment's bytes (data pointer to fill position) at the path.
    virtual OvDatabaseStatus saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn) = 0;
    // Packs the record, then stores its bytes without another copy.
    virtual OvDatabaseStatus saveRecord(const OvPath& path, OvRecord& record, OvTxn* txn);
    // The earlier record (the caller's copy before its own changes) is not
    // used: this stores exactly what saveRecord of the record alone stores.
    virtual OvDatabaseStatus saveRecord(const OvPath& path, const OvRecord& earlier, OvRecord& record,
                                        OvTxn* txn);
    virtual OvDatabaseStatus remove(const OvPath& path, OvTxn* txn) = 0;
    // Hands every stored record under the query's path that the query accepts
    // to the listener, in key order, until the query's result windows are full.
    // The matches are read first, as the database stood when the walk began,
    // and handed on after the database's locks are released: writes made
    // meanwhile are not seen, so a caller that pairs a walk with change
    // notifications orders the two itself.
    virtual OvDatabaseStatus executeQuery(OvQuery& query, OvDatabaseListener& listener) = 0;
    // For a query whose first `needed` matches in ascending change-id order
    // ("ch", the path breaking ties) are wanted: hands the listener at least
    // every match that can be among them, in no particular order, and the
    // listener picks them. A database with a change-id index reads only from
    // the query's floor up to the last change id those need; this one hands
    // on every match.
    virtual OvDatabaseStatus executeQueryInChidOrder(OvQuery& query, OvDatabaseListener& listener, size_t needed);
    // The number of matches of the serialised query, every result limit lifted.
    // count is left as it was on any status but success.
    virtual OvDatabaseStatus getQueryResultCount(const OvRecord& serializedQuery, int32_t& count);
    // The serialised query with every test spec's window opened (resmax -1,
    // resfirst 0): the query a count runs. The argument is untouched.
    static OvRecord withoutResultLimits(const OvRecord& serializedQuery);
    // Unsupported: sets the change id to 0.
    virtual OvDatabaseStatus getBucketChangeId(int32_t bucket, int64_t& changeId);
    virtual std::unique_ptr<OvTxn> createTxn() = 0;
    // A scope inside the active transaction that can be undone alone, so
    // that one of several writes sharing a transaction may fail without the
    // others: begin, then either release (its writes stay in the
    // transaction) or roll back (they are undone, the transaction goes on).
    // One scope at a time. txn must be the active transaction. Unsupported
    // (3) unless overridden; supportsSavepoints says which.
    virtual bool supportsSavepoints() const;
    virtual OvDatabaseStatus beginSavepoint(OvTxn* txn);
    virtual OvDatabaseStatus releaseSavepoint(OvTxn* txn);
    virtual OvDatabaseStatus rollbackSavepoint(OvTxn* txn);
    // False: callers take their own locks around database calls.
    virtual bool doesOwnLocking();
    // Snapshot reads: between a begin that answered true and its end, the
    // calling thread's reads that name no transaction see the database as it
    // stood at the first of them (committed writes only) and never wait for
    // a writer, its commit or its flush; a caller needs no lock of its own
    // around them. Nested begins on one thread share the outer snapshot.
    // False (nothing begun, nothing to end) where the store has no such
    // reads; then the caller locks as usual.
    virtual bool beginReadSnapshot();
    virtual void endReadSnapshot();
    // Whether a commit may return before it is on the disk (its log waits
    // for a flush or a checkpoint), so that a caller who must not act on a
    // commit a power loss could take asks flushLog (through a
    // OvCommitBatcher) first. False by default: every commit is durable.
    virtual bool commitsLazily() const;
    // Every commit that returned before the call is on the disk when it
    // returns. Nothing to do (success) where commits are durable.
    virtual OvDatabaseStatus flushLog();
    // A number that moves with every write or commit that may still need a
    // flush, so that a flusher skips a store with nothing new; 0 where
    // commits are durable.
    virtual uint64_t commitCount() const;
    // Whether the manager's periodic checkpoint thread must run while this
    // database is registered (true for stores that write checkpoints).
    virtual bool needsCheckpointThread() const;
    // The folder that holds this store's files (and only this store's, or
    // files as private as they are), absolute; empty for a store without
    // files. A volume keeps it and every file in it to their owner, since
    // the volume holds the saved login.
    virtual OvString getFilesDirectory() const;

    // A tester of recursive child specs that a volume keeps for the tests of
    // saved records against its open queries, made outside any scan; it may
    // be used by several threads at once and sees every save and removal
    // made before its test. Null (the default) where the store offers none.
    virtual std::unique_ptr<OvRecursiveMembershipQueryTester> createMembershipTester();

    bool isOpen() const { return m_open.load(); }
    // Set by a server volume before it opens the database: the store serves
    // the service side.
    void setServer(bool server) { m_server = server; }
    bool isServer() const { return m_server; }
    OvDatabaseOptions& getOptions() { return m_options; }
    const OvDatabaseOptions& getOptions() const { return m_options; }

protected:
    void setOpenFlag(bool open) { m_open.store(open); }

private:
    friend class OvDatabaseManager;

    // Read by the checkpoint thread while owners open and close.
    std::atomic<bool> m_open{false};
    // Whether the manager lists this database; changed only under the
    // manager's lock.
    std::atomic<bool> m_registered{false};
    OvDatabaseOptions m_options;
    bool m_server = false;
};
