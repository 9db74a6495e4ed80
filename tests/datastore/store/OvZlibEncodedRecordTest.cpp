/*
 * Checks the compressed form of a stored record: a packed record goes in, and a wrapper record
 * holding the zlib stream and the original size comes out. The tests decode it back to identical
 * bytes, compare the stream with zlib's own output, rebuild the wrapper through the object manager
 * and damage its fields to see the error codes. The last test reads stored bytes through
 * OvBdbStoredValue, which must cope with both plain and compressed values. Records have to be
 * packed after their last change, because the comparisons work on packed bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <zlib.h>

#include "OvBdbStoredValue.h"
#include "OvDataBlock.h"
#include "OvEncodedRecord.h"
#include "OvException.h"
#include "OvObjectManager.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvTestException.h"
#include "OvValue.h"
#include "OvZlibEncodedRecord.h"

namespace {

// Packed before it is returned, so callers can take its bytes at once; a caller that adds a field
// has to pack again.
OvRecord plainRecord(const std::wstring& payload)
{
    OvRecord record;
    record.setObjectType(OvObjectType(L"OvFileInfo.OvDatastoreObject"));
    record.setPathField("p", OvPath(L"/ov/3/f"));
    record.setStringField("v", payload);
    record.pack();
    return record;
}

// Copies the bytes into a string, so the result stays usable after the block and the record are
// gone.
std::string packedBytes(const OvRecord& record)
{
    OvDataBlock block;
    record.attachTo(block);
    return std::string(reinterpret_cast<const char*>(block.getData()), block.getSize());
}

// Packs first because the tests change fields of the wrapper just before asking for its bytes.
// This modifies the record passed in, hence the non-const reference.
std::string storedBytes(OvRecord& record)
{
    record.pack();
    return packedBytes(record);
}

} // namespace

TEST(OvZlibEncodedRecordTest, EncodingThenDecodingGivesTheSameBytes)
{
    // The payloads cover an empty string, one too short to gain from compression, a long run that
    // shrinks well, and characters outside ASCII.
    for (const std::wstring& payload : {std::wstring(), std::wstring(L"short"), std::wstring(5000, L'x'),
                                        std::wstring(L"\u00e9\u4e2d") + std::wstring(300, L'\u20ac')}) {
        SCOPED_TRACE(payload.size());
        OvRecord plain = plainRecord(payload);
        const std::string original = packedBytes(plain);
        OvZlibEncodedRecord encoded(plain);

        uint32_t origSize = 0;
        ASSERT_EQ(OvRecord::kFieldRead, encoded.getRecord().getUIntField("z-orig-size", origSize));
        // The recorded size is that of the packed record, not of the payload; decoding depends on
        // it for the room to inflate into.
        EXPECT_EQ(original.size(), origSize);
        EXPECT_EQ(OvZlibEncodedRecord::getZlibEncodedRecordType(), encoded.getRecord().getObjectType());

        std::unique_ptr<OvDataBlock> decoded = encoded.decode();
        ASSERT_EQ(original.size(), decoded->getSize());
        EXPECT_EQ(0, std::memcmp(original.data(), decoded->getData(), original.size()));
    }
}

// The stored stream is the one compress2 at level 1 writes, so files stay
// readable by every reader of the format.
TEST(OvZlibEncodedRecordTest, StreamIsTheLevelOneZlibStream)
{
    // Payloads of 104, 804 and 1504 characters, with a different fill letter in each round.
    for (int round = 0; round < 3; ++round) {
        OvRecord plain = plainRecord(std::wstring(100 + 700 * round, L'a' + round) + L"tail");
        const std::string original = packedBytes(plain);
        OvZlibEncodedRecord encoded(plain);
        OvValue value;
        ASSERT_EQ(OvRecord::kFieldRead, encoded.getRecord().getValueField("enc-data", value));
        OvBinary stream;
        ASSERT_TRUE(value.getBinary(stream));

        // compressBound gives the worst-case size for the buffer. compress2 then overwrites size
        // with the length really written, and the string is cut to that before comparing.
        uLongf size = compressBound(original.size());
        std::string expected(size, '\0');
        ASSERT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                                  reinterpret_cast<const Bytef*>(original.data()), original.size(), 1));
        expected.resize(size);
        EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(stream.pb), stream.cb));
    }
}

TEST(OvZlibEncodedRecordTest, TypeChainAndAbstractBase)
{
    EXPECT_EQ(L"OvZlibEncodedRecord.OvEncodedRecord", OvZlibEncodedRecord::getZlibEncodedRecordType().getText());
    EXPECT_EQ(L"Cannot instantiate abstract class: OvEncodedRecord",
              ovTestMessageOf<OvRecordException>(
                  [] { delete OvObjectManager::instance().createObject(OvString(L"OvEncodedRecord")); }));
}

// A stored encoded value comes back through the object manager as the same
// wrapper; a plain record is not an encoded one.
TEST(OvZlibEncodedRecordTest, CreatedFromItsStoredRecord)
{
    OvRecord plain = plainRecord(L"payload");
    const std::string original = packedBytes(plain);
    OvZlibEncodedRecord encoded(plain);
    OvRecord stored = encoded.getRecord();
    stored.pack();

    std::unique_ptr<OvEncodedRecord> back = OvEncodedRecord::createFromRecord(stored);
    ASSERT_TRUE(back);
    std::unique_ptr<OvDataBlock> decoded = back->decode();
    EXPECT_EQ(original, std::string(reinterpret_cast<const char*>(decoded->getData()), decoded->getSize()));

    // A plain record gives a null pointer rather than an exception, so callers can use the result
    // to tell the two forms apart.
    EXPECT_FALSE(OvEncodedRecord::createFromRecord(plain));
}

TEST(OvZlibEncodedRecordTest, DamagedValuesFailWithZlibCodes)
{
    struct Case {
        const char* name;
        void (*damage)(OvRecord&);
        int code;
    };
    // In zlib's terms -3 is Z_DATA_ERROR, a stream that can't be read, and -5 is Z_BUF_ERROR, too
    // little room for the output. An absent stream counts as the first and an absent size as the
    // second; with both gone, the stream's error wins.
    const Case cases[] = {
        {"stream replaced by garbage",
         [](OvRecord& r) {
             const char junk[] = "not a zlib stream at all";
             r.setValueField("enc-data", OvValue(OvBinary(junk, sizeof junk)));
         },
         -3},
        {"stream missing", [](OvRecord& r) { r.setValueField("enc-data", OvValue(OvBinary())); }, -3},
        {"original size too small", [](OvRecord& r) { r.setUIntField("z-orig-size", 10); }, -5},
        // Nothing to inflate is damaged input, whatever room was recorded.
        {"neither size nor stream", [](OvRecord& r) { r.clear(); }, -3},
        {"size missing",
         [](OvRecord& r) {
             // The stream is taken out before the clear and put back after it, so the size is the
             // only thing lost.
             OvValue stream;
             r.getValueField("enc-data", stream);
             r.clear();
             r.setValueField("enc-data", stream);
         },
         -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvRecord plain = plainRecord(std::wstring(200, L'q'));
        OvZlibEncodedRecord encoded(plain);
        // getRecord gives access to the wrapper's own record, so the damage is what decode sees
        // next.
        c.damage(encoded.getRecord());
        try {
            encoded.decode();
            ADD_FAILURE() << "decoded";
        } catch (const OvZlibError& e) {
            EXPECT_EQ(c.code, e.getCode());
            EXPECT_EQ(L"zlib returned error #" + std::to_wstring(c.code), e.getMessage());
        }
    }
}

// The index readers take the fields stored beside the compressed bytes, or
// the plain record's own fields, and fall back when a field is absent.
TEST(OvZlibEncodedRecordTest, StoredValueReadersOfBothForms)
{
    OvRecord plain = plainRecord(L"v");
    plain.setInt64Field("ch", 77);
    // Packed again because "ch" was added after plainRecord had packed; the bytes taken next must
    // contain it.
    plain.pack();
    const std::string plainBytes = packedBytes(plain);

    OvZlibEncodedRecord withFields(plain);
    withFields.getRecord().setInt64Field("bdb-c", 77);
    withFields.getRecord().setStringField("bdb-t", OvString(L"OvFileInfo.OvDatastoreObject"));
    withFields.getRecord().setPathField("bdb-p", OvPath(L"/ov/3/f"));
    // As a signed 32-bit number this is -1. The path beside it lies in bucket 3, so the -1
    // expected below shows that the bucket isn't worked out from the path of a compressed value.
    withFields.getRecord().setUIntField("bdb-o", 0xFFFFFFFFu);
    const std::string encodedBytes = storedBytes(withFields.getRecord());

    OvZlibEncodedRecord bare(plain);
    const std::string bareBytes = storedBytes(bare.getRecord());

    EXPECT_EQ(77, OvBdbStoredValue::readStoredChangeId(plainBytes.data(), plainBytes.size()));
    EXPECT_EQ(77, OvBdbStoredValue::readStoredChangeId(encodedBytes.data(), encodedBytes.size()));
    // Without "bdb-c" the reader answers 0, although the compressed record itself holds 77: it
    // doesn't inflate the value to look.
    EXPECT_EQ(0, OvBdbStoredValue::readStoredChangeId(bareBytes.data(), bareBytes.size()));

    OvPath path;
    int32_t bucket = 0;
    OvObjectType type;
    OvBdbStoredValue::readStoredPathBucketType(encodedBytes.data(), encodedBytes.size(), path, bucket, type);
    EXPECT_EQ(OvPath(L"/ov/3/f"), path);
    EXPECT_EQ(-1, bucket);
    EXPECT_EQ(OvObjectType(L"OvFileInfo.OvDatastoreObject"), type);

    // The outputs still hold the previous results, so this also shows that absent fields reset
    // them to an empty path, -1 and an empty type.
    OvBdbStoredValue::readStoredPathBucketType(bareBytes.data(), bareBytes.size(), path, bucket, type);
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(-1, bucket);
    EXPECT_TRUE(type.isEmpty());

    OvBdbStoredValue::readStoredPathBucketType(plainBytes.data(), plainBytes.size(), path, bucket, type);
    EXPECT_EQ(OvPath(L"/ov/3/f"), path);
    // A plain value has no separate bucket field here, and the 3 matches its path /ov/3/f.
    EXPECT_EQ(3, bucket);
    EXPECT_EQ(OvObjectType(L"OvFileInfo.OvDatastoreObject"), type);

    for (const std::string* bytes : {&plainBytes, &encodedBytes}) {
        std::unique_ptr<OvRecord> read = OvBdbStoredValue::readStoredRecord(bytes->data(), bytes->size());
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->isEqual(plain));
    }
    OvZlibEncodedRecord broken(plain);
    // Three bytes can't hold the record, so decoding fails; the reader turns that into a null
    // result instead of letting the exception out.
    broken.getRecord().setUIntField("z-orig-size", 3);
    const std::string brokenBytes = storedBytes(broken.getRecord());
    EXPECT_FALSE(OvBdbStoredValue::readStoredRecord(brokenBytes.data(), brokenBytes.size()));
}
