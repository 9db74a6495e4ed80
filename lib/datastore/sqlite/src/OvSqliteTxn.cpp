/*
 * A transaction handle that forwards start, commit and abort to its database, passing itself
 * along. The database pointer is atomic and becomes null once notifyDbClosed is called with the
 * owning database; from then on the three calls log and return OV_DB_UNSUPPORTED, and destruction
 * no longer notifies anyone.
 */
#include "OvSqliteTxn.h"

#include "OvLog.h"
#include "OvSqliteDatabase.h"

OvLogger* OvSqliteTxn::s_plog = ovGetLogger(L"datastore.sqlite_database");

std::wostream& operator<<(std::wostream& os, const OvSqliteTxn* txn)
{
    if (!txn)
        return os << L"*OvSqliteTxn(this=NULL)";
    return os << L"*OvSqliteTxn (this=" << static_cast<const void*>(txn) << L", id=" << txn->getId()
              << L", db=" << txn->getDatabase() << L")";
}

OvSqliteTxn::OvSqliteTxn(uint32_t id, OvSqliteDatabase* database) : m_id(id), m_database(database) {}

OvSqliteTxn::~OvSqliteTxn()
{
    OvSqliteDatabase* database = m_database.load();
    if (!database)
        return;
    // An exception leaving a destructor would end the process, so whatever the database throws
    // stops here.
    try {
        database->notifyTxnDestroyed(this);
    } catch (...) {
        // A failed rollback was logged where it was thrown; a destructor
        // cannot report it further.
    }
}

OvDatabaseStatus OvSqliteTxn::start()
{
    OvSqliteDatabase* database = m_database.load();
    if (!database) {
        OV_LOG(s_plog, 8, this << L".start: called after the db was closed");
        return OV_DB_UNSUPPORTED;
    }
    return database->startTxn(this);
}

OvDatabaseStatus OvSqliteTxn::commit()
{
    OvSqliteDatabase* database = m_database.load();
    if (!database) {
        OV_LOG(s_plog, 8, this << L".commit: called after the db was closed");
        return OV_DB_UNSUPPORTED;
    }
    return database->commitTxn(this);
}

OvDatabaseStatus OvSqliteTxn::abort()
{
    OvSqliteDatabase* database = m_database.load();
    if (!database) {
        OV_LOG(s_plog, 8, this << L".abort: called after the db was closed");
        return OV_DB_UNSUPPORTED;
    }
    return database->abortTxn(this);
}

void OvSqliteTxn::notifyDbClosed(OvSqliteDatabase* database)
{
    // A failed exchange overwrites its expected value with the pointer actually held, hence the
    // local copy. On a mismatch the handle keeps its own database and only a log entry is made.
    OvSqliteDatabase* expected = database;
    if (!m_database.compare_exchange_strong(expected, nullptr))
        OV_LOG(s_plog, 8, this << L".notifyDbClosed: called with a different db from the txn db");
}
