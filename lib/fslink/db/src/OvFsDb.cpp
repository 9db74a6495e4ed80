/*
 * Keeps one record per known file or folder in a local database and looks up, saves, restamps,
 * moves and removes those records. A look-up reads an index or runs a query, gathers raw records
 * in an aggregator and settles on one entry. A write takes the writer guard, starts a transaction,
 * works inside it and then commits or gives up. Subtree operations repeat a small query and hand
 * each descendant to a functor until a query comes back empty or a step fails. Initialization has
 * to come first, because record operations answer with a not-open status until a database is in
 * place.
 */
#include "OvFsDb.h"

#include <sstream>
#include <vector>

#include <ace/Guard_T.h>

#include "OvBdbDatabase.h"
#include "OvCompOp.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFileNameHandler.h"
#include "OvFsDbAggregator.h"
#include "OvFsDbSchemaInfo.h"
#include "OvFsExclusionTestOp.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsMask.h"
#include "OvFsSyncEngineDbSchema.h"
#include "OvLog.h"
#include "OvObjectType.h"
#include "OvPathUtil.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvTxn.h"
#include "OvValue.h"

OvLogger* OvFsDb::s_plog = ovGetLogger(L"fslink.db");

namespace {

using FsDbReadGuard = ACE_Read_Guard<ACE_RW_Thread_Mutex>;
using FsDbWriteGuard = ACE_Write_Guard<ACE_RW_Thread_Mutex>;

// A writer of records: alone among the writers, beside the readers.
class FsDbWriterGuard {
public:
    FsDbWriterGuard(ACE_Thread_Mutex& writers, ACE_RW_Thread_Mutex& handle) : m_writers(writers), m_handle(handle) {}

private:
    // Declaration order is lock order: C++ constructs members in the order they are declared, so
    // the writer mutex is taken before the readers-writer lock and released after it. Swapping
    // these two members would silently reverse the documented order, whatever the initializer list
    // says.
    ACE_Guard<ACE_Thread_Mutex> m_writers;
    // Held shared even by writers, since they change records and not the database pointer.
    // Look-ups can therefore run beside a writer, while replacing the database waits for both.
    FsDbReadGuard m_handle;
};

// An entry's log form inside a composed message.
struct FsInfoForm {
    // A reference, so the wrapper must not outlive the entry; it is built inside a single log
    // statement and dies with it.
    const OvFsInfo& info;
};

std::wostream& operator<<(std::wostream& os, const FsInfoForm& form)
{
    form.info.print(os);
    return os;
}

const OvObjectType& fsInfoType()
{
    // Built on first use and shared from then on; C++ makes the initialization of a local static
    // happen once even when several threads arrive together.
    static const OvObjectType type(L"OvFsInfo");
    return type;
}

// Works on a copy, so the caller's path keeps its case for log lines. Comparing a caller's path
// with a stored one needs this step first, because entries carry folded paths.
OvString foldedFsPath(const OvString& path)
{
    OvString folded = path;
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// Does not fold. A caller passes a path that is folded already, or the key will miss the record;
// foldedKey is the variant for paths in their original case.
OvPath fsKey(const OvString& path) { return OvPath(path, L'/'); }


// A new started transaction of db in txn; the failure to start is logged.
OvDatabaseStatus startFsDbTxn(OvDatabase& db, std::unique_ptr<OvTxn>& txn)
{
    // Assigning here destroys the transaction the pointer held before, so a caller that reuses the
    // pointer, as runBatch does, has to commit the old one first. After a failed start the pointer
    // is still set, and the status alone tells whether the transaction may be used.
    txn = db.createTxn();
    const OvDatabaseStatus status = txn->start();
    if (status != OV_DB_SUCCESS)
        OV_LOG(OvFsDb::s_plog, 5, L"failed starting transaction with status " << status);
    return status;
}

// The "fs_path" of each delivered record, in delivery order.
class FsPathCollector : public OvDatabaseListener {
public:
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        OvValue value;
        // The raw value is read before the path form so that a malformed path can still be shown
        // in the log. Either failure skips just this record and lets the query go on.
        if (record->getValueField("fs_path", value) != OvRecord::kFieldRead) {
            OV_LOG(OvFsDb::s_plog, 5, L"record without path: " << *record);
            return;
        }
        OvPath path;
        if (record->getPathField("fs_path", path) != OvRecord::kFieldRead) {
            OV_LOG(OvFsDb::s_plog, 5, L"invalid path value: " << value);
            return;
        }
        paths.push_back(path.getPath());
    }

    std::vector<OvString> paths;
};

class FsDbDeleteFunctor : public OvFsDb::Functor {
public:
    explicit FsDbDeleteFunctor(OvDatabase& db) : m_db(db) {}

    // A failed removal is reported back but does not end the batch: runBatch merely leaves the row
    // out of its count of changed ones, and the row stays in reach of the next query.
    OvDatabaseStatus apply(OvFsInfo& info, OvTxn& txn) override
    {
        const OvDatabaseStatus status = m_db.remove(fsKey(info.getFsPath()), &txn);
        if (status == OV_DB_SUCCESS)
            OV_LOG(OvFsDb::s_plog, 8, L"removed descendant \"" << info.getFsPath() << L"\"");
        else
            OV_LOG(OvFsDb::s_plog, 5, L"failed removing descendant \"" << info.getFsPath() << L"\" with status "
                                                                         << status);
        return status;
    }

private:
    OvDatabase& m_db;
};

// Saves the descendant under its new key first and removes the old key
// second, undoing the save when the removal fails: a failure at either step
// leaves the record under exactly its old key, never under none.
class FsDbRenameFunctor : public OvFsDb::Functor {
public:
    FsDbRenameFunctor(OvDatabase& db, const OvString& source, const OvString& target)
        : m_db(db), m_source(source), m_target(target)
    {
    }

