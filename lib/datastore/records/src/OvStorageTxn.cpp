/*
 * Ties the closing of a storage URL handle to an object's lifetime: commit closes it, and the
 * destructor does so if no commit has succeeded. After releaseHandle the caller owns the handle
 * and the destructor leaves it alone.
 */
#include "OvStorageTxn.h"

#include <utility>

#include "OvLog.h"
#include "OvStorageException.h"
#include "OvURL.h"
#include "OvURLHandle.h"

namespace {
OvLogger* s_storageTxnLog = ovGetLogger(L"datastore.storage.manager");
} // namespace

OvStorageTxn::OvStorageTxn(const OvString& key, int64_t offset, int64_t size, bool noExceptions)
    : m_handle(std::make_unique<OvURLHandle>(OvURL(key), offset, size, noExceptions)), m_noExceptions(noExceptions)
{
}

OvStorageTxn::OvStorageTxn(std::unique_ptr<OvURLHandle> handle, bool noExceptions)
    : m_handle(std::move(handle)), m_noExceptions(noExceptions)
{
}

OvStorageTxn::~OvStorageTxn()
{
    if (m_committed)
        return;
    try {
        commit();
    } catch (...) {
        // An exception leaving a destructor would terminate the process, so it stops here.
        OV_LOG(s_storageTxnLog, 5, L"commit threw an exception");
    }
}

bool OvStorageTxn::commit()
{
    if (m_handle)
        m_handle->close(m_abortOnClose);
    // Set only after close returns: if close throws, the destructor tries again.
    m_committed = true;
    return true;
}

std::unique_ptr<OvURLHandle> OvStorageTxn::releaseHandle()
{
    m_committed = true;
    return std::move(m_handle);
}
