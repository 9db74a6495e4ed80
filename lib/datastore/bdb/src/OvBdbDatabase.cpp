/*
 * Stores records by path key in a Berkeley DB B-tree and looks after that database's environment,
 * secondary indexes and transactions. Record calls take m_lock, turn the caller's OvTxn into a
 * DbTxn, build a key, run one Berkeley DB call and map its code to a status or an exception.
 * Opening and closing hold m_lock exclusively, while m_txnLock guards the list of transactions and
 * is taken inside m_lock where both are needed. A database must be open before records or
 * transactions are used, and closed before drop. Saves and removals also keep the parent map for
 * recursive membership in step.
 */
#include "OvBdbDatabase.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <ace/Guard_T.h>
#include <db_cxx.h>

#include "OvBdbEnv.h"
#include "OvBdbEnvManager.h"
#include "OvBdbError.h"
#include "OvBdbIndexFactory.h"
#include "OvBdbRwLock.h"
#include "OvBdbStoredValue.h"
#include "OvBdbTxn.h"
#include "OvDataBlock.h"
#include "OvDatabaseListener.h"
#include "OvDatabaseManager.h"
#include "OvDatastoreObject.h"
#include "OvDbt.h"
#include "OvEncodedRecord.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvUtf8.h"
#include "OvZlibEncodedRecord.h"

OvLogger* OvBdbDatabase::s_plog = ovGetLogger(L"datastore.bdb.database");

namespace {

OvLogger* s_perf = ovGetLogger(L"perf.datastore.bdb.database");

// Null means that OvBdbIndexFactory builds the indexes. It is atomic because the creator may be
// set on one thread while another opens a database.
std::atomic<OvBdbIndexCreator> s_indexCreator{nullptr};

// The lock count for the second try of an open whose indexes ran out of locks. It is also the
// limit for trying again: an open that already asked for this many fails for good.
constexpr int32_t kRetryLocks = 20000;
// Tries of a write without a transaction that keeps losing deadlocks.
constexpr int kDeadlockTries = 20;
// Written back into the options once an open has succeeded with a lock count of 0.
constexpr int32_t kDefaultLocks = 1000;
// Used when the options give 0. Berkeley DB accepts only powers of two as page sizes.
constexpr int64_t kDefaultPageSize = 1024;
// The stack room of a record operation's key: nearly every path key fits, so
// that none is allocated and freed around its one call.
constexpr uint32_t kKeyRoomBytes = 768;

const wchar_t* const kMustBeOpen = L"Database must be open for this operation";
const wchar_t* const kMustBeClosed = L"Database must be closed for this operation";

std::unique_ptr<OvDatabase> createBdb(const OvPath& path, const OvString& name, bool compress)
{
    return std::make_unique<OvBdbDatabase>(path, name, compress);
}

// Secondary indexes are built by this backend's index classes, so the
// manager learns which index types exist from here too.
const bool s_registered = (OvDatabaseManager::setCreator(L"BerkeleyDb", &createBdb),
                           OvDatabaseManager::setIndexClassTest(&OvBdbIndexFactory::hasIndexClass), true);

// The path is made absolute when the database object is built, so a later change of the working
// directory does not lead a reopen to another environment.
std::string absoluteNarrowPath(const OvPath& envPath)
{
    const OvPath absolute = envPath.isAbsolute() ? envPath : envPath.fromWorkingDirectory();
    return ovToOsString(absolute.getPath());
}

// Both codes mean that there is no record to return, so keyedResult can treat them alike.
bool isNotFound(int rc) { return rc == DB_NOTFOUND || rc == DB_KEYEMPTY; }

using TxnGuard = ACE_Guard<ACE_Thread_Mutex>;

} // namespace

// The transaction a read runs in: the caller's, or a snapshot of its own
// while the database keeps page versions. Berkeley DB's C handles are used
// directly: the C++ wrapper allocates and frees a handle object around every
// snapshot, a good part of what a snapshot adds to a single get.
class OvBdbDatabase::ReadTxn {
public:
    ReadTxn(const OvBdbDatabase& database, DbTxn* callerTxn)
        : m_txn(callerTxn ? callerTxn->get_DB_TXN() : nullptr)
    {
        // With a caller's transaction the read must run inside it, to see that transaction's own
        // uncommitted writes. Without one and without page versions m_txn stays null and the read
        // takes ordinary page locks.
        if (m_txn || !database.m_multiversion.load())
            return;
        DB_ENV* env = database.m_env->getHandle()->get_DB_ENV();
        DB_TXN* snapshot = nullptr;
        const int rc = env->txn_begin(env, nullptr, &snapshot, DB_TXN_SNAPSHOT);
        if (rc != 0) {
            // The read goes on without a snapshot: it may wait for a writer.
            OV_LOG(s_plog, 3, &database << L".getRecord: snapshot failed." << OvBdbErrorSuffix{rc});
            return;
        }
        // m_snapshot is set only for a transaction begun here, so the destructor ends that one and
        // leaves a caller's transaction to its owner.
        m_txn = m_snapshot = snapshot;
    }
    ~ReadTxn()
    {
        if (m_snapshot)
            m_snapshot->commit(m_snapshot, 0);
    }
    ReadTxn(const ReadTxn&) = delete;
    ReadTxn& operator=(const ReadTxn&) = delete;

