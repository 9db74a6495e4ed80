#include "OvSqliteDatabase.h"

#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ace/Guard_T.h>

#include <sqlite3.h>

#include "OvCheckpointThread.h"
#include "OvDataBlock.h"
#include "OvDatabaseListener.h"
#include "OvDatabaseManager.h"
#include "OvException.h"
#include "OvFileOp.h"
#include "OvFileStat.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvValue.h"
#include "OvSqliteManager.h"
#include "OvSqliteNameKeys.h"
#include "OvSqliteTxn.h"
#include "OvStoredRecursiveMembershipQueryTester.h"

OvLogger* OvSqliteDatabase::s_plog = ovGetLogger(L"datastore.sqlite_database");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Every value reaches SQLite through a bound parameter; no statement text is
// ever built from outside data.
const wchar_t* const kSqlRead = L"SELECT data FROM objects WHERE path = :1;";
// An existing row keeps its row and its key's index entry and only takes the
// new bytes: a replace would delete and re-insert both, touching (and logging
// at the commit) the index's pages as well as the table's.
const wchar_t* const kSqlWrite =
    L"INSERT INTO objects (path, data) VALUES (:1, :2) ON CONFLICT (path) DO UPDATE SET data = excluded.data;";
const wchar_t* const kSqlExists = L"SELECT NULL FROM objects WHERE path = :1;";
const wchar_t* const kSqlDelete = L"DELETE FROM objects WHERE path = :1;";
// The key comes back beside the bytes so that rows which merely share the
// query path's text are left out whatever kind of record they hold.
const wchar_t* const kSqlRange = L"SELECT data, path FROM objects WHERE path >= :1 AND path < :2;";
// The rest of a range, after the last key a scan read.
const wchar_t* const kSqlRangeAfter = L"SELECT data, path FROM objects WHERE path > :1 AND path < :2;";
const wchar_t* const kSqlTruncate = L"DELETE FROM objects WHERE 1;";
const wchar_t* const kSqlCreateTable =
    L"CREATE TABLE IF NOT EXISTS objects ( path TEXT PRIMARY KEY, data BLOB NOT NULL );";
// A service database's change-id order: each row's folder (its key without
// the last component) and the record's change id, indexed together, so that
// a bucket's records are read in change-id order from a floor without
// reading its other records or any other bucket's. Their parameters are
// numbered (?N): a statement that leaves some out keeps the numbers the
// binds use.
const wchar_t* const kSqlWriteChid =
    L"INSERT INTO objects (path, data, dir, chid) VALUES (?1, ?2, ?3, ?4) "
    L"ON CONFLICT (path) DO UPDATE SET data = excluded.data, dir = excluded.dir, chid = excluded.chid;";
const wchar_t* const kSqlChidless =
    L"SELECT data, path FROM objects INDEXED BY objects_dir_chid WHERE dir = ?3 AND chid IS NULL;";
const wchar_t* const kSqlChidFrom = L"SELECT data, path, chid FROM objects INDEXED BY objects_dir_chid "
                                    L"WHERE dir = ?3 AND chid >= ?4 ORDER BY chid;";
// Rows in folders below the query's own: few in a bucket, all read.
const wchar_t* const kSqlDeeper = L"SELECT data, path FROM objects INDEXED BY objects_dir_chid "
                                  L"WHERE dir > ?3 AND dir < ?2 AND path >= ?1 AND path < ?2;";
// Rows that a writer without the order stored: a new row has neither a
// folder nor a change id, and the trigger below takes the change id off a
// row whose record such a writer replaced. Both are read on every page.
const wchar_t* const kSqlUntracked = L"SELECT data, path FROM objects INDEXED BY objects_dir_chid "
                                     L"WHERE dir IS NULL AND chid IS NULL AND path >= ?1 AND path < ?2;";
// Every write of the order changes the change id along with the record (the
// service gives each save a new one); a write of the record alone comes
// from a writer that does not keep the order, and would otherwise leave the
// row under its old change id, where a page read would miss it. Stored in
// the file, so it runs whichever program writes.
const wchar_t* const kSqlCreateChidGuard =
    L"CREATE TRIGGER IF NOT EXISTS objects_chid_guard AFTER UPDATE OF data ON objects "
    L"WHEN NEW.chid IS NOT NULL AND NEW.chid IS OLD.chid "
    L"BEGIN UPDATE objects SET chid = NULL WHERE path = NEW.path; END;";
const wchar_t* const kSqlHasChidColumn = L"SELECT COUNT(*) FROM pragma_table_info('objects') WHERE name = 'chid';";
const wchar_t* const kSqlAddDirColumn = L"ALTER TABLE objects ADD COLUMN dir TEXT;";
const wchar_t* const kSqlAddChidColumn = L"ALTER TABLE objects ADD COLUMN chid INTEGER;";
const wchar_t* const kSqlAllRows = L"SELECT data, path FROM objects;";
const wchar_t* const kSqlSetChid = L"UPDATE objects SET dir = ?3, chid = ?4 WHERE path = ?1;";
const wchar_t* const kSqlCreateChidIndex = L"CREATE INDEX IF NOT EXISTS objects_dir_chid ON objects (dir, chid);";
// A client database's name look-up (see OvSqliteNameKeys.h): one row per
// record and collection it names, kept with every write of the record.
const wchar_t* const kSqlHasNames =
    L"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'names';";
const wchar_t* const kSqlCreateNames = L"CREATE TABLE names ( path TEXT NOT NULL, parent TEXT NOT NULL, "
                                       L"dn TEXT NOT NULL, PRIMARY KEY (path, parent) ) WITHOUT ROWID;";
const wchar_t* const kSqlCreateNamesIndex = L"CREATE INDEX names_parent_dn ON names (parent, dn, path);";
const wchar_t* const kSqlDropNames = L"DROP TABLE IF EXISTS names;";
const wchar_t* const kSqlTruncateNames = L"DELETE FROM names WHERE 1;";
const wchar_t* const kSqlNamesClear = L"DELETE FROM names WHERE path = ?1;";
const wchar_t* const kSqlNamesAdd = L"INSERT OR IGNORE INTO names (path, parent, dn) VALUES (?1, ?2, ?3);";
const wchar_t* const kSqlNamesFind = L"SELECT path FROM names WHERE parent = ?1 AND dn = ?2 ORDER BY path;";
// Chosen before the first table exists; an existing file keeps its own. With
// big-endian text the byte-wise key order is the order of 16-bit units.
const wchar_t* const kSqlTextOrder = L"PRAGMA encoding = \"UTF-16be\";";
// A service database logs ahead: a commit appends to the log and flushes it
// once, and readers keep reading the last commit while a writer works. Each
// commit is flushed before it returns, so an acknowledged write survives a
// crash or a power loss. Both are set at every open; the journal mode also
// stays with the file.
const wchar_t* const kSqlWriteAheadLog = L"PRAGMA journal_mode = WAL;";
const wchar_t* const kSqlFullSync = L"PRAGMA synchronous = FULL;";
// A transaction whose commit need not flush: the log is written and not
// synced; the next flushed commit syncs it, this one's frames included.
// Changed only between transactions.
const wchar_t* const kSqlNormalSync = L"PRAGMA synchronous = NORMAL;";
const wchar_t* const kSqlJournalMode = L"PRAGMA journal_mode;";
const wchar_t* const kSqlSyncLevel = L"PRAGMA synchronous;";
const wchar_t* const kSqlBegin = L"BEGIN TRANSACTION;";
const wchar_t* const kSqlCommit = L"END TRANSACTION;";
const wchar_t* const kSqlRollback = L"ROLLBACK TRANSACTION;";
const wchar_t* const kSqlSavepoint = L"SAVEPOINT member;";
const wchar_t* const kSqlRelease = L"RELEASE SAVEPOINT member;";
const wchar_t* const kSqlRollbackTo = L"ROLLBACK TRANSACTION TO SAVEPOINT member;";

