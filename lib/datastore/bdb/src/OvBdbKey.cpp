/*
 * Builds index keys by appending typed parts to a byte string, and reads them back part by part.
 * Nothing in the bytes tells the type of a part, so a reader must ask for the parts in the order
 * they were put. Finished keys leave as malloc'd copies, in one form for Berkeley DB to free and
 * one for it to reallocate.
 */
#include "OvBdbKey.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <db_cxx.h>

#include "OvException.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"datastore.bdb.dbt");

void* mallocCopy(const std::string& bytes)
{
    // malloc(0) may return null, which would pass for lack of memory, so an empty key still gets
    // one byte.
    void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!data)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return data;
}
} // namespace

void OvBdbKey::putU64(uint64_t value)
{
    // The highest byte goes first: 258 becomes six zero bytes, then 1 and 2. With the lowest
    // first, 256 would sort ahead of 1.
    for (int shift = 56; shift >= 0; shift -= 8)
        m_bytes.push_back(static_cast<char>(value >> shift));
}

void OvBdbKey::putU32(uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        m_bytes.push_back(static_cast<char>(value >> shift));
}

void OvBdbKey::putFlag(bool value) { m_bytes.push_back(value ? 1 : 0); }

void OvBdbKey::putText(const OvString& text)
{
    char unit[4];
    for (wchar_t c : text)
        m_bytes.append(unit, static_cast<size_t>(utf8Encode(c, unit)));
    m_bytes.push_back(0);
}

void OvBdbKey::putPath(const OvPath& path) { putText(path.getPath()); }

void OvBdbKey::giveTo(Dbt& out) const
{
    out.set_data(mallocCopy(m_bytes));
    out.set_size(static_cast<uint32_t>(m_bytes.size()));
    out.set_flags(DB_DBT_APPMALLOC);
}

void OvBdbKey::copyForCursor(Dbt& out) const
{
    // Whatever out held is freed, so its data must be null or come from malloc.
    std::free(out.get_data());
    out.set_data(mallocCopy(m_bytes));
    out.set_size(static_cast<uint32_t>(m_bytes.size()));
    out.set_ulen(static_cast<uint32_t>(m_bytes.size()));
    out.set_flags(DB_DBT_REALLOC);
}

OvBdbKeyReader::OvBdbKeyReader(const Dbt& key)
    : m_bytes(static_cast<const uint8_t*>(key.get_data())), m_size(key.get_size())
{
}

void OvBdbKeyReader::need(uint32_t n) const
{
    // m_pos never passes m_size, so the subtraction cannot wrap, as m_pos + n could.
    if (m_size - m_pos < n)
        OV_THROW(OvContigBufException(L"offset is past the end of buffer"));
}

uint64_t OvBdbKeyReader::getU64()
{
    need(8);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | m_bytes[m_pos++];
    return value;
}

uint32_t OvBdbKeyReader::getU32()
{
    need(4);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | m_bytes[m_pos++];
    return value;
}

bool OvBdbKeyReader::getFlag()
{
    need(1);
    return m_bytes[m_pos++] != 0;
}

OvString OvBdbKeyReader::getText()
{
    const uint8_t* start = m_bytes + m_pos;
    const void* nul = std::memchr(start, 0, m_size - m_pos);
    // A text without a closing zero runs to the end of the key, and at the end the result is empty
    // rather than an exception. From "ab", zero, "c", zero, the first call returns "ab" and moves
    // to position 3, where "c" starts.
    const uint32_t len = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start) : m_size - m_pos;
    OvString out;
    fromUtf8(std::string(reinterpret_cast<const char*>(start), len), out);
    m_pos += len + (nul ? 1 : 0);
    return out;
}
