// The HTTP URL device's collection of an upload's response body: the write
// callback libcurl calls once per block of body bytes, and the buffer it
// fills. The body is read after the transfer (a 409 whose body is exactly
// "HASH MISMATCH" marks a file data mismatch). What is kept is capped: a
// peer that sends more than the cap fails the transfer instead of filling
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class OvBuf;
class OvBufCursor;

class OvHttpURLDevice {
public:
    // An upload's response body: 4096-byte segments written through a
    // cursor at its start.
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

    // The write callback (CURLOPT_WRITEFUNCTION, with CURLOPT_WRITEDATA the
    // ResponseBody). Appends the block and returns its size; a block that
    // would take the body past its cap is not kept and 0 is returned, which
    // ends the transfer with a write error.
    static size_t writeResponseBody(char* data, size_t size, size_t count, void* userData);
};