// In the order of CachedStmt. The writer's transaction statements are kept
// prepared too: a group of saves runs a savepoint per save.
const wchar_t* const kCachedSql[] = {kSqlRead,      kSqlWrite,      kSqlExists, kSqlDelete,
                                     kSqlRange,     kSqlRangeAfter, kSqlBegin,  kSqlCommit,
                                     kSqlRollback,  kSqlSavepoint,  kSqlRelease, kSqlRollbackTo,
                                     kSqlWriteChid, kSqlChidless,   kSqlChidFrom, kSqlDeeper, kSqlUntracked,
                                     kSqlNamesClear, kSqlNamesAdd,  kSqlNamesFind};

// A snapshot reader writes nothing; its read transaction holds its view of
// the log from its first read to its end.
const char* const kSqlReaderQueryOnly = "PRAGMA query_only = 1;";
const char* const kSqlReaderBegin = "BEGIN;";
const char* const kSqlReaderEnd = "COMMIT;";
const char* const kSqlReaderRollback = "ROLLBACK;";
// A reader meets a lock only while a crashed writer's log is recovered.
constexpr int kReaderBusyMillis = 10000;
// Idle snapshot readers kept for the next snapshots; more are closed.
constexpr size_t kMaxIdleReaders = 8;
// How often the checkpoint thread copies what the log holds into the file.
// A pass with nothing to copy reads the log's index and flushes nothing.
constexpr suseconds_t kCheckpointMicros = 100000;
// The log size (pages) at which a commit checkpoints by itself after all,
// should the thread fall that far behind: the log never grows unbounded.
const char* const kSqlCheckpointerFirstRead = "SELECT 1 FROM sqlite_master LIMIT 1;";
const wchar_t* const kSqlCommitCheckpointLimit = L"PRAGMA wal_autocheckpoint = 20000;";

// OvString holds one UTF-16 unit per character, lone surrogates included;
// copying unit by unit keeps every path distinct and exact.
std::u16string toUtf16(const OvString& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out.push_back(static_cast<char16_t>(c));
    return out;
}

OvString fromUtf16(const void* text, size_t bytes)
{
    const auto* units = static_cast<const char16_t*>(text);
    OvString out;
    if (!units)
        return out;
    out.reserve(bytes / 2);
    for (size_t i = 0; i < bytes / 2; ++i)
        out.push_back(static_cast<wchar_t>(units[i]));
    return out;
}

OvString fromUtf16z(const void* text)
{
    const auto* units = static_cast<const char16_t*>(text);
    size_t n = 0;
    while (units && units[n])
        ++n;
    return fromUtf16(text, n * 2);
}

const void* address(const void* p) { return p; }

// The end of the key range that holds the path and everything below it. A
// key below the path continues it with the separator, which sorts before
// "~". The root ends with the separator itself: its children continue it with
// any character, so the range runs up to the character after the separator.
OvString rangeEnd(const OvPath& path)
{
    OvString end = path.getPath();
    if (!end.empty() && end.back() == path.getSeparator()) {
        end.back() = static_cast<wchar_t>(path.getSeparator() + 1);
        return end;
    }
    return end + L"~";
}

// The key of a row read with it as the second column.
OvString keyCol(sqlite3_stmt* stmt)
{
    return fromUtf16(sqlite3_column_text16(stmt, 1), static_cast<size_t>(sqlite3_column_bytes16(stmt, 1)));
}

// The folder a key sits in: the key without its last component (and
// without a separator that ends it).
OvString folderOf(const OvString& key, wchar_t separator)
{
    size_t end = key.size();
    if (end > 0 && key[end - 1] == separator)
        --end;
    const size_t last = key.rfind(separator, end == 0 ? 0 : end - 1);
    return last == OvString::npos ? OvString() : key.substr(0, last);
}

// The record's change id when it is a signed integer, the only kind the
// change-id order reads from the index; false for any other.
bool integerChid(const uint8_t* bytes, uint32_t length, int64_t& chid)
{
    if (length == 0)
        return false;
    OvDataBlock segment;
    segment.assign(bytes, length);
    OvRecord record;
    record.readFrom(segment, false);
    const OvRecordField field = record.findField("ch");
    return field.isValid() && field.getType() == OvValue::TYPE_INT && field.getInt64(chid);
}

} // namespace