    // Db::get through the C handle, in this transaction.
    int get(Db& db, Dbt& key, Dbt& data) const
    {
        DB* handle = db.get_DB();
        return handle->get(handle, m_txn, key.get_DBT(), data.get_DBT(), 0);
    }

private:
    DB_TXN* m_txn;
    DB_TXN* m_snapshot = nullptr;
};

// Holds m_lock for one write and counts the write as it ends. With page versions kept, writes
// share the lock and rely on Berkeley DB's page locks against each other; otherwise each write has
// the database to itself. The count moves for a write that failed or threw too, since the
// destructor does it.
class OvBdbDatabase::WriteUse {
public:
    WriteUse(OvBdbDatabase& database, OvTxn* txn)
        : m_lock(*database.m_lock), m_writes(database.m_writes), m_shared(database.m_sharedWrites.load())
    {
        // A write inside a transaction asks to go before a waiting exclusive holder: that holder
        // could otherwise block the very transaction whose end it may be waiting for.
        if (m_shared)
            m_lock.acquireRead(txn != nullptr);
        else
            m_lock.acquireWrite();
    }
    ~WriteUse()
    {
        // Counted before the lock goes: a flush that reads the count after
        // this write's commit returned must see it moved.
        ++m_writes;
        if (m_shared)
            m_lock.releaseRead();
        else
            m_lock.releaseWrite();
    }
    WriteUse(const WriteUse&) = delete;
    WriteUse& operator=(const WriteUse&) = delete;

private:
    OvBdbRwLock& m_lock;
    std::atomic<uint64_t>& m_writes;
    // Read once, before the lock is taken. The release must match the kind of lock acquired even
    // if a reopen has stored another value in m_sharedWrites meanwhile.
    const bool m_shared;
};

// Runs the call once and then at most 19 times more, as tries starts at 1 and stops at 20. If the
// last try loses as well, DB_LOCK_DEADLOCK is returned and keyedResult turns it into an exception.
// The call must be repeatable as a whole, so callers build key and data before it.
template <class Call>
int OvBdbDatabase::retryDeadlocks(DbTxn* dbTxn, Call call)
{
    int rc = call();
    // A transaction that lost is its owner's to abort; a write of its own was
    // undone whole by Berkeley DB and may simply run again.
    for (int tries = 1; rc == DB_LOCK_DEADLOCK && !dbTxn && tries < kDeadlockTries; ++tries) {
        OV_LOG(s_plog, 7, this << L": write lost a deadlock, trying again");
        rc = call();
    }
    return rc;
}

std::wostream& operator<<(std::wostream& os, const OvBdbDatabase* database)
{
    if (!database)
        return os << L"*OvBdbDatabase(this=NULL)";
    return os << L"*OvBdbDatabase (this=" << static_cast<const void*>(database) << L")";
}

// Closes the environment without deleting the object. Exceptions stop here because this can run in
// a destructor or while another exception unwinds.
void OvBdbDatabase::EnvCloser::operator()(OvBdbEnv* env) const
{
    try {
        env->close();
    } catch (...) {
    }
}

void OvBdbDatabase::DbDeleter::operator()(Db* db) const
{
    // The wrapper closes a handle that is still open as it goes.
    delete db;
}

// Takes effect at the next openIndexes; indexes that are already open stay as they were built.
void OvBdbDatabase::setIndexCreator(OvBdbIndexCreator creator) { s_indexCreator.store(creator); }

// Only records the settings; no environment or file is touched until open.
OvBdbDatabase::OvBdbDatabase(const OvPath& envPath, const OvString& name, bool compress)
    : m_lock(std::make_unique<OvBdbRwLock>()),
      m_txnsEnded(m_txnLock),
      m_envPath(absoluteNarrowPath(envPath)),
      m_name(ovToOsString(name)),
      m_compress(compress)
{
    (void)s_registered;
    OV_LOG(s_plog, 8, this << L".ctor: envPath=" << ovFromOsString(m_envPath) << L" strName=" << name
                           << L" compress=" << compress);
}

OvBdbDatabase::OvBdbDatabase(const OvPath& envPath, bool compress, const OvString& name)
    : OvBdbDatabase(envPath, name, compress)
{
}

// Calls closeImpl, which also ends transactions still under way and detaches their objects from
// this database. Nothing may escape a destructor, so errors are dropped.
OvBdbDatabase::~OvBdbDatabase()
{
    try {
        closeImpl();
    } catch (...) {
    }
}

