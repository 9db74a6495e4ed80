/*
 * Builds the byte keys and values passed to Berkeley DB and decodes keys back into paths, numbers
 * and types. Numbers are written high byte first and texts as zero-terminated UTF-8, so the
 * default bytewise comparison gives a useful order. The data is either a malloc buffer this object
 * owns, marked by m_owned, or memory of someone else that it only points to. The setters drop the
 * previous data first, directly or through allocate.
 */
#include "OvDbt.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "OvDataBlock.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvObjectType.h"
#include "OvUtf8.h"

OvLogger* OvDbt::s_plog = ovGetLogger(L"datastore.bdb.dbt");

namespace {

// High byte first: 258 becomes six zero bytes, then 1 and 2. Byte order is thus numeric order for
// unsigned values, while a negative number cast to unsigned sorts after the positive ones.
void putU64(uint8_t* out, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// The bytes of one key text: UTF-8 of each 16-bit unit and a zero byte.
uint32_t keyTextSize(const OvString& text) { return utf8ByteCount(text) + 1; }

// The NUL-terminated UTF-8 text at [pos, size) of a key; pos moves past the
// NUL (or to the end when there is none).
OvString readKeyText(const uint8_t* bytes, uint32_t size, uint32_t& pos)
{
    // pos must not exceed size, as the unsigned subtraction would wrap. For the five bytes "ab",
    // zero, "cd", the first call returns "ab" and leaves pos at 3; the second finds no zero,
    // returns "cd" and leaves pos at 5.
    const uint8_t* start = bytes + pos;
    const void* nul = std::memchr(start, 0, size - pos);
    const uint32_t len = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start)
                             : size - pos;
    pos += len + (nul ? 1 : 0);
    OvString out;
    // A terminated text is decoded where it lies; only one that runs to the
    // end of the key needs a terminated copy.
    if (nul)
        fromUtf8(reinterpret_cast<const char*>(start), out);
    else
        fromUtf8(std::string(reinterpret_cast<const char*>(start), len), out);
    return out;
}

} // namespace

OvDbt::OvDbt() = default;

OvDbt::~OvDbt() { freeOwned(); }

void OvDbt::freeOwned()
{
    if (m_owned)
        std::free(get_data());
    m_owned = false;
    set_data(nullptr);
    set_size(0);
    set_flags(0);
}

uint8_t* OvDbt::allocate(uint32_t n)
{
    freeOwned();
    // malloc may return null for zero bytes, which would look like exhausted memory, so at least
    // one byte is requested. It has to be malloc because freeOwned uses std::free.
    auto* bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!bytes)
        throw std::bad_alloc();
    m_owned = true;
    set_data(bytes);
    set_size(n);
    set_ulen(n);
    set_flags(DB_DBT_APPMALLOC);
    return bytes;
}

// Nothing is checked here: the caller must have room for the encoded text and its zero byte. out
// ends just past the zero, ready for the next text.
void OvDbt::appendKeyText(uint8_t*& out, const OvString& text)
{
    // Keys are nearly all ASCII: those units are copied without the encoder.
    for (wchar_t c : text) {
        if (static_cast<uint32_t>(c) < 0x80)
            *out++ = static_cast<uint8_t>(c);
        else
            out += utf8Encode(c, reinterpret_cast<char*>(out));
    }
    *out++ = 0;
}

void OvDbt::setFromBuf(const OvPath& path)
{
    uint8_t* out = allocate(keyTextSize(path.getPath()));
    OV_LOG(s_plog, 9, L"OvDbt: OvPath setFromBuf p=" << static_cast<const void*>(out));
    appendKeyText(out, path.getPath());
}

void OvDbt::setFromBuf(const OvPath& path, uint8_t* room, uint32_t roomSize)
{
    const OvString& text = path.getPath();
    // A 16-bit unit takes at most three UTF-8 bytes, so ten units need up to 31 with the zero.
    // Less room than that falls back to an allocated buffer, even if the actual text would fit.
    // The 64-bit product cannot wrap.
    if (uint64_t(text.size()) * 3 + 1 > roomSize) {
        setFromBuf(path);
        return;
    }
    freeOwned();
    uint8_t* out = room;
    appendKeyText(out, text);
    // The room stays the caller's and must live as long as this key is used.
    set_data(room);
    set_size(static_cast<uint32_t>(out - room));
}