// Resets a statement and drops its bound copies when a use ends, however it
// ends, so the cached statement is ready for the next use.
class OvSqliteDatabase::StmtUse {
public:
    explicit StmtUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~StmtUse()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    StmtUse(const StmtUse&) = delete;
    StmtUse& operator=(const StmtUse&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

void OvSqliteDatabase::StmtFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

struct OvSqliteDatabase::ReadConnection {
    ReadConnection() = default;
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;
    ~ReadConnection()
    {
        for (sqlite3_stmt*& stmt : stmts)
            sqlite3_finalize(stmt);
        if (db)
            sqlite3_close_v2(db);
    }

    sqlite3* db = nullptr;
    std::array<sqlite3_stmt*, kCachedStmtCount> stmts{};
    // The open of the database it belongs to.
    uint64_t generation = 0;
    // Begins of the thread's snapshot not yet ended.
    int depth = 0;
    // Inside its read transaction; since: the places' version just before
    // the transaction began.
    bool inSnapshot = false;
    uint64_t since = 0;
};

namespace {

std::unique_ptr<OvDatabase> createSqlite(const OvPath& path, const OvString& name, bool)
{
    return std::make_unique<OvSqliteDatabase>(path, name);
}

const bool s_registered = (OvDatabaseManager::setCreator(L"Sqlite", &createSqlite), true);

} // namespace

std::wostream& operator<<(std::wostream& os, const OvSqliteDatabase* database)
{
    if (!database)
        return os << L"*OvSqliteDatabase(this=NULL)";
    return os << L"*OvSqliteDatabase(this=" << static_cast<const void*>(database)
              << L", path=" << database->m_directory << L")";
}

OvSqliteDatabase::OvSqliteDatabase(const OvPath& directory, const OvString& name)
    : m_directory(directory.isAbsolute() ? directory : directory.fromWorkingDirectory()), m_name(name)
{
    (void)s_registered;
    OvSqliteManager::instance().setDirectory(m_directory);
}

OvSqliteDatabase::~OvSqliteDatabase()
{
    Guard guard(m_lock);
    try {
        closeImpl();
    } catch (...) {
    }
    // Leave the manager before the parts go: the checkpoint thread must not
    // find a database that is being destroyed.
    try {
        OvDatabase::close();
    } catch (...) {
    }
}

OvString OvSqliteDatabase::getFilePath() const
{
    OvString file = m_directory.getPath();
    if (file.empty() || file.back() != L'/')
        file += L'/';
    return file + m_name;
}

bool OvSqliteDatabase::isReady() const { return isOpen() && m_db; }

void OvSqliteDatabase::open()
{
    Guard guard(m_lock);
    if (isOpen() || m_db) {
        OV_LOG(s_plog, 8, this << L".open: called when already open, closing");
        closeImpl();
        OvDatabase::close();
    }
    // A folder made for the database, and a new database, are the owner's
    // alone, whatever the umask allows; SQLite gives the journal and log
    // files the database file's mode.
    if (OvFileOp::mkdir(m_directory.getPath(), true) == 0)
        ::chmod(ovToOsString(m_directory.getPath()).c_str(), 0700);
    const int made = ::open(ovToOsString(getFilePath()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made >= 0)
        ::close(made);

    sqlite3* handle = nullptr;
    const int rc = sqlite3_open16(toUtf16(getFilePath()).c_str(), &handle);
    if (rc != SQLITE_OK || !handle) {
        if (handle) {
            OV_LOG(s_plog, 8, this << L".open: " << getFilePath() << L": "
                                   << fromUtf16z(sqlite3_errmsg16(handle)) << L" (" << rc << L")");
            sqlite3_close_v2(handle);
        }
        throwLastSqliteError();
    }

    clearPlaces();
    // The connection is set before the table is made so that a failure there
    // reports SQLite's own message; it is closed again on any failure.
    m_db = handle;
    try {
        StmtHandle textOrder = prepareStmt(kSqlTextOrder);
        if (textOrder)
            stepStmt(textOrder.get());
        StmtHandle create = prepareStmt(kSqlCreateTable);
        if (create)
            stepStmtNoRows(create.get());
        else
            OV_LOG(s_plog, 8, this << L".open: table already exists ");
        StmtHandle hasChid = prepareStmt(kSqlHasChidColumn);
        bool chidColumn = stepStmt(hasChid.get()) && sqlite3_column_int(hasChid.get(), 0) > 0;
        hasChid.reset();
        if (!chidColumn && isServer()) {
            addChidColumn();
            chidColumn = true;
        }
        m_chidColumn = chidColumn;
        openNameIndex();
        m_writeAheadLog = isServer() && useWriteAheadLog();
        if (m_writeAheadLog) {
            startCheckpoints();
            ACE_Guard<ACE_Thread_Mutex> readers(m_readersLock);
            m_snapshotsOffered = true;
        }
    } catch (...) {
        closeConnection();
        throw;
    }

    OvDatabase::open();
    OV_LOG(s_plog, 8, this << L".open: opened. db is " << address(m_db));
}

bool OvSqliteDatabase::useWriteAheadLog()
{
    // The pragma answers with the mode now in force; a file system without
    // shared memory keeps the rollback journal, which is still durable.
    const OvString mode = readPragma(kSqlWriteAheadLog);
    if (mode != L"wal")
        OV_LOG(s_plog, 4, this << L".open: write-ahead log refused, journal mode stays " << mode);
    runOnce(kSqlFullSync);
    return mode == L"wal";
}

OvString OvSqliteDatabase::readPragma(const OvString& sql)
{
    StmtHandle stmt = prepareStmt(sql);
    if (!stmt || !stepStmt(stmt.get()))
        return OvString();
    const void* text = sqlite3_column_text16(stmt.get(), 0);
    return fromUtf16(text, static_cast<size_t>(sqlite3_column_bytes16(stmt.get(), 0)));
}

OvString OvSqliteDatabase::getJournalMode()
{
    Guard guard(m_lock);
    return isReady() ? readPragma(kSqlJournalMode) : OvString();
}

int OvSqliteDatabase::getSyncLevel()
{
    Guard guard(m_lock);
    if (!isReady())
        return -1;
    const OvString level = readPragma(kSqlSyncLevel);
    return level.empty() ? -1 : std::stoi(level);
}

void OvSqliteDatabase::closeImpl()
{
    if (m_activeTxn) {
        OV_LOG(s_plog, 8, this << L".closeImpl: txn was still open, aborting. txn is " << m_activeTxn);
        try {
            abortTxn(m_activeTxn);
        } catch (...) {
            // Closing the connection rolls back whatever is still open.
        }
        m_activeTxn = nullptr;
    }
    for (auto& live : m_liveTxns)
        live.second->notifyDbClosed(this);
    m_liveTxns.clear();
    closeConnection();
}

void OvSqliteDatabase::closeConnection()
{
    stopCheckpoints();
    clearPlaces();
    m_txnKeys.clear();
    dropReaders();
    m_inSavepoint = false;
    for (sqlite3_stmt*& stmt : m_stmts) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void OvSqliteDatabase::close()
{
    Guard guard(m_lock);
    closeImpl();
    OvDatabase::close();
    OV_LOG(s_plog, 8, this << L".close: closed.");
}

OvDatabaseStatus OvSqliteDatabase::drop()
{
    Guard guard(m_lock);
    if (isOpen() || m_db) {
        OV_LOG(s_plog, 8, this << L".drop: database is open");
        return OV_DB_NOT_OPEN;
    }
    // The log, its index and the rollback journal that a crash leaves beside
    // the file belong to the database too. They go first, so that a failure
    // never leaves a log without the file it belongs to.
    const OvString file = getFilePath();
    for (const wchar_t* suffix : {L"-wal", L"-shm", L"-journal", L""}) {
        const OvString path = file + suffix;
        OvFileStat stat;
        if (OvFileStat::stat(stat, path) == 0 && OvFileOp::unlink(path) != 0)
            OV_THROW(OvSqliteException(L"failed drop in unlink", 0));
    }
    OV_LOG(s_plog, 8, this << L".drop: dropped.");
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvSqliteDatabase::truncate()
{
    Guard guard(m_lock);
    if (!isReady()) {
        OV_LOG(s_plog, 8, this << L".truncate: db is not open");
        return OV_DB_NOT_OPEN;
    }
    clearPlaces();
    runOnce(kSqlTruncate);
    if (m_nameIndex)
        runOnce(kSqlTruncateNames);
    clearPlaces();
    OV_LOG(s_plog, 8, this << L".truncate: truncated.");
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvSqliteDatabase::getRecord(const OvPath& path, OvDataBlock& out, OvTxn* txn)
{
    // A read that names a transaction belongs to the writer and must see its
    // writes; any other read of a thread inside a snapshot reads there.
    if (!txn) {
        if (ReadConnection* reader = snapshotReader()) {
            OV_LOG(s_plog, 8, this << L".getRecord: path=" << path << L" (snapshot)");
            enterSnapshot(*reader);
            return readRecord(reader->db, reader->stmts[kRead], path, out);
        }
    }
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".getRecord: path=" << path);
    if (!isReady()) {
        OV_LOG(s_plog, 8, this << L".getRecord: db is not open");
        return OV_DB_NOT_OPEN;
    }
    return readRecord(m_db, m_stmts[kRead], path, out);
}

OvDatabaseStatus OvSqliteDatabase::readRecord(sqlite3* db, sqlite3_stmt*& slot, const OvPath& path, OvDataBlock& out)
{
    sqlite3_stmt* stmt = initStmt(db, slot, kRead);
    StmtUse use(stmt);
    bindTextVar(stmt, 1, path.getPath());
    if (!stepStmt(stmt)) {
        OV_LOG(s_plog, 8, this << L".getRecord: not found");
        return OV_DB_NOT_FOUND;
    }
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    readBlobCol(stmt, bytes, length);
    out.assign(bytes, length);
    return OV_DB_SUCCESS;
}

bool OvSqliteDatabase::txnMatches(OvTxn* txn, const wchar_t* opName)
{
    if (txn == static_cast<OvTxn*>(m_activeTxn))
        return true;
    OV_LOG(s_plog, 8, this << L'.' << opName << L": ptxn was not the active transaction. ptxn is "
                           << address(txn) << L"active txn is " << m_activeTxn);
    return false;
}

OvDatabaseStatus OvSqliteDatabase::saveRecord(const OvPath& path, const OvDataBlock& in, OvTxn* txn)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".saveRecord: path=" << path);
    if (!isReady()) {
        OV_LOG(s_plog, 8, this << L".saveRecord: db is not open");
        return OV_DB_NOT_OPEN;
    }
    if (!txnMatches(txn, L"saveRecord"))
        OV_THROW(OvSqliteException(L"ptxn was not the active transaction", 0));
    invalidatePlaces(path.getPath());
    const bool chidColumn = m_chidColumn;
    sqlite3_stmt* stmt = initStmt(chidColumn ? kWriteChid : kWrite);
    StmtUse use(stmt);
    bindTextVar(stmt, 1, path.getPath());
    bindBlobVar(stmt, in.getData(), in.getSize());
    if (chidColumn) {
        bindTextVar(stmt, 3, folderOf(path.getPath(), path.getSeparator()));
        int64_t chid = 0;
        if (integerChid(in.getData(), in.getSize(), chid) && sqlite3_bind_int64(stmt, 4, chid) != SQLITE_OK)
            throwLastSqliteError();
    }
    stepStmtNoRows(stmt);
    if (m_nameIndex)
        writeNameKeys(path.getPath(), in.getData(), in.getSize());
    noteWritten(path.getPath());
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvSqliteDatabase::remove(const OvPath& path, OvTxn* txn)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".remove: " << path);
    if (!isReady()) {
        OV_LOG(s_plog, 8, this << L".remove: db is not open");
        return OV_DB_NOT_OPEN;
    }
    if (!txnMatches(txn, L"remove"))
        OV_THROW(OvSqliteException(L"ptxn was not the active transaction", 0));
    {
        sqlite3_stmt* exists = initStmt(kExists);
        StmtUse use(exists);
        bindTextVar(exists, 1, path.getPath());
        if (!stepStmt(exists)) {
            OV_LOG(s_plog, 8, this << L".remove: record dosn't exist");
            return OV_DB_NOT_FOUND;
        }
        OV_LOG(s_plog, 8, this << L".remove: record exists");
    }
    invalidatePlaces(path.getPath());
    sqlite3_stmt* del = initStmt(kDelete);
    StmtUse use(del);
    bindTextVar(del, 1, path.getPath());
    stepStmtNoRows(del);
    if (m_nameIndex)
        writeNameKeys(path.getPath(), nullptr, 0);
    noteWritten(path.getPath());
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvSqliteDatabase::executeQuery(OvQuery& query, OvDatabaseListener& listener)
{
    // Matches are handed on once the lock is released: a listener may wait
    // for another thread that uses this database.
    std::vector<std::unique_ptr<OvRecord>> matches;
    const OvDatabaseStatus status = collectMatches(query, matches);
    for (std::unique_ptr<OvRecord>& record : matches)
        listener.handleRecord(query, std::move(record));
    return status;
}

OvDatabaseStatus OvSqliteDatabase::executeQueryInChidOrder(OvQuery& query, OvDatabaseListener& listener,
                                                           size_t needed)
{
    if (!m_chidColumn)
        return executeQuery(query, listener);
    std::vector<std::unique_ptr<OvRecord>> matches;
    if (ReadConnection* reader = snapshotReader()) {
        enterSnapshot(*reader);
        scanInChidOrder(reader->db, reader->stmts, query, needed, matches);
    } else {
        Guard guard(m_lock);
        if (!isReady()) {
            OV_LOG(s_plog, 8, this << L".executeQueryInChidOrder: db is not open");
            return OV_DB_NOT_OPEN;
        }
        scanInChidOrder(m_db, m_stmts, query, needed, matches);
    }
    for (std::unique_ptr<OvRecord>& record : matches)
        listener.handleRecord(query, std::move(record));
    return OV_DB_SUCCESS;
}

void OvSqliteDatabase::scanInChidOrder(sqlite3* db, std::array<sqlite3_stmt*, kCachedStmtCount>& stmts,
                                       OvQuery& query, size_t needed, std::vector<std::unique_ptr<OvRecord>>& matches)
{
    const OvPath& path = query.getPath();
    if (!path.contains(path))
        return;
    const OvString start = path.getPath();
    const OvString end = rangeEnd(path);
    const wchar_t separator = path.getSeparator();
    // The folder of the query path's own children.
    OvString own = start;
    if (!own.empty() && own.back() == separator)
        own.pop_back();
    OvStoredRecursiveMembershipQueryTester tester(*this, true);
    OvRecursiveMembershipQueryTester* const membership = scanMembershipTester(tester);
    // Tested as the full scan tests them; returns whether it matched.
    const auto offer = [&](sqlite3_stmt* stmt) {
        if (!path.contains(OvPath(keyCol(stmt))))
            return false;
        std::unique_ptr<OvRecord> record = recordCol(stmt);
        if (!OvQuery::testRecord(*record, query, nullptr, false, membership))
            return false;
        matches.push_back(std::move(record));
        return true;
    };
    // The record at the query path itself, whose folder is the one above.
    if (own == start) {
        OvDataBlock block;
        if (readRecord(db, stmts[kRead], path, block) == OV_DB_SUCCESS) {
            auto record = std::make_unique<OvRecord>();
            record->readFrom(block, false);
            if (OvQuery::testRecord(*record, query, nullptr, false, membership))
                matches.push_back(std::move(record));
        }
    }
    // Records without an integer change id, and those further down: the
    // listener orders them among the others.
    for (const CachedStmt slot : {kChidless, kDeeper, kUntracked}) {
        sqlite3_stmt* stmt = initStmt(db, stmts[slot], slot);
        StmtUse use(stmt);
        if (slot != kUntracked)
            bindTextVar(stmt, 3, own);
        if (slot != kChidless) {
            bindTextVar(stmt, 1, start);
            bindTextVar(stmt, 2, end);
        }
        while (stepStmt(stmt))
            offer(stmt);
    }
    if (needed == 0)
        return;
    // The children in change-id order from the floor: no record below it
    // passes the query's test. Once `needed` have matched, only more of the
    // last one's change id can still be among the first in the order (the
    // path breaks the tie).
    const int64_t floor = query.getIgnoreChidMin() ? std::numeric_limits<int64_t>::min() : query.getChidMin();
    sqlite3_stmt* stmt = initStmt(db, stmts[kChidFrom], kChidFrom);
    StmtUse use(stmt);
    bindTextVar(stmt, 3, own);
    if (sqlite3_bind_int64(stmt, 4, floor) != SQLITE_OK)
        throwLastSqliteError(db);
    size_t found = 0;
    bool full = false;
    int64_t last = 0;
    while (stepStmt(stmt)) {
        const int64_t chid = sqlite3_column_int64(stmt, 2);
        if (full && chid != last)
            break;
        if (offer(stmt) && ++found >= needed && !full) {
            full = true;
            last = chid;
        }
    }
}

std::unique_ptr<OvRecord> OvSqliteDatabase::recordCol(sqlite3_stmt* stmt)
{
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    readBlobCol(stmt, bytes, length);
    OvDataBlock segment;
    segment.assign(bytes, length);
    auto record = std::make_unique<OvRecord>();
    record->readFrom(segment, false);
    return record;
}

void OvSqliteDatabase::addChidColumn()
{
    // One transaction: a file either gets the columns filled and indexed,
    // or stays as it was.
    runOnce(L"BEGIN IMMEDIATE TRANSACTION;");
    try {
        runOnce(kSqlAddDirColumn);
        runOnce(kSqlAddChidColumn);
        struct Row {
            OvString path;
            bool hasChid;
            int64_t chid;
        };
        std::vector<Row> rows;
        {
            StmtHandle all = prepareStmt(kSqlAllRows);
            while (stepStmt(all.get())) {
                const uint8_t* bytes = nullptr;
                uint32_t length = 0;
                readBlobCol(all.get(), bytes, length);
                Row row{keyCol(all.get()), false, 0};
                row.hasChid = integerChid(bytes, length, row.chid);
                rows.push_back(std::move(row));
            }
        }
        StmtHandle set = prepareStmt(kSqlSetChid);
        for (const Row& row : rows) {
            bindTextVar(set.get(), 1, row.path);
            const OvPath key(row.path);
            bindTextVar(set.get(), 3, folderOf(row.path, key.getSeparator()));
            if (row.hasChid && sqlite3_bind_int64(set.get(), 4, row.chid) != SQLITE_OK)
                throwLastSqliteError();
            stepStmtNoRows(set.get());
            sqlite3_reset(set.get());
            sqlite3_clear_bindings(set.get());
        }
        set.reset();
        runOnce(kSqlCreateChidIndex);
        runOnce(kSqlCreateChidGuard);
        runOnce(L"COMMIT TRANSACTION;");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
    OV_LOG(s_plog, 6, this << L".open: change-id order added to " << getFilePath());
}

OvDatabaseStatus OvSqliteDatabase::collectMatches(OvQuery& query, std::vector<std::unique_ptr<OvRecord>>& matches)
{
    if (ReadConnection* reader = snapshotReader()) {
        enterSnapshot(*reader);
        scanMatches(reader->db, reader->stmts, query, true, reader->since, matches);
        return OV_DB_SUCCESS;
    }
    Guard guard(m_lock);
    if (!isReady()) {
        OV_LOG(s_plog, 8, this << L".executeQuery: db is not open");
        return OV_DB_NOT_OPEN;
    }
    // Inside a transaction a scan sees rows that no other connection sees
    // yet: it neither reads on from a place nor leaves one. Outside one it
    // sees every commit, and no write can come while the lock is held.
    scanMatches(m_db, m_stmts, query, m_activeTxn == nullptr, placesVersion(), matches);
    return OV_DB_SUCCESS;
}

void OvSqliteDatabase::scanMatches(sqlite3* db, std::array<sqlite3_stmt*, kCachedStmtCount>& stmts, OvQuery& query,
                                   bool resume, uint64_t since, std::vector<std::unique_ptr<OvRecord>>& matches)
{
    const OvPath& path = query.getPath();
    std::vector<int32_t> counts;
    query.initCounts(counts);
    // Only an absolute path has anything below it.
    if (!path.contains(path))
        return;

    std::vector<std::pair<OvString, OvString>> names;
    if (m_nameIndex && ovSqliteNameLookups(query, names)) {
        scanByName(db, stmts, query, names, matches);
        return;
    }

    // The next page of a paged query reads on after the last one.
    int32_t first = 0;
    const std::string signature = OvSqliteScanResume::signatureOf(query, first);
    const OvString start = path.getPath();
    const OvString end = rangeEnd(path);
    OvSqliteScanResume::Place place;
    const bool resumed = resume && !signature.empty() && findPlace(signature, first, since, place);
    const CachedStmt slot = resumed ? kRangeAfter : kRange;
    sqlite3_stmt* stmt = initStmt(db, stmts[slot], slot);
    StmtUse use(stmt);
    bindTextVar(stmt, 1, resumed ? place.lastKey : start);
    bindTextVar(stmt, 2, end);
    if (resumed)
        counts[0] = place.count;
    OvStoredRecursiveMembershipQueryTester tester(*this, true);
    OvRecursiveMembershipQueryTester* const membership = scanMembershipTester(tester);
    OvString lastKey;
    for (bool row = stepStmt(stmt); row && !query.allSpecsFull(counts); row = stepStmt(stmt)) {
        lastKey = keyCol(stmt);
        const OvPath key(lastKey);
        if (!path.contains(key))
            continue;
        std::unique_ptr<OvRecord> record = recordCol(stmt);
        if (OvQuery::testRecord(*record, query, &counts, false, membership))
            matches.push_back(std::move(record));
    }
    if (resume && !signature.empty() && !lastKey.empty() && query.allSpecsFull(counts))
        rememberPlace(signature, start, end, counts[0], lastKey, since);
}

void OvSqliteDatabase::scanByName(sqlite3* db, std::array<sqlite3_stmt*, kCachedStmtCount>& stmts, OvQuery& query,
                                  const std::vector<std::pair<OvString, OvString>>& names,
                                  std::vector<std::unique_ptr<OvRecord>>& matches)
{
    const OvPath& path = query.getPath();
    // In key order, each once, as the range scan hands them on.
    std::set<OvString> keys;
    {
        sqlite3_stmt* find = initStmt(db, stmts[kNamesFind], kNamesFind);
        for (const auto& name : names) {
            StmtUse use(find);
            bindTextVar(find, 1, name.first);
            bindTextVar(find, 2, name.second);
            while (stepStmt(find))
                keys.insert(fromUtf16(sqlite3_column_text16(find, 0),
                                      static_cast<size_t>(sqlite3_column_bytes16(find, 0))));
        }
    }
    std::vector<int32_t> counts;
    query.initCounts(counts);
    OvStoredRecursiveMembershipQueryTester tester(*this, true);
    OvRecursiveMembershipQueryTester* const membership = scanMembershipTester(tester);
    for (const OvString& key : keys) {
        if (query.allSpecsFull(counts))
            break;
        const OvPath keyPath(key);
        OvDataBlock block;
        if (!path.contains(keyPath) || readRecord(db, stmts[kRead], keyPath, block) != OV_DB_SUCCESS)
            continue;
        auto record = std::make_unique<OvRecord>();
        record->readFrom(block, false);
        if (OvQuery::testRecord(*record, query, &counts, false, membership))
            matches.push_back(std::move(record));
    }
}

void OvSqliteDatabase::writeNameKeys(const OvString& key, const uint8_t* bytes, uint32_t length)
{
    sqlite3_stmt* clear = initStmt(kNamesClear);
    {
        StmtUse use(clear);
        bindTextVar(clear, 1, key);
        stepStmtNoRows(clear);
    }
    OvString name;
    std::vector<OvString> parents;
    if (!bytes || !ovSqliteNameKeys(bytes, length, name, parents))
        return;
    sqlite3_stmt* add = initStmt(kNamesAdd);
    for (const OvString& parent : parents) {
        StmtUse use(add);
        bindTextVar(add, 1, key);
        bindTextVar(add, 2, parent);
        bindTextVar(add, 3, name);
        stepStmtNoRows(add);
    }
}

void OvSqliteDatabase::openNameIndex()
{
    StmtHandle has = prepareStmt(kSqlHasNames);
    const bool present = stepStmt(has.get()) && sqlite3_column_int(has.get(), 0) > 0;
    has.reset();
    // A service database never asks by name; a table a client left in it
    // would go stale, so it goes, and a later client open fills it again.
    if (isServer()) {
        if (present)
            runOnce(kSqlDropNames);
        m_nameIndex = false;
        return;
    }
    m_nameIndex = true;
    if (present)
        return;
    // One transaction: a file either gets the whole look-up or none.
    runOnce(L"BEGIN IMMEDIATE TRANSACTION;");
    try {
        runOnce(kSqlCreateNames);
        std::vector<std::pair<OvString, std::vector<uint8_t>>> rows;
        {
            StmtHandle all = prepareStmt(kSqlAllRows);
            while (stepStmt(all.get())) {
                const uint8_t* bytes = nullptr;
                uint32_t length = 0;
                readBlobCol(all.get(), bytes, length);
                rows.emplace_back(keyCol(all.get()), std::vector<uint8_t>(bytes, bytes + length));
            }
        }
        for (const auto& row : rows)
            writeNameKeys(row.first, row.second.data(), static_cast<uint32_t>(row.second.size()));
        runOnce(kSqlCreateNamesIndex);
        runOnce(L"COMMIT TRANSACTION;");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
        m_nameIndex = false;
        throw;
    }
    OV_LOG(s_plog, 6, this << L".open: name look-up added to " << getFilePath());
}

OvRecursiveMembershipQueryTester* OvSqliteDatabase::scanMembershipTester(OvStoredRecursiveMembershipQueryTester& tester)
{
    return isServer() ? nullptr : &tester;
}

std::unique_ptr<OvRecursiveMembershipQueryTester> OvSqliteDatabase::createMembershipTester()
{
    return std::make_unique<OvStoredRecursiveMembershipQueryTester>(*this, false);
}

// --- scan places ----------------------------------------------------------

bool OvSqliteDatabase::findPlace(const std::string& signature, int32_t first, uint64_t since,
                                 OvSqliteScanResume::Place& out)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_placesLock);
    return m_placesVersion == since && m_scanResume.find(signature, first, out);
}

void OvSqliteDatabase::rememberPlace(const std::string& signature, const OvString& start, const OvString& end,
                                     int32_t count, const OvString& lastKey, uint64_t since)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_placesLock);
    if (m_placesVersion == since)
        m_scanResume.remember(signature, start, end, count, lastKey);
}