// Call it with m_lock held, or the database may close between this test and the use of m_db. Both
// conditions count: closeImpl clears the flag first, while m_db is still there.
void OvBdbDatabase::requireOpen() const
{
    if (!isOpen() || !m_db)
        OV_THROW(OvBdbException(kMustBeOpen));
}

// Returns false only for a transaction of another backend, which record calls report as
// OV_DB_UNSUPPORTED. No transaction at all is fine: the result is true and out is null.
bool OvBdbDatabase::toDbTxn(OvTxn* txn, DbTxn*& out) const
{
    out = nullptr;
    if (!txn)
        return true;
    auto* bdbTxn = dynamic_cast<OvBdbTxn*>(txn);
    if (!bdbTxn)
        return false;
    out = bdbTxn->getHandle();
    return true;
}

// The common start of the record calls, made with m_lock held. A closed database throws, whereas a
// foreign transaction gives false, so the caller can return a status.
bool OvBdbDatabase::beginRecordOp(OvTxn* txn, int level, const wchar_t* opName, DbTxn*& dbTxn) const
{
    requireOpen();
    if (!toDbTxn(txn, dbTxn))
        return false;
    OV_LOG(s_plog, level, this << L'.' << opName << L": pDbTxn=" << static_cast<const void*>(dbTxn));
    return true;
}

// Turns a Berkeley DB code into a status. Reads and removals allow a missing key, so DB_NOTFOUND
// becomes OV_DB_NOT_FOUND there; for a put the same code would throw, as does any other failure.
// Callers therefore need not test for an error status afterwards.
OvDatabaseStatus OvBdbDatabase::keyedResult(int rc, bool missingAllowed, const wchar_t* failure) const
{
    if (rc == 0)
        return OV_DB_SUCCESS;
    if (missingAllowed && isNotFound(rc))
        return OV_DB_NOT_FOUND;
    OV_LOG(s_plog, 3, this << failure << OvBdbErrorSuffix{rc});
    OV_THROW(ovBdbError(rc));
}

// --- open and close ---------------------------------------------------------

void OvBdbDatabase::open()
{
    OV_LOG(s_perf, 7, L"open");
    // The second result needs no test: openOnce raised options.locks to kRetryLocks before asking
    // for a retry, so a second shortage throws instead of asking again. With locks at 0, for
    // example, the first try sets 20000 and returns true; on the second, 20000 < 20000 is false
    // and the exception goes to the caller.
    if (openOnce()) {
        // The environment applies its lock count only when it is opened, so
        // it is closed with this database and opened again with more locks.
        close();
        openOnce();
    }
    OvDatabase::open();
    OV_LOG(s_perf, 7, L"opened");
}

// Opens environment, primary and indexes under the exclusive lock, and returns true if all must be
// closed and opened again with more locks. It leaves that to open() because closeImpl takes the
// same lock.
bool OvBdbDatabase::openOnce()
{
    OvBdbRwLock::WriteGuard guard(*m_lock);
    if (isOpen())
        OV_THROW(OvBdbException(kMustBeClosed));
    OvDatabaseOptions& options = getOptions();

    EnvPtr env(OvBdbEnvManager::instance().open(*this, false));
    if (options.verify)
        verifyDb(env);
    else
        OV_LOG(s_plog, 6, L"Not verifying Db");

    // DB_CXX_NO_EXCEPTIONS makes the wrapper return error codes, which is why each call's result
    // is tested here. Declared after env, the handle is also closed before the environment if a
    // later step throws.
    DbPtr db(new Db(env->getHandle(), DB_CXX_NO_EXCEPTIONS));
    if (options.pageSize == 0)
        options.pageSize = kDefaultPageSize;
    OV_LOG(s_plog, 6, L"Setting db page size to " << options.pageSize);
    // Must come before the open, and matters only when the file is created: an existing file keeps
    // the page size it was made with.
    int rc = db->set_pagesize(static_cast<uint32_t>(options.pageSize));
    if (rc != 0)
        OV_THROW(ovBdbError(rc));
    const uint32_t multiversion = options.snapshotReads ? env->getMultiversionFlag() : 0;
    // DB_AUTO_COMMIT gives each write without a transaction one of its own, which retryDeadlocks
    // relies on. DB_THREAD lets threads share the handle. File and database carry the same name,
    // and drop must use the same pair.
    rc = db->open(nullptr, m_name.c_str(), m_name.c_str(), DB_BTREE,
                  DB_CREATE | DB_THREAD | DB_AUTO_COMMIT | multiversion, 0600);
    if (rc != 0)
        OV_THROW(ovBdbError(rc));
    // Both flags follow from what was really opened, not from the option alone: without the
    // environment's multiversion flag, reads take no snapshots and writes stay exclusive.
    m_multiversion.store(multiversion != 0);
    m_sharedWrites.store(multiversion != 0);

    // The members are set only now, so that a failure above leaves them empty, but before
    // openIndexes, which works on m_env and m_db.
    m_env = std::move(env);
    m_db = std::move(db);
    OV_LOG(s_plog, 8, this << L".open: opened.");

    bool retry = false;
    try {
        openIndexes();
    } catch (const OvBdbOutOfLocksException&) {
        if (options.locks < kRetryLocks) {
            options.locks = kRetryLocks;
            retry = true;
            OV_LOG(s_plog, 5, this << L".open: failed with ENOMEM, "
                                   << L"retrying after bumping up the number of locks to " << kRetryLocks);
        } else {
            // Opening without the remaining indexes would leave them stale
            // for every later write: the open fails instead.
            closeIndexes();
            m_db.reset();
            m_env.reset();
            throw;
        }
    } catch (...) {
        closeIndexes();
        m_db.reset();
        m_env.reset();
        throw;
    }

    if (options.locks == 0)
        options.locks = kDefaultLocks;
    setOpenFlag(true);
    return retry;
}

