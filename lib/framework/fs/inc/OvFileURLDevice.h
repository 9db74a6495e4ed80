// The device behind "file" URLs: reads and writes a local file. A write
// refuses relative paths, creates missing parent directories, and either
// replaces the file (offset 0) or appends to a file exactly offset bytes long;
// a read starts at the offset. A write closed with abort is undone. Owned
// by its handle and used under its lock.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/FILE_IO.h>

#include "OvURLDevice.h"

class OvLogger;

class OvFileURLDevice : public OvURLDevice {
public:
    // Does not touch the disk.
    OvFileURLDevice(const OvURL& url, int64_t offset);
    // Reads through a descriptor the caller opened and checked (the device
    // owns it from now on): every open, read and size goes to what was
    // checked, never to whatever the path names by then. Read-only: an open
    // for writing throws 2.
    OvFileURLDevice(const OvURL& url, int descriptor, int64_t offset);
    ~OvFileURLDevice() override;

    // Failures throw OvStorageException: 3 for a file to read that cannot be
    // examined, 2 for every other open failure.
    bool open(bool readOnly) override;
    // With abort, what a write added is discarded: a new file is removed, a
    // continued one cut back to the offset.
    void close(bool abort) override;
    int64_t read(OvBufCursor& cursor, int64_t size) override;
    int64_t write(OvBufCursor& cursor, int64_t size) override;
    // From the file's status; the file need not be open. -1 when unknown.
    int64_t getSize() override;
    int64_t peekSize() override { return getSize(); }
    // Seconds since 1970, 0 when unknown.
    int64_t getLastModified() override;
    bool getLastModifiedAndSize(int64_t& size, int64_t& lastModified) override;
    int getLocalFileDescriptor() override;

    // The largest forward step of one seek when a read starts at an offset.
    static constexpr int64_t kSeekStep = 1073741827;

    static std::unique_ptr<OvURLDevice> create(const OvURL& url, int64_t offset, int64_t size);

    static OvLogger* s_plog;

private:
    void closeFile();

    OvString m_path;
    int64_t m_offset;
    // The caller's descriptor, -1 for a device that opens its path.
    int m_adopted = -1;
    ACE_FILE_IO m_file;
    bool m_fileOpen = false;
    bool m_writing = false;
};