void OvSqliteDatabase::invalidatePlaces(const OvString& key)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_placesLock);
    ++m_placesVersion;
    m_scanResume.invalidate(key);
}

void OvSqliteDatabase::clearPlaces()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_placesLock);
    ++m_placesVersion;
    m_scanResume.clear();
}

uint64_t OvSqliteDatabase::placesVersion()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_placesLock);
    return m_placesVersion;
}

void OvSqliteDatabase::noteWritten(const OvString& key)
{
    if (m_activeTxn)
        m_txnKeys.push_back(key);
    else
        invalidatePlaces(key);
}

// --- snapshot reads -------------------------------------------------------

bool OvSqliteDatabase::beginReadSnapshot()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_ptr<ReadConnection> reader;
    uint64_t generation = 0;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_readersLock);
        if (!m_snapshotsOffered)
            return false;
        auto it = m_snapshotReaders.find(self);
        if (it != m_snapshotReaders.end()) {
            ++it->second->depth;
            return true;
        }
        generation = m_readersGeneration;
        if (!m_idleReaders.empty()) {
            reader = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
    }
    // Opened without the lock: a first open reads the file's header.
    if (!reader)
        reader = openReader();
    if (!reader)
        return false;
    reader->generation = generation;
    reader->depth = 1;
    ACE_Guard<ACE_Thread_Mutex> guard(m_readersLock);
    m_snapshotReaders[self] = std::move(reader);
    return true;
}

