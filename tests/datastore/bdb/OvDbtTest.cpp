/*
 * Pins the exact byte layout of the database keys that OvDbt builds, and checks that the decoders
 * turn those bytes back into the values. Integers are stored high byte first, paths as UTF-8 with
 * a closing zero byte, and type names back to front. Each table case builds a key through a setter
 * and compares its raw bytes, so a change of layout that would strand records already stored shows
 * up here. The other tests cover keys built in a buffer of the caller, the prefix shared by
 * derived types, and a key too short to decode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "OvDbt.h"
#include "OvException.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvTestException.h"

namespace {

// Copies by the stored size and not up to a zero byte, so the zeros inside integers and the
// closing zero of a path all take part in the comparison.
std::vector<uint8_t> bytesOf(const Dbt& dbt)
{
    const auto* p = static_cast<const uint8_t*>(dbt.get_data());
    return std::vector<uint8_t>(p, p + dbt.get_size());
}

} // namespace

TEST(OvDbtTest, KeyBytesOfEveryKeyForm)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*build)(OvDbt&);
        std::vector<uint8_t> expected;
    };
    // High byte first makes byte order agree with number order for values of zero and up: 1 ends
    // in 0x01 after seven zeros. The combined key is eight bytes of user number, the reversed type
    // text with a zero, then the path with a zero, so "ab.cd" and "/x" after user 5 give 8 + 6 + 3
    // = 17 bytes.
    const std::vector<Case> cases = {
        {"root path", [](OvDbt& k) { k.setFromBuf(OvPath(L"/")); }, {0x2F, 0x00}},
        {"path /a", [](OvDbt& k) { k.setFromBuf(OvPath(L"/a")); }, {0x2F, 0x61, 0x00}},
        {"path with two- and three-byte characters",
         [](OvDbt& k) { k.setFromBuf(OvPath(L"/\u00e9\u20ac")); },
         {0x2F, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00}},
        {"parent path", [](OvDbt& k) { k.setFromParentPath(OvPath(L"/ov/1")); },
         {0x2F, 0x6F, 0x76, 0x2F, 0x31, 0x00}},
        {"change id 1", [](OvDbt& k) { k.setFromChangeId(1); }, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"negative change id is two's complement",
         [](OvDbt& k) { k.setFromChangeId(-2); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"64-bit field", [](OvDbt& k) { k.setFromBuf(int64_t(0x0102030405060708)); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"bool true", [](OvDbt& k) { k.setFromBuf(true); }, {0x01}},
        {"bool false", [](OvDbt& k) { k.setFromBuf(false); }, {0x00}},
        {"user id, reversed type text, path",
         [](OvDbt& k) { k.setFromBuf(uint32_t(5), OvObjectType(L"ab.cd"), OvPath(L"/x")); },
         {0, 0, 0, 0, 0, 0, 0, 5, 'd', 'c', '.', 'b', 'a', 0x00, 0x2F, 0x78, 0x00}},
        {"user number without bucket widens without sign",
         [](OvDbt& k) { k.setFromBuf(uint32_t(0xFFFFFFFF), OvObjectType(L"t"), OvPath(L"/")); },
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 't', 0x00, 0x2F, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvDbt key;
        c.build(key);
        EXPECT_EQ(c.expected, bytesOf(key));
        EXPECT_EQ(static_cast<uint32_t>(DB_DBT_APPMALLOC), key.get_flags());
    }
}

// A path key built in the caller's room has the bytes of the owned one; a
// path that might not fit (3 bytes a character and the zero byte) is owned
// instead, and the room is left alone.
TEST(OvDbtTest, PathKeyInCallersRoomHasTheOwnedKeysBytes)
{
    struct Case {
        const char* name;
        OvString path;
        uint32_t roomSize;
        bool inRoom;
    };
    // The fit is judged by characters times three plus one, not by the real length. A slash and 19
    // euro signs count as 20 characters, 20 * 3 + 1 = 61, and just fit; with 20 euro signs the
    // bound is 64 and the key is owned, though it really takes 1 + 60 + 1 = 62 bytes.
    const std::vector<Case> cases = {
        {"root", L"/", 8, true},
        {"ascii", L"/SYNC/DOCS/FILE.TXT", 64, true},
        {"two- and three-byte characters", L"/\u00e9\u20ac/\u00c9", 64, true},
        {"three-byte characters at the room's limit", L"/" + OvString(19, L'\u20ac'), 61, true},
        {"one character more than surely fits", L"/" + OvString(20, L'\u20ac'), 61, false},
        {"long ascii past the room", L"/" + OvString(100, L'a'), 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvDbt owned;
        owned.setFromBuf(OvPath(c.path));
        // The 0xEE filling shows whether a refused room was written to, even in part.
        std::vector<uint8_t> room(c.roomSize, 0xEE);
        OvDbt key;
        key.setFromBuf(OvPath(c.path), room.data(), c.roomSize);
        EXPECT_EQ(bytesOf(owned), bytesOf(key));
        EXPECT_EQ(c.inRoom, key.get_data() == room.data());
        EXPECT_EQ(c.inRoom ? 0u : static_cast<uint32_t>(DB_DBT_APPMALLOC), key.get_flags());
        if (!c.inRoom)
            EXPECT_EQ(std::vector<uint8_t>(c.roomSize, 0xEE), room);
    }
}

TEST(OvDbtTest, KeysDecodeBackToTheirValues)
{
    OvDbt path;
    path.setFromBuf(OvPath(L"/ov/7/\u00e9t\u00e9"));
    EXPECT_EQ(OvPath(L"/ov/7/\u00e9t\u00e9"), OvDbt::toPath(path));

    OvDbt chid;
    chid.setFromChangeId(-123456789012345);
    EXPECT_EQ(-123456789012345, OvDbt::toInt64(chid));

    OvDbt flag;
    flag.setFromBuf(true);
    EXPECT_TRUE(OvDbt::toBool(flag));

    OvDbt combined;
    combined.setFromBuf(uint32_t(42), OvObjectType(L"OvFileInfo.OvDatastoreObject"), OvPath(L"/ov/42/f"));
    uint32_t user = 0;
    OvObjectType type;
    OvPath p;
    OvDbt::toUserIdObjectType(combined, user, type, p);
    EXPECT_EQ(42u, user);
    EXPECT_EQ(OvObjectType(L"OvFileInfo.OvDatastoreObject"), type);
    EXPECT_EQ(OvPath(L"/ov/42/f"), p);
}

// Records of every type derived from a given one share the key prefix after
// the user number, which is what lets a type index find them with one range.
TEST(OvDbtTest, DerivedTypesShareTheBaseTypePrefix)
{
    OvDbt base;
    base.setFromBuf(uint32_t(1), OvObjectType(L"OvDatastoreObject"), OvPath(L"/ov/1/a"));
    OvDbt derived;
    derived.setFromBuf(uint32_t(1), OvObjectType(L"OvFileInfo.OvDatastoreObject"), OvPath(L"/ov/1/b"));
    // Eight bytes of user number and the 17 characters of the base type make 25. Reversed, both
    // type texts begin with the same 17 letters; after them the base key has its zero byte and the
    // derived key a dot.
    const size_t prefix = 8 + std::wcslen(L"OvDatastoreObject");
    // Has to stop the test on failure, or the memcmp below could read past the end of the key.
    ASSERT_GT(derived.get_size(), prefix);
    EXPECT_EQ(0, std::memcmp(base.get_data(), derived.get_data(), prefix));
}

TEST(OvDbtTest, ShortIntegerKeyIsRefused)
{
    // Three bytes where the decoder needs eight: it has to throw and not read beyond the array.
    uint8_t bytes[3] = {1, 2, 3};
    Dbt key(bytes, sizeof bytes);
    EXPECT_EQ(L"offset is past the end of buffer",
              ovTestMessageOf<OvContigBufException>([&] { OvDbt::toInt64(key); }));
}
