/*
 * Reads, writes and copies the data behind a URL through a device chosen by its scheme. The handle
 * adds opening on first use, loops that complete short transfers, and one error policy: device
 * failures are either rethrown or turned into a failure result, depending on m_noException. A
 * recursive lock guards the open state during transfers, since read and write call open while
 * holding it. Copying and piecewise reading are built on those same calls.
 */
#include "OvURLHandle.h"

#include <algorithm>

#include <ace/Guard_T.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvLog.h"
#include "OvStorageException.h"
#include "OvURLCopyListener.h"
#include "OvURLDevice.h"

OvLogger* OvURLHandle::s_plog = ovGetLogger(L"datastore.url.handle");

namespace {
using UrlHandleGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
constexpr uint32_t kUrlCopyChunk = 1048576;
} // namespace

// An unknown scheme throws from here even when noException is set, because the device is created
// before any handler of this class is in force.
OvURLHandle::OvURLHandle(const OvURL& url, int64_t offset, int64_t size, bool noException)
    : m_noException(noException), m_url(url), m_device(OvURLDevice::create(url, offset, size))
{
    OV_LOG(s_plog, 8, L"OvURLHandle(): url " << m_url.getURL() << L", bNoException " << noException << L", cSize "
                                             << size);
}

// Takes ownership of the device, which must not be null: the other methods use it unchecked.
OvURLHandle::OvURLHandle(const OvURL& url, std::unique_ptr<OvURLDevice> device, bool noException)
    : m_noException(noException), m_url(url), m_device(std::move(device))
{
}

OvURLHandle::~OvURLHandle()
{
    // An exception leaving a destructor would end the process, so every kind is swallowed, not
    // just storage errors.
    try {
        close(true);
    } catch (...) {
        OV_LOG(s_plog, 5, L"Exception caught during close in OvURLHandle destructor - ignored");
    }
}

// Returns normally when exceptions are off, so each caller must follow it with its own failure
// result.
void OvURLHandle::fail(int code, const OvString& message)
{
    if (!m_noException)
        OV_THROW(OvStorageException(message, code));
    OV_LOG(s_plog, 5, message << L", status " << code);
}

bool OvURLHandle::open(bool readOnly)
{
    UrlHandleGuard guard(m_lock);
    // The mode of the first open stands: asking for write access on a handle opened for reading
    // still returns true and changes nothing.
    if (m_open) {
        OV_LOG(s_plog, 5, m_url.getURL() << L" already opened");
        return true;
    }
    bool opened = false;
    try {
        opened = m_device->open(readOnly);
    } catch (const OvStorageException&) {
        if (!m_noException)
            throw;
        return false;
    }
    if (opened) {
        OV_LOG(s_plog, 8, L"URL " << m_url.getURL() << L" opened");
        m_readOnly = readOnly;
        m_open = true;
    }
    return opened;
}

int64_t OvURLHandle::read(OvBufCursor& cursor, int64_t size)
{
    UrlHandleGuard guard(m_lock);
    OV_LOG(s_plog, 8, L"read, cbSize " << size);
    if (!m_open) {
        OV_LOG(s_plog, 8, L"Handle not open, opening.");
        open(true);
    }
    int64_t remaining = size;
    int64_t total = 0;
    while (remaining > 0) {
        // Starting at -1 sends a swallowed exception into the same error branch as a bad count.
        int64_t n = -1;
        try {
            n = m_device->read(cursor, remaining);
        } catch (const OvStorageException&) {
            if (!m_noException)
                throw;
        }
        // A count above the request is treated as an error too, since it would drive remaining
        // below zero. The result is then -1, even if earlier passes delivered bytes.
        if (n < 0 || n > remaining) {
            fail(2, L"Read error " + m_url.getURL());
            return -1;
        }
        total += n;
        remaining -= n;
        OV_LOG(s_plog, 8, L"read " << n << L" bytes from device, " << total << L" bytes total.");
        if (remaining == 0) {
            OV_LOG(s_plog, 8, L"Buffer full, returning " << total);
            break;
        }
        // A short read alone does not end the loop. For a size of 10, reads of 6 and 4 return 10,
        // while 6 followed by 0 returns 6.
        if (n == 0) {
            OV_LOG(s_plog, 8, L"EOF, returning " << total);
            break;
        }
    }
    return total;
}

bool OvURLHandle::write(OvBufCursor& cursor, int64_t size)
{
    UrlHandleGuard guard(m_lock);
    if (!m_open)
        open(false);
    // The mode comes from the last successful open, so a handle that read() opened refuses to
    // write.
    if (m_readOnly) {
        fail(1, L"Attempting to write a read-only URL " + m_url.getURL());
        return false;
    }
    int64_t remaining = size;
    uint32_t callsLeft = kWriteCallLimit;
    while (remaining > 0) {
        OV_LOG(s_plog, 8, remaining << L" bytes left.");
        // Bounds the loop, which a device that keeps accepting 0 bytes would otherwise hold
        // forever. A write that finishes on its last permitted call succeeds, because remaining is
        // tested first.
        if (callsLeft == 0) {
            fail(2, L"write failed - " + std::to_wstring(kWriteCallLimit) + L" short writes " + m_url.getURL());
            return false;
        }
        --callsLeft;
        int64_t n = -1;
        try {
            n = m_device->write(cursor, remaining);
        } catch (const OvStorageException&) {
            if (!m_noException)
                throw;
        }
        OV_LOG(s_plog, 8, L"Wrote " << n << L" bytes to device.");
        if (n < 0 || n > remaining) {
            fail(2, L"Write error " + m_url.getURL());
            return false;
        }
        remaining -= n;
    }
    return true;
}