void OvSqliteDatabase::endReadSnapshot()
{
    std::unique_ptr<ReadConnection> reader;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_readersLock);
        auto it = m_snapshotReaders.find(std::this_thread::get_id());
        if (it == m_snapshotReaders.end() || --it->second->depth > 0)
            return;
        reader = std::move(it->second);
        m_snapshotReaders.erase(it);
    }
    if (reader->inSnapshot) {
        reader->inSnapshot = false;
        // A read transaction that cannot end cleanly takes its connection
        // with it.
        if (sqlite3_exec(reader->db, kSqlReaderEnd, nullptr, nullptr, nullptr) != SQLITE_OK) {
            OV_LOG(s_plog, 5, this << L".endReadSnapshot: " << fromUtf16z(sqlite3_errmsg16(reader->db)));
            sqlite3_exec(reader->db, kSqlReaderRollback, nullptr, nullptr, nullptr);
            return;
        }
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_readersLock);
    if (m_snapshotsOffered && reader->generation == m_readersGeneration && m_idleReaders.size() < kMaxIdleReaders)
        m_idleReaders.push_back(std::move(reader));
    // Otherwise it belongs to an earlier open or is one too many: closed as
    // it goes.
}

OvSqliteDatabase::ReadConnection* OvSqliteDatabase::snapshotReader()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_readersLock);
    auto it = m_snapshotReaders.find(std::this_thread::get_id());
    if (it == m_snapshotReaders.end() || !m_snapshotsOffered || it->second->generation != m_readersGeneration)
        return nullptr;
    return it->second.get();
}

