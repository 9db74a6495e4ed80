/*
 * Holds one typed value as an encoded block inside a reference-counted byte buffer. Setters obtain
 * a buffer nobody else uses, write a block and remember its offset in m_block; getters decode the
 * header at that offset, check the type and then read the data. The static readers do the same for
 * a block in any buffer, without a value object. A value with no buffer is null. Comparisons and
 * printing go through the getters, so they follow the same type checks.
 */
#include "OvValue.h"
#include "OvSoleOwner.h"

#include <cstring>

#include "OvBlock.h"
#include "OvContigBuf.h"
#include "OvPath.h"
#include "OvUtf8.h"

namespace {

// Types not listed, including ones unknown here, are presented as binary.
uint8_t codeOfBlock(uint8_t blockType)
{
    switch (blockType) {
    case OV_BLOCK_NULL: return OvValue::TYPE_NULL;
    case OV_BLOCK_INT: return OvValue::TYPE_INT;
    case OV_BLOCK_UINT: return OvValue::TYPE_UINT;
    case OV_BLOCK_BOOL: return OvValue::TYPE_BOOL;
    case OV_BLOCK_STRING: return OvValue::TYPE_STRING;
    case OV_BLOCK_PATH: return OvValue::TYPE_PATH;
    default: return OvValue::TYPE_BINARY;
    }
}

int compareWide(const OvString& a, const OvString& b)
{
    // By 16-bit code unit; wchar_t holds one unit, never above 0xFFFF.
    return a.compare(b);
}

} // namespace

// The signedness of the argument picks the block type and its width does not matter: 5 and 5L are
// equal, whereas 5 and 5u are values of different types.
OvValue::OvValue(int v) { setSigned(v); }
OvValue::OvValue(long v) { setSigned(v); }
OvValue::OvValue(long long v) { setSigned(v); }
OvValue::OvValue(unsigned int v) { setUnsigned(v); }
OvValue::OvValue(unsigned long v) { setUnsigned(v); }
OvValue::OvValue(unsigned long long v) { setUnsigned(v); }
OvValue::OvValue(bool v) { setBool(v); }
OvValue::OvValue(const char* text) { setString(text); }
// Passing c_str() means the stored text ends at the first NUL in the string.
OvValue::OvValue(const std::string& text) { setString(text.c_str()); }
OvValue::OvValue(const wchar_t* text) { setString(OvString(text ? text : L"")); }
OvValue::OvValue(const OvString& text) { setString(text); }
OvValue::OvValue(const OvPath& path) { setPath(path); }
OvValue::OvValue(const OvBinary& bytes) { setBinary(bytes); }

// Gives the setters a buffer they may overwrite. A shared one is left to its other holders and
// replaced, so a setter never alters another value's bytes. References and offsets into the old
// content are no longer usable after this call.
OvContigBuf& OvValue::ownEmptyBuffer()
{
    if (ovIsSoleOwner(m_buf)) {
        m_buf->setSize(0);
    } else {
        m_buf = std::make_shared<OvContigBuf>();
    }
    return *m_buf;
}

void OvValue::setSigned(int64_t v)
{
    setNumber(OV_BLOCK_INT, static_cast<uint64_t>(v));
}

void OvValue::setUnsigned(uint64_t v)
{
    setNumber(OV_BLOCK_UINT, v);
}

// Writes the smallest of the widths 0, 1, 2, 4 and 8 that holds v, and returns it: 0 takes no
// bytes, 200 one, 300 two, 70000 four. A negative number arrives with its top bits set and takes
// all eight, so widening with zeros on reading restores every value, sign included.
uint32_t OvValue::encodeNumber(uint64_t v, uint8_t out[8])
{
    if (v == 0)
        return 0;
    if (v <= 0xFF) {
        out[0] = static_cast<uint8_t>(v);
        return 1;
    }
    if (v <= 0xFFFF) {
        ovPutU16(out, static_cast<uint16_t>(v));
        return 2;
    }
    if (v <= 0xFFFFFFFFULL) {
        ovPutU32(out, static_cast<uint32_t>(v));
        return 4;
    }
    ovPutU64(out, v);
    return 8;
}

