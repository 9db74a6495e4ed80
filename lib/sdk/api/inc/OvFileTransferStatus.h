// Views of one transfer listed by a status event, and the iterator over such
// a list. Both point into the event and are valid only while it is; the
// program deletes every iterator and status it was given.
#pragma once

#include <cstdint>

namespace OV {

class OvFileTransferStatus {
public:
    virtual ~OvFileTransferStatus() = default;
    // The file group's datastore id and the file's name, owned by the event.
    virtual const wchar_t* getDsid() = 0;
    virtual const wchar_t* getDisplayName() = 0;
    // Bytes transferred so far, and the transfer's whole size.
    virtual int64_t getOffset() = 0;
    virtual int64_t getTotalBytes() = 0;
};

class OvFileTransferStatusIterator {
public:
    virtual ~OvFileTransferStatusIterator() = default;
    virtual bool hasNext() = 0;
    // A new status for the next transfer, or null (without moving) at the end.
    virtual OvFileTransferStatus* next() = 0;
};

} // namespace OV
