// Destinations of formatted log lines. An appender belongs to one logger, which
// serialises calls to it under the logger's lock.
#pragma once

#include <ostream>

#include "OvString.h"

class OvLogAppender {
public:
    virtual ~OvLogAppender() = default;
    // Takes one complete formatted line (ending in a line feed unless cut).
    virtual void append(const OvString& line) = 0;
    virtual void flush() {}
};

// Writes to a wide stream it does not own (standard error or output).
class OvStreamAppender : public OvLogAppender {
public:
    explicit OvStreamAppender(std::wostream* stream) : m_stream(stream) {}
    void append(const OvString& line) override;
    void flush() override;

protected:
    std::wostream* m_stream;
};

// Standard error and standard output as UTF-8 byte streams. The process's wide
// streams are not used because their conversion depends on the C locale, which
// would drop every non-ASCII character in the default "C" locale.
class OvStdStreamAppender : public OvLogAppender {
public:
    enum Stream { StdErr, StdOut };
    explicit OvStdStreamAppender(Stream which) : m_which(which) {}
    void append(const OvString& line) override;

private:
    Stream m_which;
};

// The debugger channel; there is none on Linux, so lines are dropped.
class OvWin32DebugAppender : public OvLogAppender {
public:
    void append(const OvString& line) override;
};
