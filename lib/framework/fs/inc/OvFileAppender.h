// The log file: writes every line through a UTF-8 file stream and rotates the
// file to "<name>.1" once the text written reaches the configured size. Has no
// lock of its own: the logger that owns it serialises appends and rotation.
#pragma once

#include <cstdint>

#include <ace/config-lite.h>

#include "OvFileOutputStream.h"
#include "OvLogAppender.h"
#include "OvString.h"

class OvFileAppender : public OvStreamAppender {
public:
    static constexpr int64_t kDefaultMaxSize = 10485760;

    // Opens (or creates) the file for appending; maxSize 0 or less never
    // rotates. A file that cannot be opened is logged and then written to
    // nowhere.
    OvFileAppender(const OvString& fileName, int64_t maxSize);
    ~OvFileAppender() override;

    // Rotates first when the counted size has reached the threshold, then
    // writes the line and flushes it to the file before returning.
    void append(const OvString& line) override;
    // Forces the system's buffers of the file to disk; a failure only sets errno.
    void flush() override;

    const OvString& getFileName() const { return m_fileName; }
    // Text written so far in 16-bit units, from the file's length at open.
    int64_t getCountedSize() const { return m_size; }

private:
    void open();
    void close();
    void rotate();
    void write(const OvString& text, bool counted);

    OvString m_fileName;
    ACE_HANDLE m_handle;
    OvFileOutputStream m_fileStream; // writes through m_handle, across reopens
    int64_t m_threshold;
    int64_t m_maxSize;
    int64_t m_size = 0;
    // Set while rotating: a line logged by the rotation itself (a failed move
    // or open) is written to the current file instead of rotating again.
    bool m_rotating = false;
};
