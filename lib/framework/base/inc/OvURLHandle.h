// A thread-safe byte stream on one URL, over the device of the URL's scheme:
// reads fill a buffer through a cursor until the asked count or the end of
// the data, writes loop over short device writes. Used either for reading or
// for writing; the first read or write opens the device. Device failures are
// thrown as OvStorageException, or with noException logged and returned as
// -1 or false. Owned by one caller (usually through a storage transaction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvURL.h"

class OvBufCursor;
class OvLogger;
class OvURLCopyListener;
class OvURLDevice;

class OvURLHandle {
public:
    // The device comes from OvURLDevice::create, so an unknown scheme throws
    // here whatever noException says. offset: where reading starts or
    // writing continues; size: the total to be written, -1 when unknown.
    OvURLHandle(const OvURL& url, int64_t offset, int64_t size, bool noException);
    // Over a device made by the caller.
    OvURLHandle(const OvURL& url, std::unique_ptr<OvURLDevice> device, bool noException);
    // Closes with abort; a failure of that close is logged, never thrown.
    virtual ~OvURLHandle();
    OvURLHandle(const OvURLHandle&) = delete;
    OvURLHandle& operator=(const OvURLHandle&) = delete;

    bool open(bool readOnly);
    // Fills up to size bytes at the cursor: the count, 0 at the end of the
    // data, -1 on failure (with noException; "Read error <url>", code 2).
    int64_t read(OvBufCursor& cursor, int64_t size);
    // Writes exactly size bytes from the cursor, in at most 100 device calls.
    bool write(OvBufCursor& cursor, int64_t size);
    void close(bool abort);

    // Neither opens the handle; -1 when not known.
    int64_t getSize();
    // Opens the handle for reading first when it is not open.
    int64_t peekSize();
    bool getLastModifiedAndSize(int64_t& size, int64_t& lastModified);
    // The device's local file descriptor (OvURLDevice::getLocalFileDescriptor):
    // -1 unless the handle is open on a local file. The descriptor is the
    // handle's; it stays valid until the handle closes.
    int getLocalFileDescriptor();

    // Copies everything source holds into destination in chunks (1 MiB, or
    // the listener's), reporting progress to the listener (may be null).
    // A handle already open goes on from its position. True when the source
    // was read to its end and every write succeeded; closes both.
    static bool copy(OvURLHandle& source, OvURLHandle& destination, OvURLCopyListener* listener);
    // Reads the next bytes, at most limit of them (-1: to the end), in reads
    // of at most chunk bytes, handing each piece to consume as it arrives;
    // returns how many were read. Exceptions of the handle pass through.
    int64_t readEach(int64_t limit, uint32_t chunk, const std::function<void(const uint8_t*, size_t)>& consume);

    const OvURL& getURL() const { return m_url; }
    OvURLDevice& getDevice() { return *m_device; }
    bool isOpen() const { return m_open; }

    // The device calls one write may make before it gives up.
    static constexpr uint32_t kWriteCallLimit = 100;

    static OvLogger* s_plog;

private:
    // Throws, or logs "<message>, status <code>" when noException is set.
    void fail(int code, const OvString& message);

    ACE_Recursive_Thread_Mutex m_lock;
    bool m_open = false;
    bool m_readOnly = true;
    const bool m_noException;
    OvURL m_url;
    std::unique_ptr<OvURLDevice> m_device;
};