// Checks the file before it is opened, and replaces the caller's environment by one opened for
// recovery if the check fails. A failed check does not itself fail the open; the later steps go on
// with the new environment.
void OvBdbDatabase::verifyDb(EnvPtr& env)
{
    OV_LOG(s_perf, 7, L"verify");
    // verify consumes the handle whatever it returns; only the wrapper is left.
    DbPtr verifier(new Db(env->getHandle(), DB_CXX_NO_EXCEPTIONS));
    const int rc = verifier->verify(m_name.c_str(), nullptr, nullptr, 0);
    if (rc == 0) {
        OV_LOG(s_plog, 6, L"Db verified ok");
    } else {
        OV_LOG(s_perf, 7, L"recover");
        OV_LOG(s_plog, 3, L"Db verify failed" << OvBdbErrorSuffix{rc});
        // The old environment is closed first. Passing the new one straight to reset would open it
        // for recovery while the old one was still in use.
        env.reset();
        env.reset(OvBdbEnvManager::instance().open(*this, true));
        OV_LOG(s_perf, 7, L"done recover");
    }
    OV_LOG(s_perf, 7, L"verify done");
}

// Opens the indexes already in the list, then builds and appends those named by id in the options.
// The order matters to queries: createRecordIterator takes the first index that accepts a query.
// An index joins the list only once it is open, so a failing one is destroyed here and the caller
// closes the others.
void OvBdbDatabase::openIndexes()
{
    for (auto& index : m_indexes)
        index->open(*m_env, *m_db);
    const OvDatabaseOptions& options = getOptions();
    const OvBdbIndexCreator creator = s_indexCreator.load();
    for (int32_t id : options.indexIds) {
        auto named = options.indexFiles.find(id);
        const OvString fileName = named == options.indexFiles.end() ? OvString() : named->second;
        std::unique_ptr<OvBdbIndex> index = creator ? creator(id, fileName) : OvBdbIndexFactory::create(id, fileName);
        if (!index)
            OV_THROW(OvBdbException(L"No index class for index id " + std::to_wstring(id)));
        index->setPageSize(static_cast<uint32_t>(options.indexPageSize));
        index->open(*m_env, *m_db);
        m_indexes.push_back(std::move(index));
        OV_LOG(s_plog, 6, this << L".openIndex: opened.");
    }
}

// Empties the list too, so the next open builds the option-named indexes afresh and does not add
// them twice.
void OvBdbDatabase::closeIndexes()
{
    for (auto& index : m_indexes)
        index->close();
    m_indexes.clear();
}

void OvBdbDatabase::close()
{
    closeImpl();
}

// Shuts down from the outside in: transactions, then cached pages and a checkpoint, then indexes,
// primary and environment. Failed steps of Berkeley DB are logged and the rest still runs. A
// second call finds m_db null and skips that work.
void OvBdbDatabase::closeImpl()
{
    {
        OvBdbRwLock::WriteGuard guard(*m_lock);
        setOpenFlag(false);
        if (m_db) {
            {
                // abortTxn changes the count of started transactions without locking, so the lock
                // is held around the whole loop. A transaction that was never started has no
                // handle and is passed over.
                TxnGuard txnGuard(m_txnLock);
                for (OvBdbTxn* txn : m_txns) {
                    OV_LOG(s_plog, 8, this << L".closeImpl: txn is open, aborting. pTxn=" << txn);
                    abortTxn(*txn, false);
                    // The transaction object belongs to its creator and may outlive this database,
                    // so it must keep no pointer back to it.
                    txn->m_database = nullptr;
                }
                m_txns.clear();
                m_startedTxns = 0;
                // Wakes a truncate that waits for transactions to end. It takes m_lock after this
                // close, and its requireOpen then throws instead of waiting forever.
                m_txnsEnded.broadcast();
            }

            int rc = m_db->sync(0);
            if (rc != 0)
                OV_LOG(s_plog, 3, this << L".closeImpl: sync failed." << OvBdbErrorSuffix{rc});
            checkpointImpl();
            // Secondaries go first: a primary is never left closed under an
            // index still associated with it.
            closeIndexes();
            rc = m_db->close(0);
            if (rc != 0)
                OV_LOG(s_plog, 3, this << L".closeImpl: close failed." << OvBdbErrorSuffix{rc});
            m_db.reset();
        }
        m_env.reset();
    }
    OvDatabase::close();
    OV_LOG(s_plog, 6, this << L".closeImpl: closed.");
}

