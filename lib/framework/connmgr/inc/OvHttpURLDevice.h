// The device behind "http" and "https" URL handles: one HTTP/1.1 transfer per
// open, a GET from the handle's offset for reading or a PUT whose body the
// caller hands over a block at a time, driven step by step through libcurl's
// multi interface so that each read or write moves data straight between the
// library and the caller's cursor. Body bytes beyond a read request wait in
// an overflow buffer. A HEAD request gives the size. Owned by its handle and
// used by one thread at a time under the handle's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "OvURLDevice.h"

class OvBuf;
class OvBufCursor;
class OvLogger;
struct curl_slist;

class OvHttpURLDevice : public OvURLDevice {
public:
    // An upload's response body: 4096-byte segments written through a
    // cursor at its start. What is kept is capped: a peer that sends more
    // than the cap fails the transfer instead of filling memory.
    class ResponseBody {
    public:
        static constexpr size_t kDefaultMaxBytes = 1024 * 1024;

        explicit ResponseBody(size_t maxBytes = kDefaultMaxBytes);
        ~ResponseBody();

        size_t size() const { return m_size; }
        size_t getMaxBytes() const { return m_maxBytes; }
        // True once a block was refused for going past the cap.
        bool isOverflowed() const { return m_overflowed; }
        std::string text() const;
        OvBuf& getBuffer() { return *m_buffer; }

    private:
        friend class OvHttpURLDevice;

        std::unique_ptr<OvBuf> m_buffer;
        std::unique_ptr<OvBufCursor> m_cursor;
        size_t m_size = 0;
        size_t m_maxBytes;
        bool m_overflowed = false;
    };

    // How long a transfer may go without activity, in milliseconds: per read
    // (and size peek), per write, and for the answer to a finished upload;
    // and the connect and total limits of a HEAD request. Process-wide.
    struct Waits {
        int readMs = 30000;
        int writeMs = 5000;
        int closeMs = 120000;
        int headConnectMs = 2000;
        int headTotalMs = 10000;
    };
    static Waits getWaits();
    // Tests shorten the waits; the defaults are the service's.
    static void setWaits(const Waits& waits);

    // The write callback of an upload's answer (CURLOPT_WRITEFUNCTION, with
    // CURLOPT_WRITEDATA the ResponseBody). Appends the block and returns its
    // size; a block that would take the body past its cap is not kept and 0
    // is returned, which ends the transfer with a write error.
    static size_t writeResponseBody(char* data, size_t size, size_t count, void* userData);

    // Does not contact the server. offset: where a read starts, or the
    // offset sent with a write (0 or less: none); size: the size declared
    // for an upload, -1 for a chunked one.
    OvHttpURLDevice(const OvURL& url, int64_t offset, int64_t size);
    // Aborts an open transfer; never throws.
    ~OvHttpURLDevice() override;

    static std::unique_ptr<OvURLDevice> create(const OvURL& url, int64_t offset, int64_t size);

    // True; OvStorageException 1 when the library's handles cannot be made.
    bool open(bool readOnly) override;
    // Finishes an upload unless abort and waits for its answer. Throws
    // OvStorageException: 10 for a 409 whose body is exactly "HASH
    // MISMATCH", 9 for another 409, 1 for another failure, 8 "Incomplete
    // upload" for an upload that did not end with success.
    void close(bool abort) override;
    // Bytes appended at the cursor (the request is filled unless the body
    // ends first), 0 at the end of a successful body, -1 on failure.
    int64_t read(OvBufCursor& cursor, int64_t size) override;
    // Bytes taken from the cursor (which holds at least size bytes), or -1.
    int64_t write(OvBufCursor& cursor, int64_t size) override;
    // A HEAD request: the Content-Length, 0 without one, -1 on failure.
    int64_t getSize() override;
    // The Content-Length of the running GET, read without losing body bytes;
    // -1 when the transfer ends without one or fails.
    int64_t peekSize() override;
    // Not known over HTTP: 0.
    int64_t getLastModified() override;
    bool getLastModifiedAndSize(int64_t& size, int64_t& lastModified) override;

    // A Content-Length header line (name compared without regard to case,
    // value as HTTP allows: optional blanks around the digits); false for
    // any other line.
    static bool parseContentLength(const char* line, size_t length, int64_t& out);

    static OvLogger* s_plog;

private:
    static size_t curlWrite(char* data, size_t size, size_t count, void* self);
    static size_t curlRead(char* data, size_t size, size_t count, void* self);
    static size_t curlHeader(char* data, size_t size, size_t count, void* self);
    static size_t curlHeaderHead(char* data, size_t size, size_t count, void* result);

    void setOptions();
    // Drives the transfer until the request is done, the transfer ends or
    // the wait passes without activity; false when a step failed.
    bool invokeCurl(OvBufCursor* cursor, int64_t count, int waitMs);
    bool doMultiPerform();
    bool doWait(int waitMs);
    void resetOverflow();
    void releaseHandles();
    OvString failureText(const wchar_t* what) const;

    std::string m_requestUrl;
    int64_t m_offset;
    int64_t m_size;
    bool m_readOnly = true;
    void* m_multi = nullptr;
    void* m_easy = nullptr;
    OvBufCursor* m_cursor = nullptr;
    int64_t m_cbOpLen = 0;
    int64_t m_transferred = 0;
    bool m_bClosed = false;
    curl_slist* m_headers = nullptr;
    std::string m_range;
    OvString m_label;
    std::unique_ptr<OvBuf> m_overflow;
    std::unique_ptr<OvBufCursor> m_overflowWriter;
    std::unique_ptr<OvBufCursor> m_overflowReader;
    int64_t m_overflowWritten = 0;
    int64_t m_overflowRead = 0;
    bool m_success = false;
    bool m_bAwaitingResponse = false;
    int32_t m_responseCode = -1;
    int64_t m_contentLength = -1;
    bool m_peekPending = false;
    std::unique_ptr<ResponseBody> m_responseBody;
    int m_stillRunning = 0;
    // An upload's body ends only when close asks for it; until then the read
    // callback pauses the transfer when the caller's bytes are used up.
    bool m_uploadEnding = false;
    bool m_uploadPaused = false;
    // A download holds body bytes beyond the overflow until the next read.
    bool m_downloadPaused = false;
    // When the running wait began, or activity was last seen.
    int64_t m_idleSinceMs = 0;

    static std::atomic<int> s_readMs, s_writeMs, s_closeMs, s_headConnectMs, s_headTotalMs;
};
