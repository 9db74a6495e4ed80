// The one-pass walk that packs records of the usual shape must write exactly
// the bytes of the general walk, and must hand everything else to it: checked
// here by packing the same trees both ways.
#include "OvRecordPacker.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBinary.h"
#include "OvException.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvValue.h"

namespace {

using Walk = OvRecordPacker::Walk;

// Outcome of one pack. After a refusal root stays 0 and bytes stays empty, so two walks that both
// refuse compare as equal.
struct Packed {
    bool threw = false;
    uint32_t root = 0;
    std::vector<uint8_t> bytes;
};

// The tree at block copied behind the 13 header bytes a pack writes (or
// with nothing in front, as an embedded record is).
Packed packWith(const OvContigBuf& src, uint32_t block, Walk walk, bool front)
{
    static const uint8_t header[13] = {0, 0, 0, 0, 'O', 'V', 0, 5, 2, 0, 0, 0, 0};
    Packed p;
    OvContigBuf out;
    try {
        OvRecordPacker packer(src, out, walk);
        p.root = packer.copy(block, front ? header : nullptr, front ? 13 : 0);
    } catch (const OvException&) {
        // Only an OvException counts as a refusal; another kind of exception leaves this function
        // and fails the test. Returning here drops whatever was already written to out, so the
        // walks need not have stopped at the same point.
        p.threw = true;
        return p;
    }
    p.bytes.assign(out.getData(), out.getData() + out.getSize());
    return p;
}

void expectSameWalks(const OvContigBuf& src, uint32_t block, const std::string& what)
{
    // Each tree is packed with and without the header in front, because both forms occur: a
    // top-level record has it, an embedded one does not.
    for (bool front : {true, false}) {
        const Packed fast = packWith(src, block, Walk::Fast, front);
        const Packed general = packWith(src, block, Walk::General, front);
        // The refusals are compared first, since root and bytes mean little if just one walk
        // threw. An ASSERT returns from this helper alone, so the calling test goes on with its
        // next record.
        ASSERT_EQ(general.threw, fast.threw) << what;
        EXPECT_EQ(general.root, fast.root) << what;
        ASSERT_EQ(general.bytes, fast.bytes) << what;
    }
}

void expectSameWalks(const OvRecord& r, const std::string& what)
{
    // Hands over the buffer as it stands, without packing it first, so values that were replaced
    // earlier may still lie between the live blocks.
    expectSameWalks(*r.getBuffer(), r.getRecordBlock(), what);
}

// Pseudo-random records with a bit of everything: texts short and long (also
// past the one-byte size), equal values and names, replaced values, stamps,
// transient fields, sub-records (also embedded) and lists.
class RecordMaker {
public:
    // The seed alone decides the records. The order and number of draws are part of the result:
    // one more pick shifts everything after it, and with it the stored totals at the end of the
    // last test.
    explicit RecordMaker(uint64_t seed) : m_rng(seed) {}