// --- maintenance ------------------------------------------------------------

OvDatabaseStatus OvBdbDatabase::checkpoint()
{
    // Berkeley DB checkpoints beside readers and writers and never waits for
    // their page locks; the lock only keeps the environment open.
    OvBdbRwLock::ReadGuard guard(*m_lock);
    return checkpointImpl();
}

// Takes no lock, because checkpoint comes with m_lock shared and closeImpl with it exclusive.
// Without an environment there is nothing to do, which counts as success. Failure is a status, not
// an exception, so that closing can go on.
OvDatabaseStatus OvBdbDatabase::checkpointImpl()
{
    DbEnv* handle = m_env ? OvBdbEnvManager::instance().getDbEnv(m_env.get()) : nullptr;
    if (!handle)
        return OV_DB_SUCCESS;
    OV_LOG(s_plog, 7, L"checkpointing db...");
    const OvDatabaseOptions& options = getOptions();
    // The two limits are kilobytes of log and minutes since the last checkpoint. With 512 and 5, a
    // call after 100 KB and 2 minutes does nothing and still returns 0; with both at 0 it
    // checkpoints without such a test.
    const int rc = handle->txn_checkpoint(static_cast<uint32_t>(options.checkpointSizeInterval),
                                          static_cast<uint32_t>(options.checkpointTimeInterval), 0);
    if (rc != 0) {
        OV_LOG(s_plog, 3, this << L".checkpoint: txn_checkpoint failed." << OvBdbErrorSuffix{rc});
        return OV_DB_UNSUPPORTED;
    }
    OV_LOG(s_plog, 7, L"done");
    return OV_DB_SUCCESS;
}

// Whether a commit may return before its log records are on disk, so that flushLog has something
// to add. With txnNoSync set this is true, but with logInMemory as well it is false, since there
// is no log file to flush.
bool OvBdbDatabase::commitsLazily() const
{
    const OvDatabaseOptions& options = getOptions();
    return (options.txnWriteNoSync || options.txnNoSync) && !options.logInMemory;
}

OvDatabaseStatus OvBdbDatabase::flushLog()
{
    // The lock only keeps the environment open: the flush takes no page
    // lock and runs beside readers and writers.
    OvBdbRwLock::ReadGuard guard(*m_lock);
    if (!m_env || !isOpen())
        return OV_DB_NOT_OPEN;
    // A null position asks for the whole log written so far, not just up to one record.
    const int rc = m_env->getHandle()->log_flush(nullptr);
    if (rc != 0) {
        OV_LOG(s_plog, 3, this << L".flushLog: log_flush failed." << OvBdbErrorSuffix{rc});
        OV_THROW(ovBdbError(rc));
    }
    return OV_DB_SUCCESS;
}

// Writes the database's cached pages to its file. Unlike flushLog, it throws on a closed database
// rather than returning OV_DB_NOT_OPEN.
OvDatabaseStatus OvBdbDatabase::sync()
{
    OvBdbRwLock::ReadGuard guard(*m_lock);
    requireOpen();
    const int rc = m_db->sync(0);
    if (rc != 0)
        OV_THROW(ovBdbError(rc));
    OV_LOG(s_plog, 8, this << L".sync: synced.");
    return OV_DB_SUCCESS;
}

// Empties the database once no transaction is under way. A started transaction may hold page locks
// and still need m_lock for its next step, so waiting for it with m_lock held could block both.
// The wait therefore happens with the lock released, and the test is repeated afterwards, as
// another transaction may have started in between.
OvDatabaseStatus OvBdbDatabase::truncate()
{
    for (;;) {
        {
            OvBdbRwLock::WriteGuard guard(*m_lock);
            requireOpen();
            bool idle = false;
            {
                TxnGuard txnGuard(m_txnLock);
                idle = m_startedTxns == 0;
            }
            if (idle) {
                uint32_t count = 0;
                const int rc = m_db->truncate(nullptr, &count, 0);
                if (rc != 0)
                    OV_THROW(ovBdbError(rc));
                // Remembered parents came from records that are now gone.
                clearParentMap();
                OV_LOG(s_plog, 8, this << L".truncate: truncated.");
                return OV_DB_SUCCESS;
            }
        }
        OV_LOG(s_plog, 8, this << L".truncate: waiting for the transactions under way");
        waitForNoStartedTxn();
    }
}