void OvValue::setNumber(uint8_t blockType, uint64_t v)
{
    // The buffer is empty at this point, so the new block is its only content; m_block is valid
    // again only once endBlock has returned.
    OvContigBuf& buf = ownEmptyBuffer();
    uint8_t bytes[8];
    const uint32_t n = encodeNumber(v, bytes);
    OvBlock::beginBlock(buf, blockType);
    buf.appendBytes(bytes, n);
    m_block = OvBlock::endBlock(buf);
}

void OvValue::setBool(bool v)
{
    OvContigBuf& buf = ownEmptyBuffer();
    OvBlock::beginBlock(buf, OV_BLOCK_BOOL);
    // Unlike a number, false still takes one data byte, and readBool insists on having it.
    buf.appendU8(v ? 1 : 0);
    m_block = OvBlock::endBlock(buf);
}

void OvValue::setString(const char* text)
{
    OvContigBuf& buf = ownEmptyBuffer();
    OvBlock::beginBlock(buf, OV_BLOCK_STRING);
    // Null is stored as empty text, which is a string and not a null value.
    buf.appendCString(text ? text : "");
    m_block = OvBlock::endBlock(buf);
}

void OvValue::setString(const OvString& text)
{
    OvContigBuf& buf = ownEmptyBuffer();
    OvBlock::beginBlock(buf, OV_BLOCK_STRING);
    buf.appendString(text);
    m_block = OvBlock::endBlock(buf);
}

void OvValue::setPath(const OvPath& path)
{
    OvContigBuf& buf = ownEmptyBuffer();
    OvBlock::beginBlock(buf, OV_BLOCK_PATH);
    buf.appendString(path.getPath());
    m_block = OvBlock::endBlock(buf);
}

// The bytes must not lie in this value's own buffer, because that is emptied before they are
// copied.
void OvValue::setBinary(const OvBinary& bytes)
{
    OvContigBuf& buf = ownEmptyBuffer();
    OvBlock::beginBlock(buf, OV_BLOCK_BINARY);
    if (bytes.cb)
        buf.appendBytes(bytes.pb, bytes.cb);
    m_block = OvBlock::endBlock(buf);
}

// Leaves the value alone in a buffer that holds just its block. A value lying in a larger shared
// buffer thus stops keeping that memory alive.
void OvValue::detach()
{
    if (!m_buf)
        return;
    const OvBlockHeader h = OvBlock::decode(*m_buf, m_block);
    // Nothing to do only if the block fills an unshared buffer exactly. Capacity is compared, not
    // size, so spare room also leads to a copy.
    if (ovIsSoleOwner(m_buf) && h.offset == 0 && h.totalSize() == m_buf->getCapacity())
        return;
    auto copy = std::make_shared<OvContigBuf>();
    copy->reserve(h.totalSize());
    copy->appendBytes(m_buf->getData() + h.offset, h.totalSize());
    // Replaced only after the copy is complete, since the source bytes lie in the old buffer. The
    // block now starts at 0.
    m_buf = std::move(copy);
    m_block = 0;
}

// Appends a copy of the whole block, header included, and returns where it starts in buf. The
// value itself keeps its buffer and offset.
uint32_t OvValue::appendTo(OvContigBuf& buf) const
{
    if (!m_buf)
        return OvBlock::allocBlock(buf, OV_BLOCK_NULL, 0, 0);
    const OvBlockHeader h = OvBlock::decode(*m_buf, m_block);
    const uint32_t at = buf.getSize();
    if (&buf == m_buf.get()) {
        // Appending may move the array the source lies in.
        buf.reserve(at + h.totalSize());
    }
    // The source address is taken after the reserve above, so it refers to the array's final
    // place.
    buf.appendBytes(m_buf->getData() + h.offset, h.totalSize());
    return at;
}

uint8_t OvValue::getType() const
{
    if (!m_buf)
        return TYPE_NULL;
    return codeOfBlock(OvBlock::decode(*m_buf, m_block).type);
}

