// What stands behind a URL handle for one scheme: opens, reads, writes and
// sizes the data a URL names. Owned by exactly one handle and used only under
// that handle's lock. Failures are thrown as OvStorageException; read and
// write report an error as -1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "OvURL.h"

class OvBufCursor;

class OvURLDevice {
public:
    // Makes a device for a URL's scheme, given the offset where reading starts
    // or writing continues and the total size to be written (-1 unknown).
    using Factory = std::unique_ptr<OvURLDevice> (*)(const OvURL& url, int64_t offset, int64_t size);

    explicit OvURLDevice(const OvURL& url) : m_url(url) {}
    virtual ~OvURLDevice() = default;
    OvURLDevice(const OvURLDevice&) = delete;
    OvURLDevice& operator=(const OvURLDevice&) = delete;

    // The device of the URL's scheme (compared exactly, case included); an
    // unknown scheme throws OvStorageException 1 "Unknown URL scheme <scheme>".
    static std::unique_ptr<OvURLDevice> create(const OvURL& url, int64_t offset, int64_t size);
    // The module that implements a scheme's device names it here once, while
    // the library loads.
    static bool registerScheme(const OvString& scheme, Factory factory);

    virtual bool open(bool readOnly) = 0;
    virtual void close(bool abort) = 0;
    // Appends at most size bytes at the cursor; the count, 0 at the end, -1.
    virtual int64_t read(OvBufCursor& cursor, int64_t size) = 0;
    // Consumes at most size bytes from the cursor; the count or -1.
    virtual int64_t write(OvBufCursor& cursor, int64_t size) = 0;
    // -1 when not known.
    virtual int64_t getSize() = 0;
    virtual int64_t peekSize() = 0;
    virtual int64_t getLastModified() = 0;
    virtual bool getLastModifiedAndSize(int64_t& size, int64_t& lastModified) = 0;
    // The open descriptor of the local file behind the device, positioned
    // where the next read or write goes, for copies that the kernel can do;
    // -1 when the device is not an open local file.
    virtual int getLocalFileDescriptor() { return -1; }

    const OvURL& getURL() const { return m_url; }
    // Sent by devices that speak to a server.
    const std::string& getUserAgent() const { return m_userAgent; }
    void setUserAgent(const std::string& agent) { m_userAgent = agent; }

private:
    OvURL m_url;
    std::string m_userAgent;
};
