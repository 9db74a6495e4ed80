/*
 * Passes each step of a transaction to its database while holding a shared mutex. Without a
 * database, start, commit and abort return OV_DB_UNSUPPORTED.
 */
#include "OvBdbTxn.h"

#include <ace/Guard_T.h>

#include "OvBdbDatabase.h"

namespace {
using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;
} // namespace

std::wostream& operator<<(std::wostream& os, const OvBdbTxn* txn)
{
    if (!txn)
        return os << L"OvBdbTxn(this=NULL)";
    return os << L"OvBdbTxn (this=" << static_cast<const void*>(txn) << L")";
}

// The mutex must not be null and must outlive this object, since even the destructor locks it; the
// database may be null.
OvBdbTxn::OvBdbTxn(ACE_Thread_Mutex* txnLock, OvBdbDatabase* database) : m_txnLock(txnLock), m_database(database) {}

OvBdbTxn::~OvBdbTxn()
{
    // An exception leaving a destructor would end the process, so a failed notification is
    // dropped.
    try {
        MutexGuard guard(*m_txnLock);
        if (m_database)
            m_database->notifyBeforeTxnDestroyed(this);
    } catch (...) {
    }
}

OvDatabaseStatus OvBdbTxn::start()
{
    MutexGuard guard(*m_txnLock);
    if (!m_database)
        return OV_DB_UNSUPPORTED;
    return m_database->startTxn(*this);
}

OvDatabaseStatus OvBdbTxn::commit()
{
    MutexGuard guard(*m_txnLock);
    if (!m_database)
        return OV_DB_UNSUPPORTED;
    return m_database->commitTxn(*this);
}

OvDatabaseStatus OvBdbTxn::abort()
{
    MutexGuard guard(*m_txnLock);
    if (!m_database)
        return OV_DB_UNSUPPORTED;
    m_database->abortTxn(*this, true);
    return OV_DB_SUCCESS;
}
