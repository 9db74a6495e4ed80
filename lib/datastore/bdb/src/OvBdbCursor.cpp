#include "OvBdbCursor.h"

#include <db_cxx.h>

#include "OvBdbError.h"
#include "OvLog.h"

OvLogger* OvBdbCursor::s_plog = ovGetLogger(L"datastore.bdb.cursor");

OvBdbCursor::OvBdbCursor(Db* handle) : OvBdbCursor(handle, nullptr) {}

OvBdbCursor::OvBdbCursor(Db* handle, DbTxn* txn)
{
    if (!handle)
        return;
    // On a multi-version database a cursor without a transaction reads a
    // snapshot taken as it opens and takes no read locks, so a scan never
    // waits for a writer's transaction, nor a writer (a query's own listener
    // included) for the scan. Berkeley DB ignores the flag on other
    // databases. A writer's own read goes inside its transaction: the
    // snapshot would cost a transaction of its own.
    const int rc = handle->cursor(txn, &m_cursor, txn ? 0 : DB_TXN_SNAPSHOT);
    if (rc != 0) {
        m_cursor = nullptr;
        OV_THROW(ovBdbError(rc));
    }
}

OvBdbCursor& OvBdbCursor::operator=(OvBdbCursor&& other) noexcept
{
    if (this != &other) {
        freeHandle();
        m_cursor = other.m_cursor;
        other.m_cursor = nullptr;
    }
    return *this;
}

void OvBdbCursor::freeHandle()
{
    if (!m_cursor)
        return;
    const int rc = m_cursor->close();
    m_cursor = nullptr;
    if (rc != 0)
        OV_LOG(s_plog, 3, L"OvBdbCursor::freeHandle: close failed." << OvBdbErrorSuffix{rc});
}