void OvURLHandle::close(bool abort)
{
    UrlHandleGuard guard(m_lock);
    OV_LOG(s_plog, 8, L"OvURLHandle::close(), m_bOpen is " << m_open);
    if (!m_open)
        return;
    // Cleared before the device is called, so a close that throws is not repeated by the
    // destructor.
    m_open = false;
    try {
        m_device->close(abort);
    } catch (const OvStorageException&) {
        if (!m_noException)
            throw;
    }
}

// Gives -1 for a storage error when exceptions are off.
int64_t OvURLHandle::getSize()
{
    try {
        return m_device->getSize();
    } catch (const OvStorageException&) {
        if (!m_noException)
            throw;
        return -1;
    }
}

int64_t OvURLHandle::peekSize()
{
    if (!m_open) {
        OV_LOG(s_plog, 8, L"Handle not open, opening.");
        open(true);
    }
    try {
        return m_device->peekSize();
    } catch (const OvStorageException&) {
        if (!m_noException)
            throw;
        return -1;
    }
}

bool OvURLHandle::getLastModifiedAndSize(int64_t& size, int64_t& lastModified)
{
    try {
        return m_device->getLastModifiedAndSize(size, lastModified);
    } catch (const OvStorageException&) {
        if (!m_noException)
            throw;
        return false;
    }
}

// Unlike read, this does not open the handle; a closed one gives -1.
int OvURLHandle::getLocalFileDescriptor()
{
    UrlHandleGuard guard(m_lock);
    return m_open ? m_device->getLocalFileDescriptor() : -1;
}

// Hands data to consume piece by piece until limit bytes are delivered or the data ends; a
// negative limit means no limit. With limit 10 and chunk 4 the reads ask for 4, 4 and 2. The
// pointer is good only during the callback, as the memory is reused.
int64_t OvURLHandle::readEach(int64_t limit, uint32_t chunk,
                              const std::function<void(const uint8_t*, size_t)>& consume)
{
    // One segment of the read size, reused: a stream buffer frees a segment
    // once read, and the allocator hands the same block back next time.
    OvBuf buffer(false, chunk);
    OvBufCursor writer(buffer);
    OvBufCursor reader(buffer);
    int64_t added = 0;
    while (limit < 0 || added < limit) {
        const uint32_t want = limit < 0 ? chunk : static_cast<uint32_t>(std::min<int64_t>(limit - added, chunk));
        // End of data and a read error that was only logged both stop here, and the count so far
        // is returned.
        const int64_t n = read(writer, want);
        if (n <= 0)
            break;
        int64_t left = n;
        while (left > 0) {
            const uint32_t piece = reader.getReadChunk(static_cast<uint32_t>(left));
            if (piece == 0)
                break;
            consume(reader.getPosition(), piece);
            reader.skip(piece);
            left -= piece;
        }
        // Counts what consume received, leaving out any bytes the reader could not supply.
        added += n - left;
    }
    return added;
}

// Copies source to destination, opening whichever is closed. Once the loop ends both handles are
// closed, including ones the caller had already opened.
bool OvURLHandle::copy(OvURLHandle& source, OvURLHandle& destination, OvURLCopyListener* listener)
{
    if ((!source.isOpen() && !source.open(true)) || (!destination.isOpen() && !destination.open(false)))
        return false;
    const uint32_t chunk = listener ? static_cast<uint32_t>(listener->getChunkSize()) : kUrlCopyChunk;
    const int interval = listener ? listener->getProgressInterval() : 1;
    OvBuf buffer(true, chunk);
    OvBufCursor in(buffer);
    OvBufCursor out(buffer);
    const int64_t total = source.getSize();
    int64_t copied = 0;
    int64_t chunks = 0;
    bool written = true;
    int64_t n = source.read(in, chunk);
    while (n > 0) {
        written = destination.write(out, n);
        if (!written)
            break;
        if (listener) {
            copied += n;
            ++chunks;
            // An interval of 3 reports after chunks 3, 6 and so on; a final chunk off that rhythm
            // gets no report.
            if (interval > 0 && chunks % interval == 0)
                listener->copyProgress(copied, total);
        }
        // Every byte read has been written: both cursors go back to the one
        // segment, so a copy of any size reuses one chunk of memory. Stale
        // bytes past the next read stay unread: writes take exactly n.
        in.rewind();
        out.rewind();
        n = source.read(in, chunk);
    }
    destination.close(false);
    source.close(false);
    // Here n is 0 at end of data and negative after a read error, so both sides must have
    // succeeded.
    return written && n == 0;
}