void OvSqliteDatabase::enterSnapshot(ReadConnection& reader)
{
    if (reader.inSnapshot)
        return;
    // The version is taken before the view begins: a write committed in
    // between raises it, and the scan then leaves the places alone.
    reader.since = placesVersion();
    if (sqlite3_exec(reader.db, kSqlReaderBegin, nullptr, nullptr, nullptr) != SQLITE_OK)
        throwLastSqliteError(reader.db);
    reader.inSnapshot = true;
}

std::unique_ptr<OvSqliteDatabase::ReadConnection> OvSqliteDatabase::openReader()
{
    auto reader = std::make_unique<ReadConnection>();
    if (sqlite3_open16(toUtf16(getFilePath()).c_str(), &reader->db) != SQLITE_OK || !reader->db ||
        sqlite3_exec(reader->db, kSqlReaderQueryOnly, nullptr, nullptr, nullptr) != SQLITE_OK) {
        OV_LOG(s_plog, 5, this << L".openReader: " << getFilePath() << L": "
                               << (reader->db ? fromUtf16z(sqlite3_errmsg16(reader->db)) : OvString(L"no memory")));
        return nullptr;
    }
    sqlite3_busy_timeout(reader->db, kReaderBusyMillis);
    return reader;
}

void OvSqliteDatabase::startCheckpoints()
{
    sqlite3* handle = nullptr;
    // A connection finds the file in log mode, and opens the log that its
    // checkpoints copy from, only with its first read.
    if (sqlite3_open16(toUtf16(getFilePath()).c_str(), &handle) != SQLITE_OK || !handle ||
        sqlite3_exec(handle, kSqlCheckpointerFirstRead, nullptr, nullptr, nullptr) != SQLITE_OK) {
        OV_LOG(s_plog, 4, this << L".open: no checkpoint connection, commits checkpoint the log: "
                               << (handle ? fromUtf16z(sqlite3_errmsg16(handle)) : OvString(L"no memory")));
        sqlite3_close_v2(handle);
        return;
    }
    try {
        // A passive checkpoint copies what no reader still needs and never
        // waits for the writer, nor the writer for it.
        m_checkpointer = std::make_unique<OvCheckpointThread>(ACE_Time_Value(0, kCheckpointMicros), [handle] {
            sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        });
    } catch (const OvException& e) {
        OV_LOG(s_plog, 4, this << L".open: no checkpoint thread, commits checkpoint the log: " << e);
        sqlite3_close_v2(handle);
        return;
    }
    m_checkpointDb = handle;
    readPragma(kSqlCommitCheckpointLimit);
}

