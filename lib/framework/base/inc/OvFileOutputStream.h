// A wide output stream writing UTF-8 to the file whose handle lives in the
// owner's field (see OvFileStreambuf). Destruction does not flush.
#pragma once

#include <ostream>

#include "OvFileStreambuf.h"

class OvFileOutputStream : public std::wostream {
public:
    explicit OvFileOutputStream(ACE_HANDLE* handleSlot) : std::wostream(nullptr), m_buf(handleSlot)
    {
        rdbuf(&m_buf);
    }
    OvFileOutputStream(const OvFileOutputStream&) = delete;
    OvFileOutputStream& operator=(const OvFileOutputStream&) = delete;

private:
    OvFileStreambuf m_buf;
};
