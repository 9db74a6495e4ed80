#include "OvFileStreambuf.h"

#include <cstdint>

#include <ace/ACE.h>
#include <ace/OS_NS_unistd.h>

#include "OvUtf8.h"

namespace {

constexpr int kCharSlots = 1024;
constexpr int kByteSlots = 1028;
constexpr int kRawReadBytes = 2048;

} // namespace

OvFileStreambuf::OvFileStreambuf(ACE_HANDLE* handleSlot)
    : m_handleSlot(handleSlot),
      m_chars(new wchar_t[kCharSlots]()),
      m_bytes(new char[kByteSlots]()),
      m_getArea(new wchar_t[kRawReadBytes / 2]())
{
    setp(m_chars.get(), m_chars.get() + kPutChars);
}

void OvFileStreambuf::writeBytes(int n)
{
    const ACE_HANDLE h = *m_handleSlot;
    // A failed write loses only log text; the writer must not fail for it.
    if (n > 0 && h != ACE_INVALID_HANDLE)
        ACE::write_n(h, m_bytes.get(), static_cast<size_t>(n));
}

OvFileStreambuf::int_type OvFileStreambuf::overflow(int_type c)
{
    const bool withC = !traits_type::eq_int_type(c, traits_type::eof());
    const wchar_t* p = pbase();
    const wchar_t* end = pptr();
    const std::ptrdiff_t count = (end - p) + (withC ? 1 : 0);
    int pending = 0;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const wchar_t ch = p + i < end ? p[i] : traits_type::to_char_type(c);
        pending += utf8Encode(ch, m_bytes.get() + pending);
        // At most 1020 bytes are pending before a character adds up to 3, so
        // each chunk stays within 1023 bytes and ends on a character.
        if (i + 1 == count || pending > kFlushAbove) {
            writeBytes(pending);
            pending = 0;
        }
    }
    setp(m_chars.get(), m_chars.get() + kPutChars);
    return traits_type::not_eof(c);
}

int OvFileStreambuf::sync()
{
    if (pptr() > pbase())
        overflow(traits_type::eof());
    return 0;
}

OvFileStreambuf::int_type OvFileStreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const ACE_HANDLE h = *m_handleSlot;
    if (h == ACE_INVALID_HANDLE)
        return traits_type::eof();
    // The raw bytes become 16-bit units as they lie in memory; reading has
    // its own area so that it never disturbs pending output.
    uint16_t raw[kRawReadBytes / 2];
    const ssize_t got = ACE_OS::read(h, raw, sizeof raw);
    if (got <= 0)
        return traits_type::eof();
    const auto units = static_cast<size_t>(got) / 2;
    if (units == 0)
        return traits_type::eof();
    wchar_t* area = m_getArea.get();
    for (size_t i = 0; i < units; ++i)
        area[i] = static_cast<wchar_t>(raw[i]);
    setg(area, area, area + units);
    return traits_type::to_int_type(*gptr());
}