void OvSqliteDatabase::stopCheckpoints()
{
    // The thread ends before its connection closes.
    m_checkpointer.reset();
    if (m_checkpointDb) {
        sqlite3_close_v2(m_checkpointDb);
        m_checkpointDb = nullptr;
    }
}

void OvSqliteDatabase::dropReaders()
{
    std::vector<std::unique_ptr<ReadConnection>> idle;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_readersLock);
        m_snapshotsOffered = false;
        ++m_readersGeneration;
        idle.swap(m_idleReaders);
    }
    // Those in use close as their snapshots end.
}

std::unique_ptr<OvTxn> OvSqliteDatabase::createTxn()
{
    Guard guard(m_lock);
    auto txn = std::make_unique<OvSqliteTxn>(++m_txnCounter, this);
    notifyTxnCreated(txn.get());
    return txn;
}

void OvSqliteDatabase::notifyTxnCreated(OvSqliteTxn* txn)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".notifyTxnCreated: txn is " << txn);
    m_liveTxns[txn->getId()] = txn;
}

void OvSqliteDatabase::notifyTxnDestroyed(OvSqliteTxn* txn)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".notifyTxnDestroyed: txn is " << txn);
    // The transaction is going away: whatever the rollback does, neither the
    // active pointer nor the live map may keep it.
    struct Forget {
        OvSqliteDatabase& db;
        OvSqliteTxn* txn;
        ~Forget()
        {
            if (db.m_activeTxn == txn)
                db.m_activeTxn = nullptr;
            auto it = db.m_liveTxns.find(txn->getId());
            if (it == db.m_liveTxns.end() || it->second != txn) {
                OV_LOG(s_plog, 8, &db << L".notifyTxnDestroyed: couldn't find txn ");
                return;
            }
            db.m_liveTxns.erase(it);
        }
    } forget{*this, txn};
    if (m_activeTxn == txn) {
        OV_LOG(s_plog, 8, this << L".notifyTxnDestroyed: aborting action txn " << txn);
        abortTxn(txn);
    }
}

OvDatabaseStatus OvSqliteDatabase::startTxn(OvSqliteTxn* txn)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".startTxn: txn is " << txn);
    if (!isReady()) {
        OV_LOG(s_plog, 8, this << L".startTxn: db is not open");
        return OV_DB_UNSUPPORTED;
    }
    if (m_activeTxn && m_activeTxn == txn) {
        OV_LOG(s_plog, 8, this << L".startTxn: txn is already open");
        return OV_DB_UNSUPPORTED;
    }
    if (m_activeTxn) {
        OV_LOG(s_plog, 8, this << L".startTxn: recursive txns are not supported");
        return OV_DB_UNSUPPORTED;
    }
    // Read under the lock: a transaction detached by a close in between no
    // longer names this database.
    if (!txn || txn->getDatabase() != this) {
        OV_LOG(s_plog, 8, this << L".startTxn: txn does not belong to this database");
        return OV_DB_UNSUPPORTED;
    }
    // Only with the log ahead: a rollback journal synced less could be left
    // torn by a power loss, while a log's unsynced tail is only cut off.
    if (!txn->flushesOnCommit() && m_writeAheadLog) {
        runOnce(kSqlNormalSync);
        m_lazyCommit = true;
    }
    try {
        runCached(kBegin);
    } catch (...) {
        restoreFlush();
        throw;
    }
    m_activeTxn = txn;
    return OV_DB_SUCCESS;
}

void OvSqliteDatabase::restoreFlush()
{
    // Once no transaction is open (the level cannot change inside one);
    // otherwise at the end of the one still open.
    if (!m_lazyCommit || !sqlite3_get_autocommit(m_db))
        return;
    m_lazyCommit = false;
    runOnce(kSqlFullSync);
}

OvDatabaseStatus OvSqliteDatabase::commitTxn(OvSqliteTxn* txn)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".commitTxn: txn is " << txn);
    if (!isReady()) {
        OV_LOG(s_plog, 8, L".commitTxn db is not open");
        return OV_DB_UNSUPPORTED;
    }
    if (!txn || m_activeTxn != txn) {
        OV_LOG(s_plog, 8, L".commitTxn the specified txn is not open on this database");
        return OV_DB_UNSUPPORTED;
    }
    endActiveTxn(kCommit);
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvSqliteDatabase::abortTxn(OvSqliteTxn* txn)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".abortTxn: txn is " << txn);
    if (!isReady()) {
        OV_LOG(s_plog, 8, this << L".abortTxn db: is not open");
        return OV_DB_UNSUPPORTED;
    }
    if (!txn || m_activeTxn != txn) {
        OV_LOG(s_plog, 8, this << L".abortTxn: the specified txn is not open on this database");
        return OV_DB_UNSUPPORTED;
    }
    // The rows go back to what they were before the transaction, which
    // places remembered since may not have seen.
    clearPlaces();
    endActiveTxn(kRollback);
    return OV_DB_SUCCESS;
}

bool OvSqliteDatabase::savepointUsable(OvTxn* txn, bool open, const wchar_t* opName)
{
    if (isReady() && txn && txn == static_cast<OvTxn*>(m_activeTxn) && m_inSavepoint == open)
        return true;
    OV_LOG(s_plog, 8, this << L'.' << opName << L": no active transaction or savepoint out of turn. txn is "
                           << address(txn) << L" active txn is " << m_activeTxn);
    return false;
}

