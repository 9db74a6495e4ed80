// One open read or write of the content behind a storage key, through a URL
// handle on the key. Made by a storage provider and owned by the caller,
// who reads or writes through the handle and then commits or deletes it;
// deleting an uncommitted transaction commits it. One caller at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "OvString.h"

class OvLogger;
class OvURLHandle;

class OvStorageTxn {
public:
    // Parses the key (an unusable key throws OvStorageException) and builds
    // the handle with the offset, the size (-1 for reads) and the provider's
    // no-exceptions flag; does not open it.
    OvStorageTxn(const OvString& key, int64_t offset, int64_t size, bool noExceptions);
    // Over a handle the provider built (on a file it opened and checked).
    OvStorageTxn(std::unique_ptr<OvURLHandle> handle, bool noExceptions);
    // Commits when not committed; a failure is logged, never thrown.
    virtual ~OvStorageTxn();
    OvStorageTxn(const OvStorageTxn&) = delete;
    OvStorageTxn& operator=(const OvStorageTxn&) = delete;

    // Closes the handle (finishing a write), discarding what was written when
    // abort on close is set. True.
    virtual bool commit();

    OvURLHandle& getHandle() { return *m_handle; }
    // Hands the handle over (to a reader that outlives the transaction); the
    // transaction is committed from then on.
    std::unique_ptr<OvURLHandle> releaseHandle();
    bool isCommitted() const { return m_committed; }
    bool isNoExceptions() const { return m_noExceptions; }
    bool getAbortOnClose() const { return m_abortOnClose; }
    void setAbortOnClose(bool abort) { m_abortOnClose = abort; }

private:
    std::unique_ptr<OvURLHandle> m_handle;
    bool m_committed = false;
    bool m_noExceptions;
    bool m_abortOnClose = false;
};
