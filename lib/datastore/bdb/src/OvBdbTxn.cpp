#include "OvBdbTxn.h"

#include "OvBdbDatabase.h"
#include "OvBdbRwLock.h"

std::wostream& operator<<(std::wostream& os, const OvBdbTxn* txn)
{
    if (!txn)
        return os << L"OvBdbTxn(this=NULL)";
    return os << L"OvBdbTxn (this=" << static_cast<const void*>(txn) << L")";
}

OvBdbTxn::OvBdbTxn(OvBdbRwLock* lock, OvBdbDatabase* database) : m_lock(lock), m_database(database) {}

OvBdbTxn::~OvBdbTxn()
{
    try {
        OvBdbRwLock::WriteGuard guard(*m_lock);
        if (m_database)
            m_database->notifyBeforeTxnDestroyed(this);
    } catch (...) {
    }
}

OvDatabaseStatus OvBdbTxn::start()
{
    OvBdbRwLock::WriteGuard guard(*m_lock);
    if (!m_database)
        return OV_DB_UNSUPPORTED;
    return m_database->startTxn(*this);
}

OvDatabaseStatus OvBdbTxn::commit()
{
    OvBdbRwLock::WriteGuard guard(*m_lock);
    if (!m_database)
        return OV_DB_UNSUPPORTED;
    return m_database->commitTxn(*this);
}

OvDatabaseStatus OvBdbTxn::abort()
{
    OvBdbRwLock::WriteGuard guard(*m_lock);
    if (!m_database)
        return OV_DB_UNSUPPORTED;
    m_database->abortTxn(*this, true);
    return OV_DB_SUCCESS;
}