// The block type must match exactly: an int block is not readable as unsigned, even when the
// number would fit. A mismatch or a length that encodeNumber does not produce leaves out at 0 and
// returns false.
bool OvValue::readNumber(const OvContigBuf& buf, uint32_t block, uint64_t& out, uint8_t blockType)
{
    out = 0;
    const OvBlockHeader h = OvBlock::decode(buf, block);
    if (h.type != blockType)
        return false;
    const uint8_t* p = buf.getData() + h.dataStart;
    switch (h.dataLength()) {
    case 0: out = 0; return true;
    case 1: out = p[0]; return true;
    case 2: out = ovGetU16(p); return true;
    case 4: out = ovGetU32(p); return true;
    case 8: out = ovGetU64(p); return true;
    default: return false;
    }
}

bool OvValue::getNumber(uint64_t& out, uint8_t blockType) const
{
    out = 0;
    if (!m_buf)
        return false;
    return readNumber(*m_buf, m_block, out, blockType);
}

bool OvValue::getNumber(int64_t& out, uint8_t blockType) const
{
    uint64_t u;
    const bool ok = getNumber(u, blockType);
    // The unsigned overload sets u on every path, so this is defined on failure too and gives 0.
    out = static_cast<int64_t>(u);
    return ok;
}

bool OvValue::readBool(const OvContigBuf& buf, uint32_t block, bool& out)
{
    out = false;
    const OvBlockHeader h = OvBlock::decode(buf, block);
    if (h.type != OV_BLOCK_BOOL || h.dataLength() < 1)
        return false;
    out = buf.getData()[h.dataStart] != 0;
    return true;
}

bool OvValue::getBool(bool& out) const
{
    out = false;
    if (!m_buf)
        return false;
    return readBool(*m_buf, m_block, out);
}

// Locates the text of a string or path block without copying. For data "ab" plus NUL the length is
// 2 and terminated is true; without the NUL it is still 2, with terminated false. The outputs are
// left unset on a type mismatch, so callers must test the result first.
bool OvValue::textData(const OvContigBuf& buf, uint32_t block, uint8_t blockType, const char*& text,
                       uint32_t& length, bool& terminated)
{
    const OvBlockHeader h = OvBlock::decode(buf, block);
    if (h.type != blockType)
        return false;
    text = reinterpret_cast<const char*>(buf.getData() + h.dataStart);
    // A block from outside may lack its NUL; never read past the block.
    const void* nul = std::memchr(text, 0, h.dataLength());
    terminated = nul != nullptr;
    length = terminated ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : h.dataLength();
    return true;
}

bool OvValue::textData(uint8_t blockType, const char*& text, uint32_t& length, bool& terminated) const
{
    return m_buf && textData(*m_buf, m_block, blockType, text, length, terminated);
}

namespace {

// The wide text of length bytes of UTF-8 holding no NUL. Names and most
// values are ASCII, which widens byte by byte; anything else goes through
// the codec, whose rules for broken sequences stay the only ones. The bytes
// are widened and tested in the same pass, with no branch per byte: a load
// decodes several texts of every record, nearly all of them ASCII, and a
// scan before the widening read each of them twice.
void decodeText(const char* text, uint32_t length, bool terminated, OvString& out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    out.resize(length);
    wchar_t* w = &out[0];
    unsigned char high = 0;
    for (uint32_t k = 0; k < length; ++k) {
        high |= bytes[k];
        w[k] = static_cast<wchar_t>(bytes[k]);
    }
    // The OR of all bytes has its top bit set if any single byte does, so one test settles whether
    // the widened text can stand.
    if (high < 0x80)
        return;
    // With a NUL right behind the text the codec can work in place; otherwise a temporary string
    // supplies one. Either way fromUtf8 replaces what the loop wrote.
    if (terminated)
        fromUtf8(text, out);
    else
        fromUtf8(std::string(text, length), out);
}

} // namespace