    void fill(OvRecord& r, int depth, int fields)
    {
        // With eleven names and up to 39 fields, names repeat often. A repeated name finds the
        // field that is already there, and its value is then replaced rather than a second field
        // added.
        static const char* const kNames[] = {"a", "b", "p", "dn", "ch", "size", "0000000000", "0000000001",
                                             "owner", "label", "long-field-name-with-many-characters"};
        if (pick(3))
            r.setObjectType(OvObjectType(pick(2) ? L"OvFileGroup.OvDatastoreObject" : L"OvFolder.OvDatastoreObject"));
        for (int i = 0; i < fields; ++i) {
            std::string name = kNames[pick(11)];
            // One name in three gets a number from 0 to 399 appended, such as "a17", which makes
            // records with more distinct fields.
            if (pick(3) == 0)
                name += std::to_string(pick(400));
            OvRecordField f = r.getOrAddField(name.c_str());
            uint8_t flags = 0;
            // About one field in twelve is transient. The second draw happens only when the first
            // did not hit, so a field gets one of the two flags at most.
            if (pick(12) == 0)
                flags = OvRecordField::FLAG_TRANSIENT;
            else if (pick(6) == 0)
                flags = OvRecordField::FLAG_LOCAL;
            switch (pick(11)) {
            // The shift spreads the values over all bit lengths: a shift of 0 keeps all 64 bits, a
            // shift of 63 leaves 0 or 1.
            case 0: f.setUInt64(m_rng() >> pick(64), flags); break;
            // Gives -50 to 49, so that negative numbers turn up as well.
            case 1: f.setInt64(int64_t(pick(100)) - 50, flags); break;
            case 2: f.setBool(pick(2), flags); break;
            case 3: f.setString(text(), flags); break;
            case 4: f.setPath(OvPath(L"/1234/files/" + std::wstring(pick(40), L'x')), flags); break;
            case 5: {
                // One to 300 bytes, never empty, and each byte is 0, 1 or 2, so that short
                // binaries have a fair chance of being equal.
                std::vector<uint8_t> b(1 + pick(300));
                for (auto& c : b)
                    c = static_cast<uint8_t>(pick(3));
                f.setValue(OvValue(OvBinary(b.data(), static_cast<uint32_t>(b.size()))), flags);
                break;
            }
            case 6:
                // Limits the nesting to four levels below the top record. At the limit nothing is
                // set and nothing more is drawn, so a new field stays as getOrAddField made it,
                // without a value.
                if (depth < 4) {
                    OvRecord sub;
                    fill(sub, depth + 1, static_cast<int>(pick(8)));
                    // One sub-record in four is stored embedded, as bytes. The other flags picked
                    // above are kept along with FLAG_EMBED.
                    f.setRecord(sub, pick(4) == 0 ? (flags | OvRecordField::FLAG_EMBED) : flags);
                }
                break;
            case 7: f.setValue(OvValue(), flags); break;
            case 8:
                f.setUInt32(pick(300), flags);
                // The stamp has to follow the value, because writing a value clears the third
                // number. Inside the braces the picks run from left to right by the rules of the
                // language, and 1 + pick(3) keeps the third number at 1 to 3.
                f.setRevision(OvRevision{pick(3), pick(3), 1 + pick(3), pick(3)});
                break;
            default: {
                // In two statements: the operands of + may be evaluated in
                // either order, and the records must not depend on the compiler.
                const std::string t = text();
                f.setString(t + std::to_string(pick(5)), flags);
                break;
            }
            }
            if (pick(10) == 0)
                f.setString(text(), OvRecordField::FLAG_KEEP); // the old value stays behind
        }
    }

    // Returns 0 to n - 1; n must not be 0. The plain remainder gives the same numbers with every
    // standard library, which std::uniform_int_distribution does not promise, and the stored
    // digests depend on that.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

private:
    std::string text()
    {
        // Several of these texts are also field names in fill, such as "dn" and "label", so a
        // value can equal a name.
        static const char* const kTexts[] = {"a", "p", "dn", "x", "hello", "", "label", "0000000001",
                                             "a somewhat longer text that needs more than sixteen bytes",
                                             "\xc3\xa9t\xc3\xa9"};
        // One text in eight is a run of 17 to 416 equal letters. Two runs of the same length are
        // equal texts.
        if (pick(8) == 0)
            return std::string(17 + pick(400), 'q'); // up to past the one-byte size
        return kTexts[pick(10)];
    }

    std::mt19937_64 m_rng;
};

} // namespace

TEST(OvRecordPackerTest, BothWalksWriteTheSameBytesForBuiltAndPackedRecords)
{
    RecordMaker make(20261212);
    for (int i = 0; i < 400; ++i) {
        OvRecord r;
        make.fill(r, 0, static_cast<int>(make.pick(40)));
        expectSameWalks(r, "built record " + std::to_string(i));
        // The copy is packed so that the second comparison starts from a tree laid out by the
        // packer, while the first one starts from a tree laid out by single edits.
        OvRecord packed = r;
        packed.pack();
        expectSameWalks(packed, "packed record " + std::to_string(i));
    }
}