    // The new path is the part below the source joined to the target. With source "C:/A" and
    // target "C:/B", the record at "C:/A/X/Y" has the relative part "X/Y" and moves to "C:/B/X/Y".
    // Both roots arrive folded from renameDescendants, which matches them to the folded path of
    // the entry.
    OvDatabaseStatus apply(OvFsInfo& info, OvTxn& txn) override
    {
        const OvString oldPath = info.getFsPath();
        OvString relative;
        getRelativePath(m_source, oldPath, relative);
        OvString newPath;
        joinPath(m_target, relative, newPath, L'/');
        OvFileNameHandler::toUpperCase(newPath);
        // Must precede the save below: the record stores its own path beside being keyed by it,
        // and the two have to agree, since later look-ups build keys from the stored path.
        info.setFsPath(newPath);
        OvRecord record;
        info.save(record);
        OvDatabaseStatus status = m_db.saveRecord(fsKey(newPath), record, &txn);
        if (status != OV_DB_SUCCESS) {
            OV_LOG(OvFsDb::s_plog, 5, L"failed renaming descendant to \"" << newPath << L"\" with status " << status);
            return status;
        }
        status = m_db.remove(fsKey(oldPath), &txn);
        if (status != OV_DB_SUCCESS) {
            OV_LOG(OvFsDb::s_plog, 5, L"failed removing descendant \"" << oldPath << L"\" for rename with status "
                                                                        << status);
            // The batch commits even when one of its rows failed, so the new copy has to be taken
            // out by hand; without this the commit would keep the entry under two keys. The caller
            // still gets the status of the failed removal, not that of the undo.
            const OvDatabaseStatus undo = m_db.remove(fsKey(newPath), &txn);
            if (undo != OV_DB_SUCCESS)
                OV_LOG(OvFsDb::s_plog, 5, L"failed taking back \"" << newPath << L"\" with status " << undo);
            return status;
        }
        OV_LOG(OvFsDb::s_plog, 8, L"removed descendant \"" << oldPath << L"\"");
        OV_LOG(OvFsDb::s_plog, 8, L"renamed descendant to \"" << newPath << L"\"");
        return OV_DB_SUCCESS;
    }

private:
    OvDatabase& m_db;
    OvString m_source;
    OvString m_target;
};

} // namespace

// fsKey(foldedFsPath(path)), folded in the key's own storage: a look-up
// builds one text, not three.
OvPath OvFsDb::foldedKey(const OvString& path)
{
    OvPath key;
    // The callback fills the key's own text, and folding happens inside it, before the key is used
    // for anything. A look-up for "C:/Docs/a.txt" thus asks for "C:/DOCS/A.TXT".
    key.rewrite(L'/', [&path](OvString& text) {
        text = path;
        OvFileNameHandler::toUpperCase(text);
    });
    return key;
}

OvFsDb::OvFsDb(const OvPath& directory, OvFsMask* mask) : m_directory(directory), m_mask(mask) {}

// Defined here because the header only forward-declares OvDatabase, and destroying the owned
// database needs the complete type.
OvFsDb::~OvFsDb() = default;

bool OvFsDb::initialize()
{
    // Held alone for the whole of initDb, including a migration that copies the database, so other
    // calls wait until the outcome is known.
    FsDbWriteGuard guard(m_lock);
    try {
        OvFsSyncEngineDbSchema schema;
        // The new database goes into a local first; if initDb throws, m_db keeps what it had and
        // the caller gets false.
        std::unique_ptr<OvDatabase> db = schema.initDb(m_directory);
        m_db = std::move(db);
        return true;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception caught initializing database: " << e.getMessage());
        return false;
    }
}

bool OvFsDb::isOpen() const
{
    FsDbReadGuard guard(m_lock);
    return isOpenUnlocked();
}

// Takes no lock itself so that methods already holding m_lock can call it without locking twice.
// The null test comes first because there is no database before a successful initialize.
bool OvFsDb::isOpenUnlocked() const { return m_db && m_db->isOpen(); }

// The database stays in place once open (initialize runs before any other
// call), so a subtree operation may hold it across its batches.
OvDatabase* OvFsDb::openDatabase() const
{
    FsDbReadGuard guard(m_lock);
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"db is not open");
        return nullptr;
    }
    return m_db.get();
}

void OvFsDb::setReconcileChidSource(ReconcileChidSource source)
{
    // Exclusive, because writers call the source while they hold the lock shared; replacing a
    // std::function during a call to it would be a data race.
    FsDbWriteGuard guard(m_lock);
    m_chidSource = std::move(source);
}

void OvFsDb::wrapDatabase(const std::function<std::unique_ptr<OvDatabase>(std::unique_ptr<OvDatabase>)>& wrap)
{
    FsDbWriteGuard guard(m_lock);
    // Ownership passes to the functor, so m_db is null until it returns; the exclusive lock hides
    // that gap from other threads. The functor must not call locking methods of this object, as
    // this thread already holds the lock.
    m_db = wrap(std::move(m_db));
}