// Call it without m_lock, which closeImpl needs before it can wake this wait. The loop tests the
// count again after each wake-up, because a new transaction may have started by then.
void OvBdbDatabase::waitForNoStartedTxn()
{
    TxnGuard txnGuard(m_txnLock);
    while (m_startedTxns > 0)
        m_txnsEnded.wait();
}

OvDatabaseStatus OvBdbDatabase::drop()
{
    OvBdbRwLock::WriteGuard guard(*m_lock);
    if (isOpen())
        OV_THROW(OvBdbException(kMustBeClosed));
    // The database is closed and has no environment of its own at this point, so one is opened for
    // the removal and closed again on return.
    EnvPtr env(OvBdbEnvManager::instance().open(*this, false));
    const int rc = env->getHandle()->dbremove(nullptr, m_name.c_str(), m_name.c_str(), DB_AUTO_COMMIT);
    if (rc != 0)
        OV_THROW(ovBdbError(rc));
    OV_LOG(s_plog, 8, this << L".drop: dropped.");
    return OV_DB_SUCCESS;
}

// --- records ----------------------------------------------------------------

OvDatabaseStatus OvBdbDatabase::hasRecord(const OvPath& path, OvTxn* txn)
{
    OvBdbRwLock::ReadGuard guard(*m_lock, txn != nullptr);
    OV_LOG(s_plog, 8, this << L".hasRecord: path=" << path << L" txn=" << static_cast<const void*>(txn));
    DbTxn* dbTxn = nullptr;
    if (!beginRecordOp(txn, 8, L"hasRecord", dbTxn))
        return OV_DB_UNSUPPORTED;
    uint8_t keyRoom[kKeyRoomBytes];
    OvDbt key;
    key.setFromBuf(path, keyRoom, sizeof keyRoom);
    OvDbt data;
    data.setExistenceOnly();
    // Declared after the guard, so the snapshot ends before m_lock is released and the environment
    // can close.
    ReadTxn readTxn(*this, dbTxn);
    return keyedResult(readTxn.get(*m_db, key, data), true, L".hasRecord: get failed.");
}

OvDatabaseStatus OvBdbDatabase::getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn)
{
    OvBdbRwLock::ReadGuard guard(*m_lock, txn != nullptr);
    return getRecord_noMutex(path, out, txn);
}

// The caller must hold m_lock already. getParentMemberships uses this form so as not to take the
// lock a second time within a query.
OvDatabaseStatus OvBdbDatabase::getRecord_noMutex(const OvPath& path, OvDataBlock& out, OvTxn* txn)
{
    OV_LOG(s_plog, 8, this << L".getRecord_noMutex: path=" << path << L" pBlock=" << static_cast<const void*>(&out)
                           << L" txn=" << static_cast<const void*>(txn));
    DbTxn* dbTxn = nullptr;
    if (!beginRecordOp(txn, 8, L"getRecord", dbTxn))
        return OV_DB_UNSUPPORTED;
    uint8_t keyRoom[kKeyRoomBytes];
    OvDbt key;
    key.setFromBuf(path, keyRoom, sizeof keyRoom);
    OvDbt data;
    // A handle opened with DB_THREAD cannot lend out memory of its own, so the value arrives in an
    // allocated buffer that also outlives the read's transaction.
    data.setMallocForRead();
    OvDatabaseStatus status;
    {
        ReadTxn readTxn(*this, dbTxn);
        status = keyedResult(readTxn.get(*m_db, key, data), true, L".getRecord: get failed.");
    }
    if (status == OV_DB_SUCCESS) {
        // Read before release() takes the buffer out of data and passes it on to the block.
        const uint32_t size = data.get_size();
        out.setExternal(static_cast<uint8_t*>(data.release()), size, size, true);
    }
    return status;
}