OvDatabaseStatus OvSqliteDatabase::beginSavepoint(OvTxn* txn)
{
    Guard guard(m_lock);
    if (!savepointUsable(txn, false, L"beginSavepoint"))
        return OV_DB_UNSUPPORTED;
    runCached(kSavepoint);
    m_inSavepoint = true;
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvSqliteDatabase::releaseSavepoint(OvTxn* txn)
{
    Guard guard(m_lock);
    if (!savepointUsable(txn, true, L"releaseSavepoint"))
        return OV_DB_UNSUPPORTED;
    m_inSavepoint = false;
    runCached(kRelease);
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvSqliteDatabase::rollbackSavepoint(OvTxn* txn)
{
    Guard guard(m_lock);
    if (!savepointUsable(txn, true, L"rollbackSavepoint"))
        return OV_DB_UNSUPPORTED;
    // As for a rollback of the whole transaction: rows go back to what
    // places remembered since may not have seen.
    clearPlaces();
    m_inSavepoint = false;
    // Rolling back to a savepoint keeps it; releasing it then leaves the
    // transaction as it was before it began.
    runCached(kRollbackTo);
    runCached(kRelease);
    return OV_DB_SUCCESS;
}

void OvSqliteDatabase::endActiveTxn(CachedStmt end)
{
    m_inSavepoint = false;
    // Once the transaction has ended its writes are visible to every
    // connection (or gone): places a scan remembered while it ran are
    // dropped again.
    struct Ended {
        OvSqliteDatabase& db;
        void operator()() const
        {
            for (const OvString& key : db.m_txnKeys)
                db.invalidatePlaces(key);
            db.m_txnKeys.clear();
            db.m_activeTxn = nullptr;
        }
    } ended{*this};
    try {
        sqlite3_stmt* stmt = initStmt(end);
        StmtUse use(stmt);
        stepStmt(stmt);
    } catch (...) {
        // When SQLite has already ended the transaction (it rolls back by
        // itself on some errors) nothing is left to commit or abort.
        if (sqlite3_get_autocommit(m_db)) {
            ended();
            try {
                restoreFlush();
            } catch (...) {
                // The commit's own failure is the one reported.
            }
        }
        throw;
    }
    ended();
    restoreFlush();
}

sqlite3_stmt* OvSqliteDatabase::initStmt(CachedStmt slot) { return initStmt(m_db, m_stmts[slot], slot); }

sqlite3_stmt* OvSqliteDatabase::initStmt(sqlite3* db, sqlite3_stmt*& stmt, CachedStmt slot)
{
    if (stmt && sqlite3_expired(stmt)) {
        OV_LOG(s_plog, 8, this << L".initStmt: stmt expired. stmt=" << address(stmt));
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    if (!stmt)
        stmt = prepareStmt(db, kCachedSql[slot]).release();
    OV_LOG(s_plog, 8, this << L".initStmt: stmt=" << address(stmt) << L" sql=" << kCachedSql[slot]);
    return stmt;
}

OvSqliteDatabase::StmtHandle OvSqliteDatabase::prepareStmt(const OvString& sql) { return prepareStmt(m_db, sql); }

OvSqliteDatabase::StmtHandle OvSqliteDatabase::prepareStmt(sqlite3* db, const OvString& sql)
{
    const std::u16string text = toUtf16(sql);
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare16_v2(db, text.data(), static_cast<int>(text.size() * sizeof(char16_t)), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        OV_LOG(s_plog, 8, this << L".prepareStmt: tszSql=" << sql);
        throwLastSqliteError(db);
    }
    OV_LOG(s_plog, 8, this << L".prepareStmt: db=" << address(db) << L" stmt=" << address(stmt) << L" sql=" << sql);
    return StmtHandle(stmt);
}

void OvSqliteDatabase::bindTextVar(sqlite3_stmt* stmt, int index, const OvString& text)
{
    OV_LOG(s_plog, 8, this << L".bindTextVar: " << L"stmt=" << address(stmt) << L", arg" << index << L"=\"" << text
                           << L"\"");
    const std::u16string units = toUtf16(text);
    const int rc = sqlite3_bind_text64(stmt, index, reinterpret_cast<const char*>(units.data()),
                                       units.size() * sizeof(char16_t), SQLITE_TRANSIENT, SQLITE_UTF16);
    if (rc != SQLITE_OK)
        throwLastSqliteError(sqlite3_db_handle(stmt));
}

void OvSqliteDatabase::bindBlobVar(sqlite3_stmt* stmt, const uint8_t* bytes, uint32_t length)
{
    OV_LOG(s_plog, 8, this << L".bindBlobVar: " << L"stmt=" << address(stmt) << L", arg" << L"2" << L"= blob("
                           << address(bytes) << L", " << length << L")");
    // A null pointer would bind SQL NULL, which the table refuses; an empty
    // record is stored as an empty BLOB.
    static const uint8_t kNoBytes = 0;
    const int rc = sqlite3_bind_blob64(stmt, 2, bytes ? bytes : &kNoBytes, length, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throwLastSqliteError();
}

bool OvSqliteDatabase::stepStmt(sqlite3_stmt* stmt)
{
    OV_LOG(s_plog, 8, this << L".stepStmt: stepping stmt " << address(stmt));
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwLastSqliteError(sqlite3_db_handle(stmt));
}

int OvSqliteDatabase::stepStmtNoRows(sqlite3_stmt* stmt)
{
    StmtUse use(stmt);
    if (stepStmt(stmt)) {
        OV_LOG(s_plog, 8, this << L".stepStmtNoRows: SQLITE_ROW was unexpectedly returned.");
        throwLastSqliteError();
    }
    return sqlite3_changes(m_db);
}

void OvSqliteDatabase::runCached(CachedStmt slot) { stepStmtNoRows(initStmt(slot)); }

void OvSqliteDatabase::runOnce(const OvString& sql)
{
    StmtHandle stmt = prepareStmt(sql);
    if (stmt)
        stepStmtNoRows(stmt.get());
}

void OvSqliteDatabase::readBlobCol(sqlite3_stmt* stmt, const uint8_t*& bytes, uint32_t& length)
{
    OV_LOG(s_plog, 8, this << L".readBlobCol:" << L"stmt=" << address(stmt) << L", nCol=" << L"0");
    const int type = sqlite3_column_type(stmt, 0);
    if (type != SQLITE_BLOB) {
        OV_LOG(s_plog, 8, this << L".readBlobCol: data column was an unexpected data type. colType=" << type);
        OV_THROW(OvSqliteException(L"data column was an unexpected data type", 0));
    }
    bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
    length = static_cast<uint32_t>(sqlite3_column_bytes(stmt, 0));
}

void OvSqliteDatabase::throwLastSqliteError() { throwLastSqliteError(m_db); }

void OvSqliteDatabase::throwLastSqliteError(sqlite3* db)
{
    // SQLite rolls a transaction back by itself on some errors.
    clearPlaces();
    if (!db) {
        OV_LOG(s_plog, 8, this << L".lastSqliteErrorToEx: db is closed");
        OV_THROW(OvSqliteException(L"a sqlite database error occurred.", 0));
    }
    OV_THROW(OvSqliteException(fromUtf16z(sqlite3_errmsg16(db)), sqlite3_errcode(db)));
}