// Three outcomes: a stored record is returned, a missing one gives the defaults, and both a
// failing read and a record that does not load end in the same exception. A database without the
// record therefore counts as revision 0 rather than as an error.
std::unique_ptr<OvFsDbSchemaInfo> OvFsDb::getSchemaInfo(OvDatabase& db)
{
    auto info = std::make_unique<OvFsDbSchemaInfo>();
    OvRecord record;
    OvDatabaseStatus status;
    try {
        status = db.getRecord(OvPath(OvFsDbSchemaInfo::kKey), record, nullptr);
        if (status == OV_DB_SUCCESS) {
            OvFsDbSchemaInfo loaded;
            loaded.load(record);
            *info = loaded;
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"getSchemaInfo: unreadable schema info: " << e);
        // Turns the exception into a status so that the single failure branch below logs and
        // throws for both kinds of error.
        status = OV_DB_UNSUPPORTED;
    }
    if (status == OV_DB_NOT_FOUND) {
        OV_LOG(s_plog, 6, L"getSchemaInfo: info not found, returning default: " << *info);
    } else if (status == OV_DB_SUCCESS) {
        OV_LOG(s_plog, 6, L"getSchemaInfo: loaded info: " << *info);
    } else {
        OV_LOG(s_plog, 5, L"getSchemaInfo: lookup failed with status " << status);
        OV_THROW(OvDatastoreException(L"failed to retrieve schema info"));
    }
    return info;
}

// Each step runs only if the one before it succeeded, and the first failing status reaches the
// check at the end. Unlike the record operations this throws, so a caller cannot go on unaware
// that the revision was not stored.
void OvFsDb::saveSchemaInfo(const OvFsDbSchemaInfo& info, OvDatabase& db)
{
    OvRecord record;
    info.save(record);
    std::unique_ptr<OvTxn> txn;
    OvDatabaseStatus status = startFsDbTxn(db, txn);
    if (status == OV_DB_SUCCESS)
        status = db.saveRecord(OvPath(OvFsDbSchemaInfo::kKey), record, txn.get());
    if (status == OV_DB_SUCCESS)
        status = txn->commit();
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"failed to save schema info: db status " << status);
        OV_THROW(OvDatastoreException(L"failed to save schema info"));
    }
}

// The output is assigned only after the record has loaded, so on any failure the caller's pointer
// keeps its former value. A missing entry comes back as a plain status, logged at the same level
// as a success, because asking for an unknown path is ordinary.
OvDatabaseStatus OvFsDb::get(const OvString& path, std::unique_ptr<OvFsInfo>& out)
{
    FsDbReadGuard guard(m_lock);
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"db is not open");
        return OV_DB_NOT_OPEN;
    }
    const OvPath key = foldedKey(path);
    try {
        OvRecord record(nullptr);
        const OvDatabaseStatus status = m_db->getRecord(key, record, nullptr);
        if (status != OV_DB_SUCCESS) {
            OV_LOG(s_plog, 8, L"get failure " << status << L" at \"" << path << L"\"");
            return status;
        }
        auto info = std::make_unique<OvFsInfo>();
        info->load(record);
        OV_LOG(s_plog, 8, L"get success: " << FsInfoForm{*info});
        out = std::move(info);
        return OV_DB_SUCCESS;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"unreadable record at \"" << key.getPath() << L"\": " << e);
        return OV_DB_UNSUPPORTED;
    }
}

OvDatabaseStatus OvFsDb::getByDsId(const OvDsId& dsId, std::unique_ptr<OvFsInfo>& out)
{
    FsDbReadGuard guard(m_lock);
    // The empty volume key lets a match on any volume through: a dsid, unlike a file-system id, is
    // not tied to a mount point.
    const OvDatabaseStatus status = lookUpIndexed("dsid", OvValue(OvPath(dsId.getPath())), OvString(), out);
    if (status == OV_DB_SUCCESS)
        OV_LOG(s_plog, 8, L"get by dsid " << dsId.getPath() << L" returned " << FsInfoForm{*out});
    else
        OV_LOG(s_plog, 8, L"get by dsid " << dsId.getPath() << L" failed with status " << status);
    return status;
}

OvDatabaseStatus OvFsDb::getByFsId(const OvString& volumeKey, int64_t fsId, std::unique_ptr<OvFsInfo>& out)
{
    FsDbReadGuard guard(m_lock);
    // Folded because chooseFirst compares it with folded entry paths. If id 42 exists on both "C:"
    // and "D:", asking with "d:" must match the entry stored below "D:" and drop the other.
    const OvString volume = foldedFsPath(volumeKey);
    const OvDatabaseStatus status = lookUpIndexed("fs_id", OvValue(static_cast<int64_t>(fsId)), volume, out);
    if (status == OV_DB_SUCCESS)
        OV_LOG(s_plog, 8, L"get by fsid " << fsId << L" returned " << FsInfoForm{*out});
    else
        OV_LOG(s_plog, 8, L"get by fsid " << fsId << L" failed with status " << status);
    return status;
}

OvDatabaseStatus OvFsDb::getFsInfo(std::unique_ptr<OvTestOp> op, std::unique_ptr<OvFsInfo>& out)
{
    return lookUp(std::move(op), OvString(), out);
}

