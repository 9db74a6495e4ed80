#include "OvHttpURLDevice.h"

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.httpdevice");
} // namespace

OvHttpURLDevice::ResponseBody::ResponseBody(size_t maxBytes)
    : m_buffer(std::make_unique<OvBuf>(true, 4096)), m_cursor(std::make_unique<OvBufCursor>(*m_buffer)),
      m_maxBytes(maxBytes)
{
}

OvHttpURLDevice::ResponseBody::~ResponseBody()
{
    m_cursor.reset();
}

std::string OvHttpURLDevice::ResponseBody::text() const
{
    std::string out(m_size, '\0');
    OvBufCursor reader(*m_buffer);
    if (m_size)
        reader.read(&out[0], static_cast<uint32_t>(m_size));
    return out;
}

size_t OvHttpURLDevice::writeResponseBody(char* data, size_t size, size_t count, void* userData)
{
    ResponseBody* body = static_cast<ResponseBody*>(userData);
    // size and count come from the library; their product is checked so that
    // an overflow cannot pass for a small block.
    if (count != 0 && size > SIZE_MAX / count)
        return 0;
    const size_t n = size * count;
    if (n == 0)
        return 0;
    if (n > body->m_maxBytes - body->m_size) {
        if (!body->m_overflowed)
            OV_LOG(s_plog, 5, L"HTTP response body over " << body->m_maxBytes << L" bytes; transfer ended");
        body->m_overflowed = true;
        return 0;
    }
    // Nothing may unwind through the library's C frames: a segment that
    // cannot be had ends the transfer like an overflow.
    try {
        body->m_cursor->write(data, static_cast<uint32_t>(n));
    } catch (...) {
        OV_LOG(s_plog, 5, L"HTTP response body: no memory for a further segment; transfer ended");
        return 0;
    }
    body->m_size += n;
    return n;
}
