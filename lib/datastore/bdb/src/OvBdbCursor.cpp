#include "OvBdbCursor.h"

#include <db_cxx.h>

#include "OvBdbError.h"
#include "OvLog.h"

OvLogger* OvBdbCursor::s_plog = ovGetLogger(L"datastore.bdb.cursor");

OvBdbCursor::OvBdbCursor(Db* handle)
{
    if (!handle)
        return;
    const int rc = handle->cursor(nullptr, &m_cursor, 0);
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