// Runs the test over the whole tree and leaves the choice among the matches to chooseFirst. It
// takes no lock, since lookUpIndexed falls back to it while its own caller holds one.
OvDatabaseStatus OvFsDb::lookUp(std::unique_ptr<OvTestOp> op, const OvString& volumeKey,
                                std::unique_ptr<OvFsInfo>& out)
{
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"getFsInfo: db is not open");
        return OV_DB_NOT_OPEN;
    }
    try {
        OvQuery query;
        query.setName(L"getFsInfo");
        query.setPath(OvPath(L"/"));
        // With no cap on the results, the later matches are delivered too; stopping at the first
        // would hide duplicates, and could return an entry of the wrong volume without seeing the
        // right one.
        query.addTypeTestSpec(fsInfoType(), std::move(op), -1, 0);
        OvFsDbAggregator found;
        const OvDatabaseStatus status = m_db->executeQuery(query, found);
        if (status != OV_DB_SUCCESS)
            return status;
        return chooseFirst(found, volumeKey, out);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"caught " << e);
        return OV_DB_UNSUPPORTED;
    } catch (...) {
        OV_LOG(s_plog, 5, L"caught non-OvException");
        return OV_DB_UNSUPPORTED;
    }
}

// The query engine would scan the index again past the match to learn that
// no further one follows, and read each candidate's primary record twice;
// the index read positions once and reads only the duplicates there are.
OvDatabaseStatus OvFsDb::lookUpIndexed(const char* field, const OvValue& value, const OvString& volumeKey,
                                       std::unique_ptr<OvFsInfo>& out, OvTxn* txn)
{
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"getFsInfo: db is not open");
        return OV_DB_NOT_OPEN;
    }
    // A database put in front of the real one (tests) is asked by query.
    auto* bdb = dynamic_cast<OvBdbDatabase*>(m_db.get());
    try {
        std::vector<std::unique_ptr<OvRecord>> records;
        // A false answer means the index could not serve this field, and control falls through to
        // the query at the end. An exception does not fall through: it becomes OV_DB_UNSUPPORTED,
        // so a read error is not mistaken for a missing index.
        if (bdb && bdb->readIndexed(field, value, records, txn)) {
            OvFsDbAggregator found;
            for (std::unique_ptr<OvRecord>& record : records)
                found.add(std::move(record));
            return chooseFirst(found, volumeKey, out);
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"caught " << e);
        return OV_DB_UNSUPPORTED;
    } catch (...) {
        OV_LOG(s_plog, 5, L"caught non-OvException");
        return OV_DB_UNSUPPORTED;
    }
    return lookUp(std::make_unique<OvEqualOp>(field, value, false), volumeKey, out);
}

// The records of other volumes are dropped before the first is chosen, so
// that they neither answer nor count as duplicates. The first candidate is
// loaded once, and its loaded path (folded on load) answers the volume test;
// a candidate that does not load is placed by its stored path alone, and
// answers 3 when it is on the volume asked.
OvDatabaseStatus OvFsDb::chooseFirst(OvFsDbAggregator& found, const OvString& volumeKey,
                                     std::unique_ptr<OvFsInfo>& out)
{
    // The final argument lets the volume's own root entry match as well as the entries below it.
    auto onVolume = [&volumeKey](const OvString& foldedPath) {
        return volumeKey.empty() || isPathPrefix(foldedPath, volumeKey, L'/', true);
    };
    // Judges a record by its stored path without loading it as an entry, which works even for one
    // that does not load. The path is folded here because the raw field has not been through
    // loading.
    auto storedOnVolume = [&onVolume](const OvRecord& record) {
        OvPath path;
        record.getPathField("fs_path", path);
        return onVolume(foldedFsPath(path.getPath()));
    };
    try {
        std::unique_ptr<OvFsInfo> first;
        OvFsDbAggregator rest;
        // Takes the records in delivery order. For volume "C:" and matches on "D:", "C:" and "C:",
        // the first is dropped, the second becomes the answer and the third goes to the
        // duplicates.
        while (found.count() > 0) {
            std::unique_ptr<OvRecord> record = found.takeRecord();
            // Once there is an answer, further records are only sorted by volume and never loaded
            // here, so an unreadable duplicate cannot spoil a good result.
            if (first) {
                if (storedOnVolume(*record))
                    rest.add(std::move(record));
                continue;
            }
            auto info = std::make_unique<OvFsInfo>();
            bool loaded = true;
            // The load failure is held back at first: an unreadable record of another volume must
            // not fail a look-up that does not concern it.
            try {
                info->load(*record);
            } catch (const OvException&) {
                loaded = false;
            }
            if (loaded) {
                if (onVolume(info->getFsPath()))
                    first = std::move(info);
                continue;
            }
            if (storedOnVolume(*record))
                OvFsInfo().load(*record); // throws again, for the caller's line
        }
        if (!first)
            return OV_DB_NOT_FOUND;
        // Duplicates do not fail the look-up; they are reported and the first match is still
        // returned. One answer with two others is logged as 3 results, hence the added 1.
        if (rest.count() > 0) {
            std::wostringstream others;
            rest.printRemaining(others);
            OV_LOG(s_plog, 5, L"getFsInfo: received " << rest.count() + 1 << L" results: main=" << FsInfoForm{*first}
                                                      << others.str());
        }
        out = std::move(first);
        return OV_DB_SUCCESS;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"caught " << e);
        return OV_DB_UNSUPPORTED;
    }
}

OvDatabaseStatus OvFsDb::saveFileRecord(OvFsInfo& info)
{
    // The single save takes the batch path, so the validity checks, the stamping and the
    // transaction exist in one place.
    std::vector<OvFsInfo*> one{&info};
    return saveFileRecords(one);
}

