// A wide stream buffer that writes its text to a file as UTF-8 (at most 3
// bytes a 16-bit unit). It reads the file handle through its owner's handle
// field at every write, so the owner may close and reopen the file (rotation)
// without rebuilding the stream. Belongs to one thread at a time.
#pragma once

#include <memory>
#include <streambuf>

#include <ace/config-lite.h>

class OvFileStreambuf : public std::wstreambuf {
public:
    // Characters of the put area; one more slot stays spare.
    static constexpr int kPutChars = 1023;
    // Bytes pending beyond which encoded text is written out.
    static constexpr int kFlushAbove = 1020;

    explicit OvFileStreambuf(ACE_HANDLE* handleSlot);
    // Frees the buffers without flushing: by then the owner may have closed
    // the handle, and its number may already belong to another file.
    ~OvFileStreambuf() override = default;
    OvFileStreambuf(const OvFileStreambuf&) = delete;
    OvFileStreambuf& operator=(const OvFileStreambuf&) = delete;

protected:
    // Writes pending text; returns 0.
    int sync() override;
    // Raw 16-bit units from the file, no decoding.
    int_type underflow() override;
    // Encodes the pending characters and c (unless end-of-file) and writes
    // them in chunks of at most 1023 bytes, each a whole number of characters.
    int_type overflow(int_type c) override;

private:
    void writeBytes(int n);

    ACE_HANDLE* m_handleSlot;
    std::unique_ptr<wchar_t[]> m_chars;
    std::unique_ptr<char[]> m_bytes;
    std::unique_ptr<wchar_t[]> m_getArea;
};