TEST(OvRecordPackerTest, BothWalksAgreeOnShapesTheOnePassWalkLeavesToTheOther)
{
    struct Case {
        const char* what;
        OvRecord record;
    };
    std::vector<Case> cases;
    {
        // More fields than a table with a one-byte size holds, and enough
        // distinct values to grow the de-duplication table in mid-walk.
        OvRecord r;
        // The factor makes all 700 values distinct, from 1000000 up to 1000000 + 699 * 7919 =
        // 6535381, so none of them can share a stored value with another.
        for (int i = 0; i < 700; ++i)
            r.getOrAddField(("f" + std::to_string(i)).c_str()).setUInt64(1000000 + uint64_t(i) * 7919, 0);
        cases.push_back({"700 fields", r});
    }
    {
        // Thousands of sub-records side by side: walked one after the other,
        // not one inside the other.
        OvRecord r;
        OvRecord sub;
        sub.getOrAddField("x").setInt32(1, 0);
        for (int i = 0; i < 3000; ++i)
            r.getOrAddField(("s" + std::to_string(i)).c_str()).setRecord(sub, 0);
        cases.push_back({"3000 sub-records", r});
    }
    {
        // Records nested deeper than the one-pass walk follows.
        OvRecord inner;
        inner.getOrAddField("leaf").setString(std::string("bottom"));
        // Each round wraps the record built so far in a new one, so the leaf ends up under 60
        // outer records and the outermost has v = 59.
        for (int level = 0; level < 60; ++level) {
            OvRecord outer;
            outer.getOrAddField("v").setInt32(level, 0);
            outer.getOrAddField("sub").setRecord(inner, 0);
            inner = outer;
        }
        cases.push_back({"60 nested records", inner});
    }
    {
        OvRecord r;
        r.getOrAddField("keep").setInt32(1, 0);
        // The transient field is created between two fields that are kept, so leaving it out must
        // not disturb its neighbours.
        r.getOrAddField("scratch").setInt32(2, OvRecordField::FLAG_TRANSIENT);
        r.getOrAddField("zkeep").setString(std::string(300, 'z'));
        cases.push_back({"transient field and a long text", r});
    }
    {
        OvRecord r;
        r.getOrAddField("only-name"); // created, never set: no data block
        r.getOrAddField("same").setString(std::string("only-name"));
        cases.push_back({"field without data and a value equal to a name", r});
    }
    for (const Case& c : cases) {
        expectSameWalks(c.record, c.what);
        OvRecord packed = c.record;
        packed.pack();
        expectSameWalks(packed, std::string("packed ") + c.what);
    }
}

TEST(OvRecordPackerTest, BothWalksAgreeOnDamagedTreesReadWithoutChecks)
{
    // Records read without validation (as stored compressed records are)
    // may hold anything: the walks must agree on the bytes or both refuse,
    // and neither may read or write out of bounds (the sanitizer build
    // checks that).
    RecordMaker make(7);
    // The damage has a generator of its own, so a change in the number of flips does not change
    // which records are built.
    std::mt19937_64 rng(99);
    for (int i = 0; i < 300; ++i) {
        OvRecord r;
        make.fill(r, 0, 1 + static_cast<int>(make.pick(20)));
        // Packing comes first so that the bytes have a known layout, with 13 header bytes followed
        // by the tree.
        r.pack();
        const OvContigBuf* b = r.getBuffer();
        std::vector<uint8_t> bytes(b->getData(), b->getData() + b->getSize());
        for (int damage = 0; damage < 20; ++damage) {
            std::vector<uint8_t> bad = bytes;
            // One to four bytes are overwritten in a fresh copy of the good bytes, so the damage
            // does not add up over the 20 rounds.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k) {
                // The header is spared, so that the damage hits the tree that the walks read. The
                // divisor cannot be 0, since even an empty record packs to 31 bytes.
                const size_t at = 13 + rng() % (bad.size() - 13);
                // A quarter of the writes put a zero there, which random bytes alone would do only
                // once in 256 times.
                bad[at] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
            }
            OvRecord damaged(nullptr);
            try {
                // With false the reader does not validate the tree, which is what lets damaged
                // blocks through to the walks.
                damaged.readFrom(bad.data(), static_cast<uint32_t>(bad.size()), false);
            } catch (const OvException&) {
                // Bytes that the reader itself refuses give no tree to walk, so this round has
                // nothing to compare.
                continue;
            }
            expectSameWalks(damaged, "damaged record " + std::to_string(i) + "/" + std::to_string(damage));
        }
    }
}

