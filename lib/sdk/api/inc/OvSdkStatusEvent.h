// A snapshot of the core's overall state handed to the program's status
// listener: connection, metadata sync, local folder watching and scanning,
// bandwidth, upload backlog and the active transfers. Owned by the core and
// valid only during statusChanged; a program that needs a value later copies it.
#pragma once

#include <cstdint>

namespace OV {

class OvFileTransferStatusIterator;

class OvStatusEvent {
public:
    virtual ~OvStatusEvent() = default;
    virtual bool isConnected() const = 0;
    virtual bool isMetadataSyncActive() const = 0;
    virtual bool hasDownloads() const = 0;
    // Current rates as the core measured them.
    virtual int getUploadBandwidth() const = 0;
    virtual int getDownloadBandwidth() const = 0;
    // Uploads waiting, and the bytes they still have to send.
    virtual int getUploadCount() const = 0;
    virtual int64_t getUploadBytes() const = 0;
    // False only when both the watch and the scan texts are empty.
    virtual bool isFileSystemBusy() const = 0;
    // The folder being watched or scanned: a new array the caller frees with
    // delete[]; empty when none.
    virtual wchar_t* getFsWatchStatus() const = 0;
    virtual wchar_t* getFsScanStatus() const = 0;
    // New iterators the caller deletes; null when the list is empty.
    virtual OvFileTransferStatusIterator* getDownloads() const = 0;
    virtual OvFileTransferStatusIterator* getUploads() const = 0;
};

} // namespace OV
