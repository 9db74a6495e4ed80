#include "OvLogMsg.h"

namespace {
// The depth of the record dump being written, per thread: dumps written by
// two threads at once (a query's log line beside a listener's) each keep
// their own, and no thread writes what another reads.
thread_local int g_indent = 0;
} // namespace

OvLogMsg::LogBuf::LogBuf()
{
    m_chars[0] = L'\0';
    m_chars[kCapacity] = L'\0';
    setp(m_chars, m_chars + kCapacity);
}

void OvLogMsg::LogBuf::reset()
{
    setp(m_chars, m_chars + kCapacity);
    m_chars[0] = L'\0';
}

OvLogMsg::LogBuf::int_type OvLogMsg::LogBuf::overflow(int_type)
{
    // Full: refuse the character; the stream records the failure and keeps
    // what was written.
    return traits_type::eof();
}

OvLogMsg::OvLogMsg() : std::wostream(nullptr)
{
    rdbuf(&m_buf);
}

const wchar_t* OvLogMsg::c_str()
{
    // pptr never passes the capacity, so this slot is inside the array.
    *(const_cast<wchar_t*>(m_buf.text()) + m_buf.length()) = L'\0';
    return m_buf.text();
}

void OvLogMsg::clear_text()
{
    m_buf.reset();
    std::wostream::clear();
}

int OvLogMsg::getIndent() { return g_indent; }
void OvLogMsg::setIndent(int depth) { g_indent = depth; }

void OvLogMsg::writeIndent(std::wostream& os)
{
    for (int i = 0; i < g_indent; ++i)
        os << L'\t';
}
