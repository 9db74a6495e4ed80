// A source of bytes addressed by URL (a local file, an HTTP resource) that
// can fill a byte buffer. Only the reading side that buffers need is here;
// the concrete handles and their devices live with file transfer.
#pragma once

#include <cstdint>

class OvBufCursor;

class OvURLHandle {
public:
    virtual ~OvURLHandle() = default;

    // Opens the handle when it is not open yet, then reads at most maxBytes
    // from its device into the cursor's buffer through the cursor, which
    // advances over what was read. Returns the count read, 0 at the end of the
    // data, -1 on a read error.
    virtual int64_t read(OvBufCursor& cursor, uint64_t maxBytes) = 0;
    // The size of the data behind the handle, negative when it cannot be
    // told (a stream of unknown length).
    virtual int64_t peekSize() { return -1; }
};
