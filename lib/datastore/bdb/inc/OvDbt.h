// The key and value holder handed to Berkeley DB, and the byte forms of every
// key the databases and their indexes build (multi-byte integers big-endian,
// texts as UTF-8 with at most 3 bytes a character and a closing zero byte).
// Keys built here own their bytes (malloc'd, flagged DB_DBT_APPMALLOC) and
// free them when the holder goes, unless handed to Berkeley DB by release()
// from a secondary-key callback. A value for a write points at the caller's
// bytes; a value for a read lets Berkeley DB allocate. One thread at a time.
#pragma once

#include <cstdint>

#include <db_cxx.h>

#include "OvPath.h"

class OvDataBlock;
class OvLogger;
class OvObjectType;

class OvDbt : public Dbt {
public:
    OvDbt();
    ~OvDbt();
    OvDbt(const OvDbt&) = delete;
    OvDbt& operator=(const OvDbt&) = delete;

    // The path key: the path text, then one zero byte.
    void setFromBuf(const OvPath& path);
    // The same key in the caller's room when it surely fits (3 bytes a
    // character and the zero byte), not owned, without counting its bytes
    // first or allocating; owned as above otherwise. The room must outlive
    // the key's use.
    void setFromBuf(const OvPath& path, uint8_t* room, uint32_t roomSize);
    // The segment's bytes (data to fill position) as they are, not owned.
    void setFromBuf(const OvDataBlock& block);
    // 8 bytes: the signed change id.
    void setFromChangeId(int64_t changeId);
    // 8 bytes: the user number widened without sign; the object type's text
    // reversed, then a zero byte; the path text, then a zero byte. The
    // reversed text puts the most basic type first, so that every type
    // derived from a given one shares its key prefix.
    void setFromBuf(uint32_t userId, const OvObjectType& type, const OvPath& path);
    // A parent path: the path key form.
    void setFromParentPath(const OvPath& parent);
    // 8 bytes: the value.
    void setFromBuf(int64_t value);
    // 1 byte: 0 or 1.
    void setFromBuf(bool value);

    // Read values: Berkeley DB allocates them with the environment's malloc;
    // the caller takes them over with release().
    void setMallocForRead();
    // Partial read of zero bytes into user memory: tests existence only.
    void setExistenceOnly();

    // The owned bytes, handed over (for Berkeley DB to free, or to adopt);
    // the holder forgets them.
    void* release();

    // Decoders of the key forms above.
    static OvPath toPath(const Dbt& key);
    // OvContigBufException "offset is past the end of buffer" when shorter
    // than 8 bytes.
    static int64_t toInt64(const Dbt& key);
    static bool toBool(const Dbt& key);
    static void toUserIdObjectType(const Dbt& key, uint32_t& userId, OvObjectType& type, OvPath& path);

    static OvLogger* s_plog;

private:
    void freeOwned();
    // Owned room for n bytes.
    uint8_t* allocate(uint32_t n);
    void appendKeyText(uint8_t*& out, const OvString& text);

    bool m_owned = false;
};
