/*
 * Creates databases from configuration, keeps the list of registered ones and checkpoints them
 * periodically from one background thread. createDatabase picks the class by type, through a table
 * of creators for the kinds implemented elsewhere, and fills the options; the caller opens the
 * database afterwards, which registers it here. One recursive lock guards the list, the thread
 * pointer and the terminate setting, and a checkpoint pass holds it throughout. The creator table
 * has its own lock. A separate flag tells databases that outlive the manager not to call it any
 * more.
 */
#include "OvDatabaseManager.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvCheckpointThread.h"
#include "OvConfigElement.h"
#include "OvDatabase.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMemDatabase.h"
#include "OvPath.h"

OvLogger* OvDatabaseManager::s_plog = ovGetLogger(L"datastore.database_manager");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Kept outside the manager so that it can still be read after the manager's destruction. It is
// also false before the manager is first built, so exists() is true then and instance() may be
// called.
std::atomic<bool> s_destroyed{false};

const wchar_t* const kUnsupported = L"Unsupported Database Implementation";

// Creators of the kinds implemented outside this file, filled at load time
// by those classes; guarded by its own lock because it is filled before the
// manager exists.
struct CreatorTable {
    ACE_Thread_Mutex lock;
    std::map<OvString, OvDatabaseManager::Creator> creators;
    OvDatabaseManager::IndexClassTest indexClassTest = nullptr;
};

CreatorTable& creatorTable()
{
    // Built on first use, because the classes that register themselves at load time may run before
    // this file's own static objects are initialised.
    static CreatorTable table;
    return table;
}

struct IndexType {
    const wchar_t* name;
    int32_t id;
};

// The secondary indexes configuration may ask for.
const IndexType kIndexTypes[] = {
    {L"changeid", OV_DB_INDEX_CHANGEID},
    {L"object_type", OV_DB_INDEX_OBJECT_TYPE},
    {L"sync", OV_DB_INDEX_SYNC},
    {L"download", OV_DB_INDEX_DOWNLOAD},
    {L"fs_single_parent", OV_DB_INDEX_FS_SINGLE_PARENT},
    {L"dsid", OV_DB_INDEX_DSID},
    {L"fsid", OV_DB_INDEX_FSID},
    {L"reco_chid", OV_DB_INDEX_RECO_CHID},
};

struct ModeName {
    const wchar_t* name;
    int32_t mode;
};

const ModeName kModes[] = {
    {L"server", OV_DB_MODE_SERVER}, {L"client", OV_DB_MODE_CLIENT}, {L"mobile", OV_DB_MODE_MOBILE},
    {L"test", OV_DB_MODE_TEST},     {L"default", OV_DB_MODE_DEFAULT},
};

// A 64-bit decimal filling the whole attribute; absent gives 0.
int64_t getInt64Attribute(const OvConfigElement& element, const OvString& name)
{
    const OvString text = element.getAttribute(name, false);
    if (text.empty())
        return 0;
    std::wistringstream in(text);
    int64_t value = 0;
    in >> value;
    // The number must end where the text ends: "64k" reads 64, then finds "k" and is refused, as
    // is a trailing space. A value beyond 64 bits sets the fail state. fail() is tested first,
    // since peek() at the end of the stream can itself set that state.
    if (in.fail() || in.peek() != std::char_traits<wchar_t>::eof())
        element.throwInvalidValue(name, text);
    return value;
}

} // namespace

OvDatabaseManager& OvDatabaseManager::instance()
{
    static OvDatabaseManager manager;
    return manager;
}

bool OvDatabaseManager::exists() { return !s_destroyed.load(); }

OvDatabaseManager::OvDatabaseManager() : OvConfigListener(L"OvDatabaseManager") {}

OvDatabaseManager::~OvDatabaseManager()
{
    // The thread takes the lock for every pass, so it is stopped without it.
    std::unique_ptr<OvCheckpointThread> thread;
    {
        Guard guard(m_lock);
        thread = std::move(m_checkpointThread);
        // Databases may outlive the manager. With the flag cleared, their close and destructor no
        // longer try to unregister, and a pass still waiting for the lock finds an empty list.
        for (OvDatabase* db : m_databases)
            db->m_registered.store(false);
        m_databases.clear();
    }
    thread.reset();
    // Set last, once the thread has been joined and nothing here runs any more.
    s_destroyed.store(true);
}

void OvDatabaseManager::setCreator(const OvString& type, Creator creator)
{
    CreatorTable& table = creatorTable();
    ACE_Guard<ACE_Thread_Mutex> guard(table.lock);
    if (creator)
        table.creators[type] = creator;
    else
        table.creators.erase(type);
}

void OvDatabaseManager::setIndexClassTest(IndexClassTest test)
{
    CreatorTable& table = creatorTable();
    ACE_Guard<ACE_Thread_Mutex> guard(table.lock);
    table.indexClassTest = test;
}

