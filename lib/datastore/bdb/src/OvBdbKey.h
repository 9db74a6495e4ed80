// Byte forms of the secondary index keys that the generic key holder does not
// build: integers big-endian (so that byte order is numeric order for
// unsigned values and for signed values of one sign), flags as one byte,
// texts as UTF-8 (at most 3 bytes a 16-bit unit) closed by a zero byte. The
// reader decodes them back; reading past the end throws
// OvContigBufException, as the generic decoders do.
#pragma once

#include <cstdint>
#include <string>

#include "OvString.h"

class Dbt;
class OvPath;

class OvBdbKey {
public:
    void putU64(uint64_t value);
    void putU32(uint32_t value);
    void putFlag(bool value);
    void putText(const OvString& text);
    void putPath(const OvPath& path);

    const std::string& bytes() const { return m_bytes; }
    bool empty() const { return m_bytes.empty(); }

    // A malloc'd copy in out, flagged for Berkeley DB to free: the form a
    // secondary-key callback returns.
    void giveTo(Dbt& out) const;
    // A malloc'd copy in out that Berkeley DB may reallocate with what it
    // reads: the start key of a cursor positioning. The caller frees it.
    void copyForCursor(Dbt& out) const;

private:
    std::string m_bytes;
};

class OvBdbKeyReader {
public:
    explicit OvBdbKeyReader(const Dbt& key);

    uint64_t getU64();
    uint32_t getU32();
    bool getFlag();
    OvString getText();

private:
    void need(uint32_t n) const;

    const uint8_t* m_bytes;
    uint32_t m_size;
    uint32_t m_pos = 0;
};
