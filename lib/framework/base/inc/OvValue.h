// One typed scalar in the record block encoding: null, int, uint, bool,
// string, path or a byte block. A light handle on one value block inside a
// shared OvContigBuf: a value read from a record shares the record's buffer
// (the record copies before it writes, so the value keeps its bytes); a value
// built from a native type owns a small buffer of its own. One thread at a
// time; copies sharing a buffer may live on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "OvBinary.h"
#include "OvString.h"

class OvContigBuf;
class OvPath;

using OvContigBufPtr = std::shared_ptr<OvContigBuf>;
// The shared holder of a record's buffer reference: a record, its field
// handles, iterators and views hold one slot and follow its replacement.
using OvBufferSlot = std::shared_ptr<OvContigBufPtr>;

class OvValue {
public:
    // Value type codes.
    enum Type : uint8_t {
        TYPE_NULL = 0,
        TYPE_INT = 1,
        TYPE_UINT = 2,
        TYPE_BOOL = 3,
        TYPE_STRING = 4,
        TYPE_RECORD = 5, // only ever a field's type, never a value's
        TYPE_PATH = 6,
        TYPE_BINARY = 7,
    };

    OvValue() = default;
    OvValue(int v);
    OvValue(long v);
    OvValue(long long v);
    OvValue(unsigned int v);
    OvValue(unsigned long v);
    OvValue(unsigned long long v);
    OvValue(bool v);
    // Narrow text: the bytes are taken as UTF-8 unchanged.
    OvValue(const char* text);
    OvValue(const std::string& text);
    OvValue(const wchar_t* text);
    OvValue(const OvString& text);
    OvValue(const OvPath& path);
    OvValue(const OvBinary& bytes);
    // A view of the value block at block in buf (shares the buffer).
    OvValue(OvContigBufPtr buf, uint32_t block) : m_buf(std::move(buf)), m_block(block) {}

    OvValue(const OvValue& other) = default;
    OvValue(OvValue&& other) noexcept = default;
    OvValue& operator=(const OvValue& other) = default;
    OvValue& operator=(OvValue&& other) noexcept = default;

    void copyFrom(const OvValue& other) { *this = other; }
    void clear() { m_buf.reset(); m_block = 0; }
    bool isNull() const { return !m_buf; }

    void setInt16(int16_t v) { setSigned(v); }
    void setInt32(int32_t v) { setSigned(v); }
    void setInt64(int64_t v) { setSigned(v); }
    void setUInt8(uint8_t v) { setUnsigned(v); }
    void setUInt16(uint16_t v) { setUnsigned(v); }
    void setUInt32(uint32_t v) { setUnsigned(v); }
    void setUInt64(uint64_t v) { setUnsigned(v); }
    void setBool(bool v);
    void setString(const char* text);
    void setString(const std::string& text) { setString(text.c_str()); }
    void setString(const OvString& text);
    void setPath(const OvPath& path);
    void setBinary(const OvBinary& bytes);

    // Makes the value hold a buffer of its own containing just its block
    // (copies unless it already is the sole holder of an exactly-sized buffer).
    void detach();
    // Copies the block to the end of buf and returns its offset there; a null
    // value appends a fresh null block.
    uint32_t appendTo(OvContigBuf& buf) const;

    // 0..7; 0 for null; any block type that is not a value reads as binary.
    uint8_t getType() const;
    // Succeeds only when the block type is exactly blockType (18 int, 19 uint)
    // and the data are 0, 1, 2, 4 or 8 bytes; out is 0 otherwise.
    bool getNumber(uint64_t& out, uint8_t blockType) const;
    bool getNumber(int64_t& out, uint8_t blockType) const;
    bool getBool(bool& out) const;
    bool getString(std::string& out) const;
    bool getString(OvString& out) const;
    bool getPath(OvPath& out) const;
    // The block's data (strings and paths include their NUL); (null, 0) for
    // null. Valid while the buffer lives unchanged.
    bool getBinary(OvBinary& out) const;

    // The same readers on the value block at block in buf, for callers that
    // hold the buffer already (no value handle, no reference count taken).
    static bool readNumber(const OvContigBuf& buf, uint32_t block, uint64_t& out, uint8_t blockType);
    static bool readBool(const OvContigBuf& buf, uint32_t block, bool& out);
    static bool readString(const OvContigBuf& buf, uint32_t block, std::string& out);
    static bool readString(const OvContigBuf& buf, uint32_t block, OvString& out);
    static bool readPath(const OvContigBuf& buf, uint32_t block, OvPath& out);

    // The data bytes a number block holds for v (0, 1, 2, 4 or 8, the
    // fewest that hold it); returns how many were written to out.
    static uint32_t encodeNumber(uint64_t v, uint8_t out[8]);

    static bool isEqual(const OvValue& a, const OvValue& b, bool& typesMatch);
    // Decided by b's type; comparable only when both are readable as it.
    static bool greaterThan(const OvValue& a, const OvValue& b, bool& comparable);
    static bool notGreaterThan(const OvValue& a, const OvValue& b);

    void print(std::wostream& os) const;

    const OvContigBufPtr& getBuffer() const { return m_buf; }
    uint32_t getBlock() const { return m_block; }

private:
    void setSigned(int64_t v);
    void setUnsigned(uint64_t v);
    void setNumber(uint8_t blockType, uint64_t v);
    // The value's own buffer, emptied; a new one when it is shared.
    OvContigBuf& ownEmptyBuffer();
    // Bounded length of the NUL-terminated text in the data, or dl when the
    // NUL is missing.
    bool textData(uint8_t blockType, const char*& text, uint32_t& length, bool& terminated) const;
    static bool textData(const OvContigBuf& buf, uint32_t block, uint8_t blockType, const char*& text,
                         uint32_t& length, bool& terminated);

    OvContigBufPtr m_buf;
    uint32_t m_block = 0;
};

// True only when the types are equal and the values differ.
bool operator!=(const OvValue& a, const OvValue& b);
bool operator>(const OvValue& a, const OvValue& b);
bool operator<=(const OvValue& a, const OvValue& b);
// "[value int 5]", "[value string 'abc']", ...
std::wostream& operator<<(std::wostream& os, const OvValue& v);