TEST(OvRecordPackerTest, AFieldCreatedWithoutAValuePacksToANullTheReaderAccepts)
{
    // A field that was only created reads as null; packed, it must read back
    // as null too, where and however the tree around it is laid out.
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; one that
        // captures a variable would not convert.
        void (*build)(OvRecord& r);
        std::vector<const char*> created; // top-level fields left without a value
    };
    const std::vector<Case> cases = {
        {"the only field", [](OvRecord& r) { r.getOrAddField("a"); }, {"a"}},
        {"between fields with values",
         [](OvRecord& r) {
             r.setIntField("a", 1);
             r.getOrAddField("b");
             r.setStringField("c", L"x");
         },
         {"b"}},
        {"with a revision stamp",
         [](OvRecord& r) {
             r.getOrAddField("a").setRevision(OvRevision{1, 2, 3, 4});
             r.setIntField("b", 2);
         },
         {"a"}},
        {"every third of many fields",
         [](OvRecord& r) {
             // The offset of 100 gives all names the same length, f100 to f159. Fields 0, 3, 6 and
             // so on up to 57 get no value, 20 in all, and the first and last of them are checked
             // by name.
             for (int i = 0; i < 60; ++i) {
                 const std::string name = "f" + std::to_string(100 + i);
                 if (i % 3 == 0)
                     r.getOrAddField(name.c_str());
                 else
                     r.setIntField(name.c_str(), i);
             }
         },
         {"f100", "f157"}},
        {"in a sub-record",
         [](OvRecord& r) {
             // The valueless field lies one level down, so the list of top-level names stays empty
             // and the check on s further below covers it.
             OvRecord sub;
             sub.getOrAddField("inner");
             sub.setIntField("v", 3);
             r.getOrAddField("s").setRecord(sub, 0);
         },
         {}},
        {"in an embedded record",
         [](OvRecord& r) {
             OvRecord sub;
             sub.setIntField("v", 3);
             sub.getOrAddField("w");
             r.getOrAddField("e").setRecord(sub, OvRecordField::FLAG_EMBED);
         },
         {}},
    };
    for (const Case& c : cases) {
        OvRecord r;
        c.build(r);
        expectSameWalks(r, c.what);
        // The copy is packed and r is left as built, so that the record read back can be compared
        // with the original.
        OvRecord packed(r);
        packed.pack();
        OvRecord back(nullptr);
        // With true the reader validates the tree, so a created field that was packed in a form
        // the reader rejects would throw here.
        ASSERT_NO_THROW(back.readFrom(packed.getBuffer()->getData(), packed.getBuffer()->getSize(), true)) << c.what;
        EXPECT_TRUE(back.isEqual(r)) << c.what;
        for (const char* name : c.created) {
            // Checked apart from the type, to show that the field itself survived the pack and did
            // not merely read as null because it is gone.
            EXPECT_TRUE(back.findField(name).isValid()) << c.what << ": " << name;
            EXPECT_EQ(OvValue::TYPE_NULL, back.findField(name).getType()) << c.what << ": " << name;
        }
        OvRecord sub(nullptr);
        // Only the sub-record case has a field s; for the other cases the lookup gives an invalid
        // handle and the check is skipped.
        if (back.findField("s").isValid() && back.findField("s").getRecord(sub)) {
            EXPECT_EQ(OvValue::TYPE_NULL, sub.findField("inner").getType()) << c.what;
        }
        // The std::string makes this a comparison of text rather than of pointers. The label
        // serves as a key here, so rewording it in the table alone would skip these checks without
        // a failure.
        if (c.what == std::string("in an embedded record")) {
            ASSERT_NO_THROW(EXPECT_TRUE(back.findField("e").getRecord(sub))) << c.what;
            EXPECT_EQ(OvValue::TYPE_NULL, sub.findField("w").getType()) << c.what;
        }
        // Packing the packed form again changes nothing.
        OvRecord again(back);
        again.pack();
        EXPECT_EQ(std::vector<uint8_t>(packed.getBuffer()->getData(),
                                       packed.getBuffer()->getData() + packed.getBuffer()->getSize()),
                  std::vector<uint8_t>(again.getBuffer()->getData(),
                                       again.getBuffer()->getData() + again.getBuffer()->getSize()))
            << c.what;
    }
}