namespace {

bool hasIndexClass(int32_t indexId)
{
    CreatorTable& table = creatorTable();
    ACE_Guard<ACE_Thread_Mutex> guard(table.lock);
    // Without a registered test no index type is accepted. The test runs under the table's lock,
    // which is not recursive, so it must not call setCreator, getCreator or setIndexClassTest.
    return table.indexClassTest && table.indexClassTest(indexId);
}

} // namespace

OvDatabaseManager::Creator OvDatabaseManager::getCreator(const OvString& type)
{
    CreatorTable& table = creatorTable();
    ACE_Guard<ACE_Thread_Mutex> guard(table.lock);
    auto it = table.creators.find(type);
    // The pointer is handed out and the lock released before the creator is called, so a creator
    // may use the table itself.
    return it == table.creators.end() ? nullptr : it->second;
}

void OvDatabaseManager::createDatabase(const OvConfigElement& element, std::unique_ptr<OvDatabase>& db)
{
    Guard guard(m_lock);
    const OvString type = element.getAttribute(L"type", true);
    if (type == L"MySQL") {
        OV_LOG(s_plog, 5, L"MySQL not supported on this platform");
        OV_THROW(OvConfigElementException(kUnsupported));
    }
    // Only a memory database may leave out its path, as it has no files to place.
    const OvString path = element.getAttribute(L"path", type != L"MemDb");
    OvString name = element.getAttribute(L"name", false);

    std::unique_ptr<OvDatabase> created;
    if (type == L"MemDb") {
        created = std::make_unique<OvMemDatabase>();
    } else if (type == L"BerkeleyDb" || type == L"Sqlite") {
        const bool bdb = type == L"BerkeleyDb";
        const bool compress = bdb && element.getBoolAttribute(L"compress", false, false);
        if (name.empty())
            name = bdb ? L"default_db.bdb" : L"default_db.sqlite";
        const Creator creator = getCreator(type);
        if (!creator) {
            OV_LOG(s_plog, 5, type << L" not available in this build");
            OV_THROW(OvConfigElementException(kUnsupported));
        }
        created = creator(OvPath(path), name, compress);
    } else if (type == L"CeDb") {
        OV_LOG(s_plog, 5, L"CeDb not supported on this platform");
        OV_THROW(OvConfigElementException(kUnsupported));
    } else {
        OV_LOG(s_plog, 5, L"Bad database type " << type << L" (expected MemDb or BerkeleyDb)");
        OV_THROW(OvConfigElementException(L"Bad database type"));
    }

    // A throw before this point leaves the caller's db as it was. From here on it holds the new
    // database, so an error in readOptions leaves it there unopened, with its options only partly
    // filled.
    db = std::move(created);
    OV_LOG(s_plog, 6, L"Creating " << type << L" database ");
    readOptions(element, *db);
}

void OvDatabaseManager::readOptions(const OvConfigElement& element, OvDatabase& db)
{
    OvDatabaseOptions& o = db.getOptions();
    o.verify = element.getBoolAttribute(L"verify", false, false);

    std::vector<const OvConfigElement*> indexes;
    element.getChildren(L"index", indexes, false);
    for (const OvConfigElement* index : indexes) {
        // Both attributes are required for each index. For example, type "fsid" maps to id 8, and
        // the name becomes the file name stored for 8.
        const OvString fileName = index->getAttribute(L"name", true);
        const OvString indexType = index->getAttribute(L"type", true);
        auto known = std::find_if(std::begin(kIndexTypes), std::end(kIndexTypes),
                                  [&](const IndexType& t) { return indexType == t.name; });
        // A type whose index has no class would fail every later open of the
        // database; it is a configuration error here instead.
        if (known == std::end(kIndexTypes) || !hasIndexClass(known->id)) {
            OV_LOG(s_plog, 5, L"Bad database index type " << indexType);
            OV_THROW(OvConfigElementException(L"Bad database index type"));
        }
        o.addIndex(known->id, fileName);
    }

    o.join = element.getBoolAttribute(L"join", false, false);
    o.enableIndices = element.getBoolAttribute(L"enable_indices", false, true);
    o.recover = element.getBoolAttribute(L"recover", false, true);
    o.enableLocks = element.getBoolAttribute(L"enable_locks", false, true);
    o.privateEnv = element.getBoolAttribute(L"private", false, true);
    o.logAutoremove = element.getBoolAttribute(L"log_autoremove", false, true);
    o.txnWriteNoSync = element.getBoolAttribute(L"txn_write_no_sync", false, true);
    o.logInMemory = element.getBoolAttribute(L"log_in_memory", false, false);
    o.logSize = element.getIntAttribute(L"logsize", false, 0);
    o.locks = element.getIntAttribute(L"locks", false, 0);
    o.cacheSize = getInt64Attribute(element, L"cachesize");
    o.pageSize = element.getIntAttribute(L"pagesize", false, 0);
    // Absent intervals become 0 here, whereas applyDefaultOptions gives 1. The options txnNoSync,
    // snapshotReads and indexPageSize are not read from configuration and keep the values they
    // had.
    o.checkpointTimeInterval = element.getIntAttribute(L"checkpoint_time_interval", false, 0);
    o.checkpointSizeInterval = element.getIntAttribute(L"checkpoint_size_interval", false, 0);

    // An absent mode is looked up as "default" like a written one, so it passes the same table. A
    // name not in the table is an error and does not fall back.
    const OvString mode = element.getAttribute(L"mode", false, L"default");
    auto known = std::find_if(std::begin(kModes), std::end(kModes), [&](const ModeName& m) { return mode == m.name; });
    if (known == std::end(kModes)) {
        OV_LOG(s_plog, 5, L"Bad database mode " << mode);
        OV_THROW(OvConfigElementException(L"Bad database mode"));
    }
    o.mode = known->mode;
}

