// Progress of OvURLHandle::copy: the chunk size of the copy and how many
// chunks pass between two reports. Called on the copying thread.
#pragma once

#include <cstdint>

class OvURLCopyListener {
public:
    virtual ~OvURLCopyListener() = default;
    // Bytes per read of the copy; only the low 32 bits are used.
    virtual int64_t getChunkSize() { return 1048576; }
    // A report after every this many chunks.
    virtual int getProgressInterval() { return 1; }
    // totalBytes is the source's size, -1 when it is not known.
    virtual void copyProgress(int64_t bytesCopied, int64_t totalBytes) = 0;
};