// Reads the bytes under the lock, then parses and, if needed, decodes them. out is assigned only
// at the end, so it keeps its old content on failure. Decoding problems come back as
// OV_DB_UNSUPPORTED, while an error in parsing the stored bytes reaches the caller as an
// exception.
OvDatabaseStatus OvBdbDatabase::getRecord(const OvPath& path, OvRecord& out, OvTxn* txn)
{
    OvDataBlock segment;
    {
        OvBdbRwLock::ReadGuard guard(*m_lock, txn != nullptr);
        const OvDatabaseStatus status = getRecord_noMutex(path, segment, txn);
        if (status != OV_DB_SUCCESS)
            return status;
    }
    // Parsing and decoding need no lock. The record is parsed into a null
    // one: an empty record's table would be built only to be dropped.
    OvRecord stored(nullptr);
    stored.readFrom(segment, false);
    if (stored.getObjectType() == OvZlibEncodedRecord::getZlibEncodedRecordType()) {
        // Decoding depends on what is stored, not on this database's compress
        // flag, so either kind reads the other's files.
        try {
            std::unique_ptr<OvEncodedRecord> encoded = OvEncodedRecord::createFromRecord(stored);
            if (!encoded)
                return OV_DB_UNSUPPORTED;
            std::unique_ptr<OvDataBlock> plain = encoded->decode();
            stored.readFrom(*plain, false);
        } catch (...) {
            return OV_DB_UNSUPPORTED;
        }
    }
    out = std::move(stored);
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvBdbDatabase::saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn)
{
    WriteUse use(*this, txn);
    OV_LOG(s_plog, 9, this << L".saveRecord: path=" << path << L" pBlock=" << static_cast<const void*>(&in)
                           << L"txn=" << static_cast<const void*>(txn));
    DbTxn* dbTxn = nullptr;
    if (!beginRecordOp(txn, 9, L"saveRecord", dbTxn))
        return OV_DB_UNSUPPORTED;
    uint8_t keyRoom[kKeyRoomBytes];
    OvDbt key;
    key.setFromBuf(path, keyRoom, sizeof keyRoom);
    OvDbt data;
    data.setFromBuf(in);
    const int rc = retryDeadlocks(dbTxn, [&] { return m_db->put(dbTxn, &key, &data, 0); });
    const OvDatabaseStatus status = keyedResult(rc, false, L".saveRecord: put failed.");
    // Only bytes are known here, not the record's type, so the path is merely forgotten. The
    // record overload remembers it again after this returns.
    updateParentMapAfterSave(path, nullptr);
    return status;
}

// Without compression the base class does the saving. With it, the record is encoded into an outer
// record whose own fields repeat the change id, type, path and bucket, so these can be read
// without decoding.
OvDatabaseStatus OvBdbDatabase::saveRecord(const OvPath& path, OvRecord& record, OvTxn* txn)
{
    if (!m_compress) {
        const OvDatabaseStatus status = OvDatabase::saveRecord(path, record, txn);
        if (status == OV_DB_SUCCESS)
            updateParentMapAfterSave(path, &record);
        return status;
    }

    // Encoding runs outside the lock; only the byte-level save takes it.
    OvZlibEncodedRecord encoded(record);
    OvRecord& stored = encoded.getRecord();
    bool hasChid = false;
    const int64_t chid = OvDatastoreObject::getRecordChid(record, hasChid);
    // A record without a change id gets no such field, rather than one with a made-up value.
    if (hasChid)
        stored.setInt64Field(OvZlibEncodedRecord::kChangeId, chid);
    stored.setStringField(OvZlibEncodedRecord::kObjectType, record.getObjectType().getText());
    stored.setPathField(OvZlibEncodedRecord::kPath, path);
    stored.setUIntField(OvZlibEncodedRecord::kBucket, static_cast<uint32_t>(path.getBucketNumber()));
    stored.pack();
    OvDataBlock segment;
    stored.attachTo(segment);
    const OvDatabaseStatus status = saveRecord(path, segment, txn);
    // The original record is passed, not the outer one: the outer record has the encoding's type,
    // so a collection would not be recognised and its parents not remembered.
    if (status == OV_DB_SUCCESS)
        updateParentMapAfterSave(path, &record);
    return status;
}

OvDatabaseStatus OvBdbDatabase::remove(const OvPath& path, OvTxn* txn)
{
    WriteUse use(*this, txn);
    OV_LOG(s_plog, 9, this << L".remove: path=" << path << L"txn=" << static_cast<const void*>(txn));
    DbTxn* dbTxn = nullptr;
    if (!beginRecordOp(txn, 9, L"remove", dbTxn))
        return OV_DB_UNSUPPORTED;
    uint8_t keyRoom[kKeyRoomBytes];
    OvDbt key;
    key.setFromBuf(path, keyRoom, sizeof keyRoom);
    const int rc = retryDeadlocks(dbTxn, [&] { return m_db->del(dbTxn, &key, 0); });
    const OvDatabaseStatus status = keyedResult(rc, true, L".remove: del failed.");
    // Leaves an entry with an empty parent rather than none. getCachedParents then reports the
    // path as known and without parents, which spares later queries a read of the missing record.
    if (status == OV_DB_SUCCESS && m_recursiveMembership)
        removeFromParentMap(path);
    return status;
}

// --- queries ----------------------------------------------------------------

// executeQuery and the parent map: OvBdbDatabaseQuery.cpp.

// --- transactions -----------------------------------------------------------

std::unique_ptr<OvTxn> OvBdbDatabase::createTxn()
{
    // Held until the transaction is in m_txns, so a close cannot slip in between and miss it. The
    // transaction is only registered here; startTxn begins the Berkeley DB one.
    OvBdbRwLock::ReadGuard guard(*m_lock);
    requireOpen();
    auto txn = std::make_unique<OvBdbTxn>(&m_txnLock, this);
    TxnGuard txnGuard(m_txnLock);
    notifyAfterTxnCreated(txn.get());
    return txn;
}