OvDatabaseStatus OvFsDb::saveFileRecords(const std::vector<OvFsInfo*>& infos)
{
    // The whole list is checked before any lock is taken or entry stamped, so one invalid entry
    // rejects the batch with nothing written and the other entries unmodified.
    for (OvFsInfo* info : infos) {
        if (!info->getDsId().isValid()) {
            OV_LOG(s_plog, 5, L"Trying to save invalid dsid in fsdb: " << FsInfoForm{*info});
            return OV_DB_UNSUPPORTED;
        }
        if (info->getFsPath().empty()) {
            OV_LOG(s_plog, 5, L"Trying to save invalid fspath in fsdb: " << FsInfoForm{*info});
            return OV_DB_UNSUPPORTED;
        }
    }
    if (infos.empty())
        return OV_DB_SUCCESS;
    FsDbWriterGuard guard(m_writeLock, m_lock);
    // The source is asked once, so entries of one batch share the same id. The stamp goes into the
    // caller's objects and stays there even if the save fails later. Without a source the entries
    // keep the id they came with.
    if (m_chidSource) {
        const uint64_t chid = m_chidSource();
        for (OvFsInfo* info : infos)
            info->setReconcileChid(chid);
    }
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"saveFileRecord: db is not open");
        return OV_DB_NOT_OPEN;
    }
    // Used for the log lines alone; reading the front element is valid because an empty list has
    // returned above.
    const OvFsInfo& first = *infos.front();
    try {
        std::unique_ptr<OvTxn> txn;
        OvDatabaseStatus status = startFsDbTxn(*m_db, txn);
        if (status != OV_DB_SUCCESS)
            return status;
        // Order matters when two entries are related: each look-up by dsid runs after the writes
        // of the entries before it, in the same transaction.
        for (OvFsInfo* info : infos) {
            status = saveFileRecordInTxn(*info, *txn);
            if (status != OV_DB_SUCCESS) {
                // Committing now would keep the others' writes and perhaps
                // an old key's removal: nothing of the batch stays.
                txn->abort();
                return status;
            }
        }
        // Nothing is durable before this point, so success may be reported only from the status of
        // the commit.
        status = txn->commit();
        if (status != OV_DB_SUCCESS)
            OV_LOG(s_plog, 5, L"Saving " << FsInfoForm{first} << (infos.size() > 1 ? L" and others" : L"")
                                         << L" failed to commit with status " << status);
        return status;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"Saving " << FsInfoForm{first} << (infos.size() > 1 ? L" and others" : L"") << L" caught "
                                     << e);
        return OV_DB_UNSUPPORTED;
    }
}

OvDatabaseStatus OvFsDb::saveFileRecordInTxn(OvFsInfo& info, OvTxn& txn)
{
    std::unique_ptr<OvFsInfo> old;
    // Inside the save's transaction: a snapshot of its own would cost a
    // second transaction's begin and commit on every save, and the
    // writers' mutex already keeps other saves from between the
    // look-up and the write.
    OvDatabaseStatus status =
        lookUpIndexed("dsid", OvValue(OvPath(info.getDsId().getPath())), OvString(), old, &txn);
    // Not finding the dsid is the normal case of a new entry. Any other failure has to stop here,
    // because saving without knowing the old path could leave the same dsid under two keys.
    if (status != OV_DB_SUCCESS && status != OV_DB_NOT_FOUND) {
        OV_LOG(s_plog, 5, L"Saving " << FsInfoForm{info} << L" by dsid failed to lookup by dsid with status "
                                     << status);
        return status;
    }
    if (status == OV_DB_NOT_FOUND) {
        OV_LOG(s_plog, 8, L"Inserting in fsdb " << FsInfoForm{info});
    } else {
        OV_LOG(s_plog, 8, L"Updating fsdb; diffs are "
                              << OvFsInfo::fieldMaskToString(old->compare(info, OvFsInfo::kAllFields)) << L":\n  Old: "
                              << FsInfoForm{*old} << L"\n  New: " << FsInfoForm{info});
        // The key is the path, so saving a moved entry would add a second record instead of
        // replacing the first. If a dsid known at "C:/A/X" is saved with "C:/B/X", the key
        // "C:/A/X" is removed here and the record is written under "C:/B/X" below. An unchanged
        // path needs no removal, since the save reuses the key.
        if (old->getFsPath() != info.getFsPath()) {
            status = m_db->remove(fsKey(old->getFsPath()), &txn);
            if (status != OV_DB_SUCCESS) {
                OV_LOG(s_plog, 5, L"Removing " << FsInfoForm{*old} << L" failed with status " << status);
                return status;
            }
        }
    }
    OvRecord record;
    info.save(record);
    // The status goes back to saveFileRecords, which aborts on failure and thereby also restores
    // an old key removed above.
    status = m_db->saveRecord(fsKey(info.getFsPath()), record, &txn);
    if (status != OV_DB_SUCCESS)
        OV_LOG(s_plog, 5, L"Saving " << FsInfoForm{info} << L" failed with status " << status);
    return status;
}