bool OvValue::readString(const OvContigBuf& buf, uint32_t block, std::string& out)
{
    const char* text;
    uint32_t length;
    bool terminated;
    if (!textData(buf, block, OV_BLOCK_STRING, text, length, terminated)) {
        out.clear();
        return false;
    }
    // The stored bytes are handed over undecoded, while the wide overload converts them.
    out.assign(text, length);
    return true;
}

bool OvValue::readString(const OvContigBuf& buf, uint32_t block, OvString& out)
{
    const char* text;
    uint32_t length;
    bool terminated;
    if (!textData(buf, block, OV_BLOCK_STRING, text, length, terminated)) {
        out.clear();
        return false;
    }
    decodeText(text, length, terminated, out);
    return true;
}

bool OvValue::getString(std::string& out) const
{
    if (!m_buf) {
        out.clear();
        return false;
    }
    return readString(*m_buf, m_block, out);
}

bool OvValue::getString(OvString& out) const
{
    if (!m_buf) {
        out.clear();
        return false;
    }
    return readString(*m_buf, m_block, out);
}

bool OvValue::getPath(OvPath& out) const
{
    if (!m_buf) {
        out.clear();
        return false;
    }
    return readPath(*m_buf, m_block, out);
}

bool OvValue::readPath(const OvContigBuf& buf, uint32_t block, OvPath& out)
{
    const char* text;
    uint32_t length;
    bool terminated;
    if (!textData(buf, block, OV_BLOCK_PATH, text, length, terminated)) {
        out.clear();
        return false;
    }
    // Decoded straight into the path's storage: no temporary text, no copy.
    out.rewrite(L'/', [&](OvString& wide) { decodeText(text, length, terminated, wide); });
    return true;
}

// Accepts every type and gives its raw data bytes; null gives an empty binary and still returns
// true. Callers that need a real binary value must check getType themselves.
bool OvValue::getBinary(OvBinary& out) const
{
    if (!m_buf) {
        out = OvBinary();
        return true;
    }
    const OvBlockHeader h = OvBlock::decode(*m_buf, m_block);
    out = OvBinary(m_buf->getData() + h.dataStart, h.dataLength());
    return true;
}

// Compares type and then raw data. Equal numbers have equal bytes because encodeNumber gives each
// value a single form. The result is false both for different types and for different data;
// typesMatch tells the two apart.
bool OvValue::isEqual(const OvValue& a, const OvValue& b, bool& typesMatch)
{
    const uint8_t ta = a.getType();
    const uint8_t tb = b.getType();
    typesMatch = ta == tb;
    if (!typesMatch)
        return false;
    if (a.isNull() && b.isNull())
        return true;
    OvBinary da, db;
    a.getBinary(da);
    b.getBinary(db);
    return da.cb == db.cb && (da.cb == 0 || std::memcmp(da.pb, db.pb, da.cb) == 0);
}

// The type of b selects the comparison, and a must have the same type. Otherwise, and for null,
// comparable stays false and the result means nothing.
bool OvValue::greaterThan(const OvValue& a, const OvValue& b, bool& comparable)
{
    comparable = false;
    switch (b.getType()) {
    case TYPE_INT: {
        // Signed variables matter here: as unsigned numbers, -1 would rank above 1.
        int64_t x, y;
        if (!a.getNumber(x, OV_BLOCK_INT) || !b.getNumber(y, OV_BLOCK_INT))
            return false;
        comparable = true;
        return x > y;
    }
    case TYPE_UINT: {
        uint64_t x, y;
        if (!a.getNumber(x, OV_BLOCK_UINT) || !b.getNumber(y, OV_BLOCK_UINT))
            return false;
        comparable = true;
        return x > y;
    }
    case TYPE_BOOL: {
        bool x, y;
        if (!a.getBool(x) || !b.getBool(y))
            return false;
        comparable = true;
        return x && !y;
    }
    case TYPE_STRING: {
        OvString x, y;
        if (!a.getString(x) || !b.getString(y))
            return false;
        comparable = true;
        return compareWide(x, y) > 0;
    }
    case TYPE_PATH: {
        OvPath x, y;
        if (!a.getPath(x) || !b.getPath(y))
            return false;
        comparable = true;
        return compareWide(x.getPath(), y.getPath()) > 0;
    }
    case TYPE_BINARY: {
        // Needed because getBinary would accept a value of another type.
        if (a.getType() != TYPE_BINARY)
            return false;
        OvBinary x, y;
        a.getBinary(x);
        b.getBinary(y);
        comparable = true;
        // OvBinary::compare has its sign reversed, so a negative result means x is the greater:
        // {2} against {1} gives -1.
        return OvBinary::compare(x, y) < 0;
    }
    default:
        return false;
    }
}