// m_txns holds plain pointers and owns nothing, so each object must be taken out through
// notifyBeforeTxnDestroyed before it goes. The caller holds m_txnLock.
void OvBdbDatabase::notifyAfterTxnCreated(OvBdbTxn* txn)
{
    OV_LOG(s_plog, 9, this << L".notifyAfterTxnCreated: txn=" << txn);
    m_txns.insert(txn);
}

// Ends the transaction if it is still started, so its page locks do not stay behind, then forgets
// the pointer.
void OvBdbDatabase::notifyBeforeTxnDestroyed(OvBdbTxn* txn)
{
    OV_LOG(s_plog, 9, this << L".notifyBeforeTxnDestroyed: txn=" << txn);
    abortTxn(*txn, false);
    if (m_txns.erase(txn) == 0)
        OV_LOG(s_plog, 8, this << L".notifyBeforeTxnDestroyed: couldn't find txn");
}

OvDatabaseStatus OvBdbDatabase::startTxn(OvBdbTxn& txn)
{
    OV_LOG(s_plog, 9, this << L".startTxn: txn=" << &txn);
    if (txn.m_handle)
        OV_THROW(OvBdbException(L"Txn is already started"));
    requireOpen();
    DbTxn* handle = nullptr;
    const int rc = m_env->getHandle()->txn_begin(nullptr, &handle, 0);
    if (rc != 0) {
        OV_LOG(s_plog, 3, this << L".startTxn: txn_begin failed." << OvBdbErrorSuffix{rc});
        OV_THROW(ovBdbError(rc));
    }
    txn.m_handle = handle;
    // Counted only once txn_begin has succeeded. truncate waits for this count to reach 0, so each
    // started handle must pass through txnEnded once.
    ++m_startedTxns;
    OV_LOG(s_plog, 9, this << L".startTxn: started pDbTxn=" << static_cast<const void*>(handle));
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvBdbDatabase::commitTxn(OvBdbTxn& txn)
{
    OV_LOG(s_plog, 9, this << L".commitTxn: txn=" << &txn);
    if (!txn.m_handle)
        OV_THROW(OvBdbException(L"Txn must be started for this operation"));
    // Tested before the handle is given up: if this throws, the transaction still has its handle.
    requireOpen();
    DbTxn* handle = txn.m_handle;
    // Berkeley DB frees the transaction in commit whatever the outcome: the
    // handle is forgotten before the result is looked at, so that no later
    // abort or destruction touches freed memory.
    txn.m_handle = nullptr;
    txnEnded();
    const int rc = handle->commit(0);
    // Moved before the result is looked at, so a failed commit counts as well.
    ++m_writes;
    if (rc != 0) {
        OV_LOG(s_plog, 3, this << L".commitTxn: commit failed." << OvBdbErrorSuffix{rc});
        OV_THROW(ovBdbError(rc));
    }
    OV_LOG(s_plog, 9, this << L".commitTxn: committed.");
    return OV_DB_SUCCESS;
}

// strict is for callers that need to know: a transaction not started, a closed database or a
// failed abort then throws. closeImpl and notifyBeforeTxnDestroyed pass false, where having
// nothing to abort is normal and a failure is only logged.
void OvBdbDatabase::abortTxn(OvBdbTxn& txn, bool strict)
{
    OV_LOG(s_plog, 9, this << L".abortTxn: txn=" << &txn);
    if (!txn.m_handle) {
        if (strict)
            OV_THROW(OvBdbException(L"Txn must be started for this operation"));
        return;
    }
    // The handles, not the open flag, decide: closing clears the flag before
    // it aborts the transactions still open, and those must really end.
    if (!m_db || !m_env) {
        if (strict)
            OV_THROW(OvBdbException(kMustBeOpen));
        return;
    }
    DbTxn* handle = txn.m_handle;
    // As with commit, abort frees the handle whatever it returns.
    txn.m_handle = nullptr;
    txnEnded();
    const int rc = handle->abort();
    if (rc != 0) {
        OV_LOG(s_plog, 3, this << L".abortTxn: abort failed." << OvBdbErrorSuffix{rc});
        if (strict)
            OV_THROW(ovBdbError(rc));
    }
    OV_LOG(s_plog, 8, this << L".abortTxn: aborted.");
}

// Waiters are woken only when the last transaction ends: going from 2 to 1 wakes nobody, going
// from 1 to 0 wakes all. Callers clear the handle first, so the same transaction is not counted
// down twice, and hold m_txnLock.
void OvBdbDatabase::txnEnded()
{
    if (--m_startedTxns == 0)
        m_txnsEnded.broadcast();
}