// Each record is read, checked and written inside one transaction. Entries that vanished, changed
// their dsid or already carry the right values are passed over; a read, load or save that fails
// aborts the whole batch.
OvDatabaseStatus OvFsDb::restampFileRecords(const std::vector<Restamp>& entries)
{
    if (entries.empty())
        return OV_DB_SUCCESS;
    FsDbWriterGuard guard(m_writeLock, m_lock);
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"restampFileRecords: db is not open");
        return OV_DB_NOT_OPEN;
    }
    const uint64_t chid = m_chidSource ? m_chidSource() : 0;
    try {
        std::unique_ptr<OvTxn> txn;
        OvDatabaseStatus status = startFsDbTxn(*m_db, txn);
        if (status != OV_DB_SUCCESS)
            return status;
        size_t written = 0;
        for (const Restamp& entry : entries) {
            // Relies on the caller passing the folded path that was read from the record, so no
            // folding is done here.
            const OvPath key = fsKey(entry.fsPath);
            OvRecord stored(nullptr);
            // Read again inside the transaction: what the engine saved at
            // this path since the scan read it is kept, only stamped.
            status = m_db->getRecord(key, stored, txn.get());
            if (status == OV_DB_NOT_FOUND)
                continue;
            OvFsInfo info;
            if (status == OV_DB_SUCCESS) {
                try {
                    info.load(stored);
                } catch (const OvException& e) {
                    OV_LOG(s_plog, 5, L"re-stamp: unreadable record at \"" << entry.fsPath << L"\": " << e);
                    status = OV_DB_UNSUPPORTED;
                }
            }
            if (status != OV_DB_SUCCESS) {
                OV_LOG(s_plog, 5, L"re-stamp of \"" << entry.fsPath << L"\" failed to read with status " << status);
                txn->abort();
                return status;
            }
            // Another dsid means the path now belongs to a different entry; the scanned
            // file-system id says nothing about that one, so it must not be written there.
            if (info.getDsId().getPath() != entry.dsId.getPath())
                continue;
            // Skips a write that would change nothing, which keeps a repeated scan under the same
            // reconcile change id cheap.
            if (info.getReconcileChid() == chid && info.getFsId() == entry.fsId)
                continue;
            info.setReconcileChid(chid);
            info.setFsId(entry.fsId);
            OvRecord record;
            info.save(record);
            status = m_db->saveRecord(key, record, txn.get());
            if (status != OV_DB_SUCCESS) {
                OV_LOG(s_plog, 5, L"re-stamp of " << FsInfoForm{info} << L" failed with status " << status);
                txn->abort();
                return status;
            }
            // Counts real writes for the log: of three entries, one gone and one already up to
            // date, it reports 1 of 3.
            ++written;
        }
        status = txn->commit();
        if (status != OV_DB_SUCCESS)
            OV_LOG(s_plog, 5, L"re-stamp of " << entries.size() << L" records failed to commit with status " << status);
        else
            OV_LOG(s_plog, 8, L"re-stamped " << written << L" of " << entries.size() << L" records with " << chid);
        return status;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"re-stamp of " << entries.size() << L" records caught " << e);
        return OV_DB_UNSUPPORTED;
    }
}

OvDatabaseStatus OvFsDb::saveFileRecordMasked(const OvFsInfo& source, uint32_t mask)
{
    // The save stamps its argument, and the copy takes that stamp, so the source stays const and
    // untouched.
    OvFsInfo copy(source, mask);
    return saveFileRecord(copy);
}

OvDatabaseStatus OvFsDb::removeFileRecord(const OvString& path)
{
    FsDbWriterGuard guard(m_writeLock, m_lock);
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"removeFileRecord: db is not open");
        return OV_DB_NOT_OPEN;
    }
    try {
        std::unique_ptr<OvTxn> txn;
        OvDatabaseStatus status = startFsDbTxn(*m_db, txn);
        if (status != OV_DB_SUCCESS)
            return status;
        // The key is built from the path without folding it, so the caller has to supply the
        // folded form, such as the path of a loaded entry.
        status = m_db->remove(fsKey(path), txn.get());
        if (status != OV_DB_SUCCESS) {
            // Reached for any status but success; the caller receives the status of the removal
            // itself.
            txn->abort();
            return status;
        }
        status = txn->commit();
        if (status == OV_DB_SUCCESS)
            OV_LOG(s_plog, 8, L"Removed OvFsInfo [fsPath: " << path << L"]");
        return status;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"removing \"" << path << L"\" caught " << e);
        return OV_DB_UNSUPPORTED;
    }
}

// Goes through get, which folds the path and takes the lock, so the caller may pass the original
// case and must not hold the exclusive lock. Null covers several cases: no parent path, no record,
// a failed read, or a parent recorded as a file.
std::unique_ptr<OvFsInfo> OvFsDb::getParentInfo(const OvString& path)
{
    OvString parent;
    if (!getParentPath(path, parent) || parent.empty()) {
        OV_LOG(s_plog, 5, L"no parent path for \"" << path << L"\"");
        return nullptr;
    }
    std::unique_ptr<OvFsInfo> info;
    const OvDatabaseStatus status = get(parent, info);
    // Returned without a log line, unlike the failures below, because a parent that is not yet
    // known is an expected answer.
    if (status == OV_DB_NOT_FOUND)
        return nullptr;
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, L"parent get at \"" << parent << L"\" failed with " << status);
        return nullptr;
    }
    // A file cannot contain anything, so such a record contradicts the path asked about and is not
    // handed out as a folder.
    if (info->isFile()) {
        OV_LOG(s_plog, 5, L"parent of \"" << path << L"\" is a file: " << FsInfoForm{*info});
        return nullptr;
    }
    return info;
}

