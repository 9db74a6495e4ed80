// The fixed-capacity wide message stream in which every log and exception text
// is composed. Its 2047-character buffer lives inside the object, so composing
// a message never allocates; output past the capacity is dropped and sets the
// stream's error state. Owned by the composing call site, one thread.
#pragma once

#include <ostream>
#include <streambuf>

#include "OvString.h"

class OvLogMsg : public std::wostream {
public:
    static constexpr size_t kCapacity = 2047;

    class LogBuf : public std::wstreambuf {
    public:
        LogBuf();
        const wchar_t* text() const { return m_chars; }
        size_t length() const { return static_cast<size_t>(pptr() - pbase()); }
        void reset();

    protected:
        int_type overflow(int_type c) override;

    private:
        wchar_t m_chars[kCapacity + 1]; // the last slot is the permanent terminator
    };

    OvLogMsg();
    OvLogMsg(const OvLogMsg&) = delete;
    OvLogMsg& operator=(const OvLogMsg&) = delete;

    // Copy of the characters written so far.
    OvString str() const { return OvString(m_buf.text(), m_buf.length()); }
    // Zero-terminated view of the characters written so far (valid until the next write).
    const wchar_t* c_str();
    size_t length() const { return m_buf.length(); }
    // Empties the stream and clears its error state.
    void clear_text();

    // The process-wide message indentation depth used by nested text dumps.
    static int getIndent();
    static void setIndent(int depth);
    static void resetIndent() { setIndent(0); }
    // Writes the current indentation depth as tab characters.
    static void writeIndent(std::wostream& os);

private:
    LogBuf m_buf;
};