void OvDatabaseManager::applyDefaultOptions(OvDatabase& db)
{
    // Overwrites what was set before, so code has to make its own settings after this call. The
    // index list, txnNoSync, snapshotReads and indexPageSize are not touched. Two values differ
    // from those a new options object starts with: logAutoremove and privateEnv become true.
    OvDatabaseOptions& o = db.getOptions();
    o.mode = OV_DB_MODE_DEFAULT;
    o.verify = false;
    o.join = false;
    o.enableIndices = true;
    o.logAutoremove = true;
    o.txnWriteNoSync = true;
    o.recover = true;
    o.privateEnv = true;
    o.enableLocks = true;
    o.logInMemory = false;
    o.cacheSize = 0;
    o.pageSize = 0;
    o.logSize = 0;
    o.locks = 0;
    o.checkpointTimeInterval = 1;
    o.checkpointSizeInterval = 1;
}

void OvDatabaseManager::registerDatabase(OvDatabase* db)
{
    Guard guard(m_lock);
    // Checked on every open, before the test for a listed database: the thread starts with the
    // first database that needs it and then runs until the manager is destroyed.
    if (db->needsCheckpointThread())
        startCheckpointThread();
    // Listed once however often it is opened: every close and the destructor
    // then leave the list empty of it, and the checkpoint thread never meets
    // a destroyed database.
    if (db->m_registered.load())
        return;
    m_databases.push_back(db);
    db->m_registered.store(true);
}

void OvDatabaseManager::unregisterDatabase(OvDatabase* db)
{
    // A checkpoint pass holds this lock from start to end, so a close on another thread waits for
    // it. Once this returns, such a pass can no longer reach the database, which may then be
    // destroyed.
    Guard guard(m_lock);
    auto it = std::find(m_databases.begin(), m_databases.end(), db);
    if (it != m_databases.end())
        m_databases.erase(it);
    db->m_registered.store(false);
}

void OvDatabaseManager::checkpointAll()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 7, L"checkpointing DBs");
    // By index: a database's checkpoint may reach open or close of another
    // on this thread (the lock is recursive), changing the list.
    for (size_t i = 0; i < m_databases.size(); ++i) {
        OvDatabase* db = m_databases[i];
        // A database clears its open flag before it waits for the lock to leave the list, so a
        // listed one may already be closing. The status is ignored; an exception ends this pass,
        // and the next one starts again from the first database.
        if (db->isOpen())
            db->checkpoint();
    }
}

void OvDatabaseManager::configure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    const OvConfigElement* section = root.getChild(L"database_manager");
    // Without the section, or without its attribute, the current setting stays in force, because
    // it is passed as the default.
    if (section)
        m_terminate = section->getBoolAttribute(L"terminate", false, m_terminate);
}

void OvDatabaseManager::reconfigure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    // Takes the lock a second time on this thread, which works only because the lock is recursive.
    configure(root);
    startCheckpointThread();
}

bool OvDatabaseManager::getTerminate()
{
    Guard guard(m_lock);
    return m_terminate;
}

std::vector<OvDatabase*> OvDatabaseManager::getRegisteredDatabases()
{
    Guard guard(m_lock);
    // The list is copied under the lock, but the pointers stay borrowed: once the lock is
    // released, another thread may close or destroy a database in it.
    return m_databases;
}

bool OvDatabaseManager::isCheckpointThreadRunning()
{
    Guard guard(m_lock);
    return m_checkpointThread != nullptr;
}

void OvDatabaseManager::startCheckpointThread()
{
    // Callers hold m_lock, otherwise two threads could both find no thread and start one each.
    // Repeated calls do nothing.
    if (m_checkpointThread)
        return;
    // Capturing this is sound because the destructor joins the thread before the members go away.
    // The first pass comes one interval after the start, not immediately.
    m_checkpointThread = std::make_unique<OvCheckpointThread>(ACE_Time_Value(OvCheckpointThread::kIntervalSeconds),
                                                              [this] { checkpointAll(); });
}