void OvDbt::setFromBuf(const OvDataBlock& block)
{
    freeOwned();
    OV_LOG(s_plog, 9, L"OvDbt: OvDataBlock setFromBuf p=" << static_cast<const void*>(block.getData()));
    // The block's bytes are not copied, so the block must outlive the use of this object.
    set_data(block.getData());
    set_size(block.getSize());
}

void OvDbt::setFromChangeId(int64_t changeId)
{
    uint8_t* out = allocate(8);
    OV_LOG(s_plog, 9, L"OvDbt: OvChangeId setFromBuf p=" << static_cast<const void*>(out));
    putU64(out, static_cast<uint64_t>(changeId));
}

void OvDbt::setFromBuf(uint32_t userId, const OvObjectType& type, const OvPath& path)
{
    const OvString typeText(type.getText().rbegin(), type.getText().rend());
    // The size must equal what is written below: type text "ab" and path "/x" take 8 + 3 + 3 = 14
    // bytes.
    uint8_t* out = allocate(8 + keyTextSize(typeText) + keyTextSize(path.getPath()));
    OV_LOG(s_plog, 9, L"OvDbt: userid/objecttype setFromBuf p=" << static_cast<const void*>(out));
    putU64(out, userId);
    out += 8;
    appendKeyText(out, typeText);
    appendKeyText(out, path.getPath());
}

void OvDbt::setFromParentPath(const OvPath& parent)
{
    uint8_t* out = allocate(keyTextSize(parent.getPath()));
    OV_LOG(s_plog, 9, L"OvDbt: parentPath setFromBuf p=" << static_cast<const void*>(out));
    appendKeyText(out, parent.getPath());
}

void OvDbt::setFromBuf(int64_t value) { putU64(allocate(8), static_cast<uint64_t>(value)); }

void OvDbt::setFromBuf(bool value) { *allocate(1) = value ? 1 : 0; }

void OvDbt::setMallocForRead()
{
    freeOwned();
    set_flags(DB_DBT_MALLOC);
}

void OvDbt::setExistenceOnly()
{
    freeOwned();
    // A partial read of zero bytes into user memory copies no data, so a get shows by its return
    // code alone whether the key exists.
    set_flags(DB_DBT_USERMEM | DB_DBT_PARTIAL);
    set_ulen(0);
    set_dlen(0);
    set_doff(0);
}

void* OvDbt::release()
{
    void* data = get_data();
    // With ownership cleared, the destructor leaves the buffer alone; whoever takes the pointer
    // must free it.
    m_owned = false;
    set_data(nullptr);
    set_size(0);
    return data;
}

OvPath OvDbt::toPath(const Dbt& key)
{
    uint32_t pos = 0;
    return OvPath(readKeyText(static_cast<const uint8_t*>(key.get_data()), key.get_size(), pos), L'/');
}

int64_t OvDbt::toInt64(const Dbt& key)
{
    // Longer keys are accepted and only their first eight bytes read, which toUserIdObjectType
    // relies on.
    if (key.get_size() < 8)
        OV_THROW(OvContigBufException(L"offset is past the end of buffer"));
    const auto* bytes = static_cast<const uint8_t*>(key.get_data());
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | bytes[i];
    return static_cast<int64_t>(v);
}

bool OvDbt::toBool(const Dbt& key)
{
    return key.get_size() > 0 && static_cast<const uint8_t*>(key.get_data())[0] != 0;
}

void OvDbt::toUserIdObjectType(const Dbt& key, uint32_t& userId, OvObjectType& type, OvPath& path)
{
    // toInt64 throws for a key under eight bytes, so starting the texts at position 8 stays within
    // the key.
    userId = static_cast<uint32_t>(toInt64(key));
    const auto* bytes = static_cast<const uint8_t*>(key.get_data());
    uint32_t pos = 8;
    const OvString reversed = readKeyText(bytes, key.get_size(), pos);
    type.parse(OvString(reversed.rbegin(), reversed.rend()));
    path = OvPath(readKeyText(bytes, key.get_size(), pos), L'/');
}