OvDatabaseStatus OvFsDb::queryDescendants(const OvString& path, const OvFsLocalExclusionSet* exclusions,
                                          const OvString& previous, int32_t maxCount, OvDatabaseListener& listener)
{
    // Folded here, so callers may pass a path in any case. The root serves twice below, as the
    // query's path and in the test that keeps the root's own record out.
    const OvString root = foldedKey(path).getPath();
    if (!isOpenUnlocked()) {
        OV_LOG(s_plog, 5, L"db is not open");
        return OV_DB_NOT_OPEN;
    }
    try {
        // Must live until executeQuery returns: the operator carries only the handle, and the set
        // behind it is registered for the lifetime of this object. An empty set is treated like
        // none and gets the handle 0.
        OvFsExclusionTestOp::Lease lease(exclusions && !exclusions->empty() ? exclusions : nullptr);
        std::unique_ptr<OvTestOp> op;
        // Without a root, an exclusion set or a previous result there is nothing to filter, so the
        // query runs with no operator and delivers entries by type alone.
        if (!root.empty() || lease.handle() != 0 || !previous.empty())
            op = std::make_unique<OvFsExclusionTestOp>(root, lease.handle(), previous);
        OvQuery query;
        query.setName(L"descendants");
        query.setPath(fsKey(root));
        query.addTypeTestSpec(fsInfoType(), std::move(op), maxCount, 0);
        return m_db->executeQuery(query, listener);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"caught " << e);
        return OV_DB_UNSUPPORTED;
    } catch (...) {
        OV_LOG(s_plog, 5, L"caught non-OvException");
        return OV_DB_UNSUPPORTED;
    }
}

OvDatabaseStatus OvFsDb::forEachDescendant(const OvString& path, const OvFsLocalExclusionSet* exclusions,
                                           Functor& functor)
{
    int64_t processed = 0;
    // There is no cursor; progress comes from descendants leaving the subtree. With 150 that can
    // be changed, the rounds handle 64, 64 and 22, and a fourth finds none and ends with success.
    // Each further round requires at least one change in the last, so rows that stay put cannot
    // keep the loop alive. Batches committed before a failure remain in effect.
    for (;;) {
        bool done = false;
        const OvDatabaseStatus status = runBatch(path, exclusions, functor, processed, done);
        if (done || status != OV_DB_SUCCESS)
            return status;
    }
}

// One batch as one writer, so that saves and removals go between batches
// rather than wait for a whole subtree. Readers (the GUI's look-ups among
// them) do not wait even for the batch: they read the last committed state,
// where every descendant is under exactly one key.
OvDatabaseStatus OvFsDb::runBatch(const OvString& path, const OvFsLocalExclusionSet* exclusions, Functor& functor,
                                  int64_t& processed, bool& done)
{
    // Covers both the query and the changes, so no other writer can alter a fetched descendant
    // before the functor reaches it. It is released when the batch returns.
    FsDbWriterGuard guard(m_writeLock, m_lock);
    OvFsDbAggregator batch;
    // Starts from the beginning each time, with no previous result, because descendants changed by
    // earlier batches no longer match. This call takes no lock of its own, the guard above already
    // holding it.
    OvDatabaseStatus status = queryDescendants(path, exclusions, OvString(), kBatchSize, batch);
    OV_LOG(s_plog, 8, L"loaded new batch of " << batch.count() << L" descendants of \"" << path << L"\" with status "
                                               << status << L" after processed " << processed);
    // An empty batch is the normal end of the operation; the success status of the query then
    // becomes the result of the whole run.
    if (status != OV_DB_SUCCESS || batch.count() == 0) {
        done = true;
        return status;
    }
    try {
        std::unique_ptr<OvTxn> txn;
        status = startFsDbTxn(*m_db, txn);
        if (status != OV_DB_SUCCESS)
            return status;
        int32_t sinceCommit = 0;
        int32_t changed = 0;
        while (batch.count() > 0) {
            std::unique_ptr<OvFsInfo> info;
            // The aggregator removes a record even when loading it throws, so continuing moves on
            // to the next one. A skipped row counts neither as changed nor as processed.
            try {
                info = batch.takeFirst();
            } catch (const OvException& e) {
                OV_LOG(s_plog, 5, L"skipped unreadable descendant of \"" << path << L"\": " << e);
                continue;
            }
            // A failing row does not abort the transaction: the rows that worked are still
            // committed, and the failed one turns up again in the next batch.
            if (functor.apply(*info, *txn) == OV_DB_SUCCESS)
                ++changed;
            if (++sinceCommit == kBatchSize && batch.count() > 0) {
                OV_LOG(s_plog, 8, L"committing intermediary transaction after " << kBatchSize << L" rows");
                status = txn->commit();
                if (status != OV_DB_SUCCESS) {
                    OV_LOG(s_plog, 5, L"failed commiting intermediary transaction with status " << status);
                    return status;
                }
                processed += sinceCommit;
                sinceCommit = 0;
                status = startFsDbTxn(*m_db, txn);
                if (status != OV_DB_SUCCESS)
                    return status;
            }
        }
        if (sinceCommit > 0) {
            processed += sinceCommit;
            OV_LOG(s_plog, 8, L"committing residuary transaction after " << sinceCommit << L" rows");
            status = txn->commit();
            if (status != OV_DB_SUCCESS) {
                OV_LOG(s_plog, 5, L"failed commiting residuary transaction with status " << status);
                return status;
            }
        }
        // One success in the batch is enough to go on. With 10 descendants of which one cannot be
        // removed, the first batch changes 9, the second fetches the remaining one, changes
        // nothing and returns OV_DB_UNSUPPORTED, so the caller learns that the subtree is not
        // empty.
        if (changed == 0) {
            // Every descendant left is one that cannot be changed: the next
            // batch would fetch the same ones again.
            OV_LOG(s_plog, 5, L"no descendant of \"" << path << L"\" changed in a batch of " << sinceCommit
                                                     << L" rows; giving up after processed " << processed);
            return OV_DB_UNSUPPORTED;
        }
        return OV_DB_SUCCESS;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"enumerating descendants of \"" << path << L"\" caught " << e);
        return OV_DB_UNSUPPORTED;
    }
}