namespace {

// FNV-1a over the packed bytes: any change of a byte, of the order or of the
// length changes it.
uint64_t digestOf(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull)
{
    // The result can be passed back in as h to go on with more bytes: two calls over two halves
    // give the same digest as one call over the whole. With n = 0, h comes back unchanged.
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Running total over several packs. The digest is chained from one record to the next, so the
// order of the add calls matters as much as the bytes.
struct PackedDigest {
    uint64_t size = 0;
    uint64_t digest = 0xcbf29ce484222325ull;

    void add(const OvRecord& r)
    {
        // Packs a copy, so the caller's record keeps its layout and can still be used or packed on
        // its own.
        OvRecord packed(r);
        packed.pack();
        const OvContigBuf* b = packed.getBuffer();
        size += b->getSize();
        digest = digestOf(b->getData(), b->getSize(), digest);
    }
};

// A record shaped as a stored file's: paths, texts, numbers, bools, a hash,
// a nested record and a list stored as numbered fields.
void buildFileRecord(OvRecord& r)
{
    // Every literal in this function goes into the digests of two cases below, the stored file's
    // record and the packed record that is changed; editing one means that both no longer match.
    static const uint8_t kHash[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                      0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
    r.setObjectType(OvObjectType(L"OvFileGroup.OvDatastoreObject"));
    r.getOrAddField("p").setPath(OvPath(L"/1234/files/Documents/Reports/report-final.docx"), 0);
    r.getOrAddField("dn").setString(OvString(L"report-final.docx"), 0);
    r.getOrAddField("ch").setUInt64(9876543210ull, 0);
    r.getOrAddField("d").setBool(false, 0);
    r.getOrAddField("cr").setInt64(-42, 0);
    r.getOrAddField("f").setUInt32(0x11, 0);
    r.getOrAddField("mime").setString(
        OvString(L"application/vnd.openxmlformats-officedocument.wordprocessingml.document"), 0);
    r.getOrAddField("hash").setValue(OvValue(OvBinary(kHash, sizeof kHash)), 0);
    r.getOrAddField("etag").setString(OvString(L"\"5f2a-61c8e3b0\""), 0);
    OvRecord meta;
    meta.getOrAddField("label").setString(OvString(L"quarterly"), 0);
    meta.getOrAddField("rank").setInt64(3, 0);
    r.getOrAddField("meta").setRecord(meta, 0);
    // The list's entries are numbered fields ending in a null one.
    OvRecord list;
    const char* const kItems[] = {"/1234/collections/recent", "/1234/collections/shared", "/1234/collections/photos",
                                  nullptr};
    for (int i = 0; i < 4; ++i) {
        // Ten digits and the closing zero need 11 bytes, so 16 are enough. The names run from
        // 0000000000 to 0000000003.
        char name[16];
        std::snprintf(name, sizeof name, "%010d", i);
        OvRecordField entry = list.getOrAddField(name);
        // The last item is a null pointer and becomes the null entry that ends the list.
        if (kItems[i])
            entry.setString(std::string(kItems[i]));
        else
            entry.setValue(OvValue(), OvRecordField::FLAG_KEEP);
    }
    r.getOrAddField("vm").setRecord(list, OvRecordField::FLAG_KEEP);
}

} // namespace

TEST(OvRecordPackerTest, PackedBytesStayAsStoredAndSentToPeers)
{
    // Packed records are stored on disk and sent to peers, so a pack must
    // write exactly the bytes it always wrote. Each case's size and digest
    // were taken from the packer as records were first stored in this form;
    // a change here is a change of the stored format, not of a test.
    struct Case {
        const char* what;
        void (*build)(OvRecord& r);
        uint64_t size;
        uint64_t digest;
    };
    const std::vector<Case> cases = {
        {"empty record", [](OvRecord&) {}, 31, 0xb855d845ef6a3870ull},
        {"a stored file's record", buildFileRecord, 907, 0xb7d8a6cc55bdbcb2ull},
        {"equal values, names and numbers shared across fields and sub-records",
         [](OvRecord& r) {
             // The same sub-record is stored twice below, as s1 and s2, so its names and values
             // occur at two places in the tree and again among the top-level fields.
             OvRecord sub;
             sub.getOrAddField("dn").setString(std::string("dn"));
             sub.getOrAddField("n").setUInt64(77, 0);
             sub.getOrAddField("t").setBool(true, 0);
             for (const char* name : {"a", "b", "c", "dn", "n"}) {
                 OvRecordField f = r.getOrAddField(name);
                 // The fields a, b, c and dn get one common long text, while n gets "dn", which is
                 // also a field name and a value in the sub-record.
                 f.setString(std::string(name[0] == 'n' ? "dn" : "shared text longer than sixteen bytes"), 0);
             }
             r.getOrAddField("n1").setUInt64(77, 0);
             r.getOrAddField("n2").setUInt64(77, 0);
             r.getOrAddField("t1").setBool(true, 0);
             // Pairs of equal values of every short length and number type.
             for (int len = 0; len <= 20; ++len) {
                 // The letter goes round k, l, m with the length, so length 4 gives "llll". The x
                 // and y fields of one length hold equal texts, and texts of different lengths
                 // differ.
                 const std::string v(size_t(len), char('k' + len % 3));
                 r.getOrAddField(("x" + std::to_string(len)).c_str()).setString(v, 0);
                 r.getOrAddField(("y" + std::to_string(len)).c_str()).setString(v, 0);
             }
             for (const char* name : {"u1", "u2"})
                 r.getOrAddField(name).setUInt32(0x12345678, 0);
             // The number needs more than 32 bits and is negative, while the pair after it has its
             // top bit set and is unsigned.
             for (const char* name : {"i1", "i2"})
                 r.getOrAddField(name).setInt64(-1234567890123, 0);
             for (const char* name : {"w1", "w2"})
                 r.getOrAddField(name).setUInt64(0xfedcba9876543210ull, 0);
             r.getOrAddField("s1").setRecord(sub, 0);
             r.getOrAddField("s2").setRecord(sub, 0);
         },
         2090, 0xa726f3ae429f1677ull},
        {"empty and null values, a field created without one, empty sub-record",
         [](OvRecord& r) {
             // These are different states that could easily be mixed up: an empty text, an
             // explicit null, a field never set, a binary of no bytes and a record without fields.
             r.getOrAddField("e").setString(std::string(), 0);
             r.getOrAddField("z").setValue(OvValue(), 0);
             r.getOrAddField("created");
             r.getOrAddField("b").setValue(OvValue(OvBinary(nullptr, 0)), 0);
             r.getOrAddField("sub").setRecord(OvRecord(), 0);
         },
         192, 0x8c74850aab318100ull},
        {"names and texts either side of the one-byte size, a large binary",
         [](OvRecord& r) {
             // Each length is used once for a name and its value and once for a value under a
             // short name. The v and w letters keep the two values of one length from being equal.
             for (size_t n : {15u, 16u, 17u, 249u, 250u, 251u, 252u, 253u, 300u}) {
                 r.getOrAddField(std::string(n, char('a' + n % 26)).c_str()).setString(std::string(n, 'v'), 0);
                 r.getOrAddField(("t" + std::to_string(n)).c_str()).setString(std::string(n, 'w'), 0);
             }
             // At 70000 bytes the size does not fit in 16 bits either.
             std::vector<uint8_t> big(70000);
             // i * 131 alone would repeat every 256 bytes. Adding i >> 8 shifts each block of 256
             // by one more, so byte 0 is 0 and byte 256 is 1.
             for (size_t i = 0; i < big.size(); ++i)
                 big[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
             r.getOrAddField("big").setValue(OvValue(OvBinary(big.data(), uint32_t(big.size()))), 0);
             r.getOrAddField("wide").setString(std::string("\xc3\xa9t\xc3\xa9 \xe2\x82\xac"), 0);
         },
         75482, 0x287cdea4a6ac4459ull},
        {"stamps, transient and local fields, an embedded record, replaced values",
         [](OvRecord& r) {
             r.getOrAddField("a").setUInt32(5, 0);
             // Fields a and b get equal stamps on different values. Each stamp comes after its
             // value, since a later write would clear the third number.
             r.getOrAddField("a").setRevision(OvRevision{1, 2, 3, 4});
             r.getOrAddField("b").setUInt32(6, 0);
             r.getOrAddField("b").setRevision(OvRevision{1, 2, 3, 4});
             r.getOrAddField("scratch").setInt32(2, OvRecordField::FLAG_TRANSIENT);
             r.getOrAddField("here").setInt32(3, OvRecordField::FLAG_LOCAL);
             r.getOrAddField("r").setString(std::string("first value"), 0);
             // Replaces the value while the old text may still lie in the buffer; the expected
             // size is that of the packed result.
             r.getOrAddField("r").setString(std::string("second value"), OvRecordField::FLAG_KEEP);
             OvRecord e;
             e.getOrAddField("in").setString(std::string("embedded"), 0);
             r.getOrAddField("e").setRecord(e, OvRecordField::FLAG_EMBED);
         },
         253, 0xd3239a2794daf001ull},
        {"records nested deeper than the one-pass walk follows",
         [](OvRecord& r) {
             OvRecord inner;
             inner.getOrAddField("leaf").setString(std::string("bottom"));
             for (int level = 0; level < 60; ++level) {
                 OvRecord outer;
                 // The values run from 0 to 6 and then repeat, so equal numbers occur at different
                 // depths.
                 outer.getOrAddField("v").setInt32(level % 7, 0);
                 outer.getOrAddField("sub").setRecord(inner, 0);
                 inner = outer;
             }
             r = inner;
         },
         3588, 0x6c5636b63d262261ull},
        {"700 fields, values repeating every 250",
         [](OvRecord& r) {
             for (int i = 0; i < 700; ++i) {
                 OvRecordField f = r.getOrAddField(("f" + std::to_string(i)).c_str());
                 // Only 250 values are distinct: fields 0, 250 and 500 all hold 1000000.
                 f.setUInt64(1000000 + uint64_t(i % 250) * 7919, 0);
                 // Every third field is stamped, and i % 5 yields five different stamps, so both
                 // stamped and plain fields repeat in a large table.
                 if (i % 3 == 0)
                     f.setRevision(OvRevision{1, uint32_t(i % 5), 1, 0});
             }
         },
         21310, 0x9fcf97de547bffa0ull},
        {"a packed record changed and packed again",
         [](OvRecord& r) {
             buildFileRecord(r);
             // Packing in the middle makes the later edits work on a packed buffer. The added
             // number equals the one already stored under ch.
             r.pack();
             r.getOrAddField("dn").setString(OvString(L"renamed.docx"), 0);
             r.getOrAddField("added").setUInt64(9876543210ull, 0);
         },
         931, 0xd334fe58893bc5e5ull},
    };
    for (const Case& c : cases) {
        OvRecord r;
        c.build(r);
        PackedDigest d;
        // One add per case, so size and digest are those of a single pack that starts from the
        // initial digest.
        d.add(r);
        EXPECT_EQ(c.size, d.size) << c.what;
        // The digest found is printed in hexadecimal, the form used in the table above.
        EXPECT_EQ(c.digest, d.digest) << c.what << std::hex << ": 0x" << d.digest;
    }

    // And a few hundred records with a bit of everything, built, packed and
    // packed again.
    RecordMaker make(20261215);
    PackedDigest all;
    for (int i = 0; i < 300; ++i) {
        OvRecord r;
        make.fill(r, 0, static_cast<int>(make.pick(40)));
        all.add(r);
        OvRecord packed(r);
        packed.pack();
        // The record already packed is packed once more by add, so the totals cover 600 packs, two
        // for each of the 300 records.
        all.add(packed);
    }
    // These totals depend on RecordMaker as well as on the packer: a changed name, text, odds or
    // order of draws there alters them even if the stored format stays the same.
    EXPECT_EQ(636906u, all.size);
    EXPECT_EQ(0x2585ce41266f86e3ull, all.digest) << std::hex << "0x" << all.digest;
}