// Not the plain opposite of greaterThan: for an int and a string both this and operator> are
// false.
bool OvValue::notGreaterThan(const OvValue& a, const OvValue& b)
{
    bool comparable;
    const bool greater = greaterThan(a, b, comparable);
    return comparable && !greater;
}

bool operator!=(const OvValue& a, const OvValue& b)
{
    bool typesMatch;
    const bool equal = OvValue::isEqual(a, b, typesMatch);
    // Values of different types give false, so a false result does not imply that they are equal.
    return typesMatch && !equal;
}

bool operator>(const OvValue& a, const OvValue& b)
{
    bool comparable;
    const bool greater = OvValue::greaterThan(a, b, comparable);
    return comparable && greater;
}

bool operator<=(const OvValue& a, const OvValue& b)
{
    return OvValue::notGreaterThan(a, b);
}

void OvValue::print(std::wostream& os) const
{
    os << L"[value ";
    // The case fixes the type each getter expects, and the getters set v even when they fail, so
    // their results are not tested.
    switch (getType()) {
    case TYPE_NULL:
        os << L"null";
        break;
    case TYPE_INT: {
        int64_t v;
        getNumber(v, OV_BLOCK_INT);
        os << L"int " << v;
        break;
    }
    case TYPE_UINT: {
        uint64_t v;
        getNumber(v, OV_BLOCK_UINT);
        os << L"uint " << v;
        break;
    }
    case TYPE_BOOL: {
        bool v;
        getBool(v);
        os << L"bool " << v;
        break;
    }
    case TYPE_STRING: {
        OvString v;
        getString(v);
        os << L"string '" << v << L"'";
        break;
    }
    case TYPE_PATH: {
        OvPath v;
        getPath(v);
        os << L"path '" << v.getPath() << L"'";
        break;
    }
    default: {
        OvBinary v;
        getBinary(v);
        os << L"binary '" << v << L"'";
        break;
    }
    }
    os << L"]";
}

std::wostream& operator<<(std::wostream& os, const OvValue& v)
{
    v.print(os);
    return os;
}

// Orders by bytes, then by length, and returns the opposite sign to memcmp: {1} against {1, 2}
// ties on the common byte, is shorter, and gives 1. greaterThan relies on this direction.
int OvBinary::compare(const OvBinary& x, const OvBinary& y)
{
    const uint32_t n = x.cb < y.cb ? x.cb : y.cb;
    // Skipped for a zero length, where a pointer may be null.
    int c = n ? std::memcmp(x.pb, y.pb, n) : 0;
    if (c == 0)
        c = x.cb < y.cb ? -1 : (x.cb > y.cb ? 1 : 0);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

std::wostream& operator<<(std::wostream& os, const OvBinary& b)
{
    // Short data is shown byte by byte in hex; longer or null data is reduced to its address and
    // size.
    if (b.cb < 128 && b.pb) {
        os << L"cb=" << std::dec << b.cb << L",data=[" << std::hex;
        for (uint32_t i = 0; i < b.cb; ++i)
            os << static_cast<unsigned>(b.pb[i]);
        // The hex setting would otherwise stay on the caller's stream.
        os << std::dec << L"]";
    } else {
        os << L"p=" << static_cast<const void*>(b.pb) << L" cb=" << std::dec << b.cb;
    }
    return os;
}