OvDatabaseStatus OvFsDb::renameDescendants(const OvString& source, const OvString& target)
{
    // Compared folded: a target that differs from the source only in case
    // is still inside it, and its records would be found and moved again
    // without end.
    if (isPathPrefix(foldedFsPath(target), foldedFsPath(source), L'/', true)) {
        OV_LOG(s_plog, 5, L"Trying to rename to descendant from \"" << source << L"\" to \"" << target << L"\"");
        return OV_DB_UNSUPPORTED;
    }
    // Looked up once and borrowed by the functor for the whole run; the lock is released again
    // before the batches start, as each takes its own.
    OvDatabase* db = openDatabase();
    if (!db)
        return OV_DB_NOT_OPEN;
    // Folded roots let the functor cut the source from the folded paths of the entries. The record
    // of the source folder itself is not a descendant and is left to the caller.
    FsDbRenameFunctor functor(*db, foldedFsPath(source), foldedFsPath(target));
    return forEachDescendant(source, nullptr, functor);
}

OvDatabaseStatus OvFsDb::deleteDescendants(const OvString& path, const OvFsLocalExclusionSet* exclusions)
{
    OvDatabase* db = openDatabase();
    if (!db)
        return OV_DB_NOT_OPEN;
    // The functor keeps only a reference to the database; the transaction comes with each call, so
    // one functor serves the whole run.
    FsDbDeleteFunctor functor(*db);
    return forEachDescendant(path, exclusions, functor);
}

OvDatabaseStatus OvFsDb::dump(const OvString& path, OvDatabaseListener& listener)
{
    const OvString root = foldedFsPath(path);
    std::unique_ptr<OvFsLocalExclusionSet> exclusions;
    // The watcher is asked before the lock is taken, so its code does not run under the database
    // lock. For an empty root, meaning the whole database, no exclusions are applied.
    if (m_mask && !root.empty())
        exclusions = m_mask->getExclusionSet(root);
    FsDbReadGuard guard(m_lock);
    // The set is owned by this method and outlives the query, which only borrows it. The -1
    // removes the cap, so one query delivers the complete subtree.
    return queryDescendants(root, exclusions.get(), OvString(), -1, listener);
}

OvDatabaseStatus OvFsDb::queryUnreconciledFiles(OvDatabaseListener& listener, uint64_t chid,
                                                const std::function<bool(const OvString&)>& skip)
{
    OvQuery query;
    query.setName(L"unreconciled");
    query.setPath(OvPath(L"/"));
    // Strictly below: with chid 7, an entry stamped 6 is reported and one stamped 7 is not, since
    // the current run has already seen it.
    query.addTypeTestSpec(fsInfoType(), std::make_unique<OvLessThanOp>("reco_chid", OvValue(chid), false), -1, 0);
    query.setHints(L"qhints_reco_chid");
    // Only paths are kept from the first pass. The listener is called after the lock is gone, so
    // it may itself save or remove entries, which would not be possible from within the query's
    // callback under the lock.
    FsPathCollector collector;
    OvDatabase* db;
    {
        FsDbReadGuard guard(m_lock);
        if (!isOpenUnlocked()) {
            OV_LOG(s_plog, 5, L"db is not open");
            return OV_DB_NOT_OPEN;
        }
        db = m_db.get();
        try {
            const OvDatabaseStatus status = db->executeQuery(query, collector);
            if (status != OV_DB_SUCCESS)
                return status;
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"caught " << e);
            return OV_DB_UNSUPPORTED;
        }
    }
    // Read again without the lock: the engine may have saved or removed an
    // entry since, and only what is still there is handed on.
    for (const OvString& path : collector.paths) {
        // Asked before the read, so an unwanted entry costs no database access.
        if (skip && skip(path))
            continue;
        auto record = std::make_unique<OvRecord>();
        OvDatabaseStatus status;
        // A record that cannot be read is logged and passed over, so that one bad entry does not
        // keep the remaining ones from the listener.
        try {
            status = db->getRecord(fsKey(path), *record, nullptr);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"reading unreconciled file at \"" << path << L"\" caught " << e);
            continue;
        }
        if (status == OV_DB_SUCCESS) {
            OV_LOG(s_plog, 6, L"unreconciled file at \"" << path << L"\"");
            // Ownership of the record moves to the listener, which sees the same interface as in a
            // running query although that query has already ended.
            listener.handleRecord(query, std::move(record));
        } else {
            OV_LOG(s_plog, 6, L"skipped unreconciled file no more at \"" << path << L"\"");
        }
    }
    // Success means that the first query worked and the list was walked to its end; entries
    // skipped on the way do not change the status.
    return OV_DB_SUCCESS;
}
