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
        p.threw = true;
        return p;
    }
    p.bytes.assign(out.getData(), out.getData() + out.getSize());
    return p;
}

void expectSameWalks(const OvContigBuf& src, uint32_t block, const std::string& what)
{
    for (bool front : {true, false}) {
        const Packed fast = packWith(src, block, Walk::Fast, front);
        const Packed general = packWith(src, block, Walk::General, front);
        ASSERT_EQ(general.threw, fast.threw) << what;
        EXPECT_EQ(general.root, fast.root) << what;
        ASSERT_EQ(general.bytes, fast.bytes) << what;
    }
}

void expectSameWalks(const OvRecord& r, const std::string& what)
{
    expectSameWalks(*r.getBuffer(), r.getRecordBlock(), what);
}

// Pseudo-random records with a bit of everything: texts short and long (also
// past the one-byte size), equal values and names, replaced values, stamps,
// transient fields, sub-records (also embedded) and lists.
class RecordMaker {
public:
    explicit RecordMaker(uint64_t seed) : m_rng(seed) {}

    void fill(OvRecord& r, int depth, int fields)
    {
        static const char* const kNames[] = {"a", "b", "p", "dn", "ch", "size", "0000000000", "0000000001",
                                             "owner", "label", "long-field-name-with-many-characters"};
        if (pick(3))
            r.setObjectType(OvObjectType(pick(2) ? L"OvFileGroup.OvDatastoreObject" : L"OvFolder.OvDatastoreObject"));
        for (int i = 0; i < fields; ++i) {
            std::string name = kNames[pick(11)];
            if (pick(3) == 0)
                name += std::to_string(pick(400));
            OvRecordField f = r.getOrAddField(name.c_str());
            uint8_t flags = 0;
            if (pick(12) == 0)
                flags = OvRecordField::FLAG_TRANSIENT;
            else if (pick(6) == 0)
                flags = OvRecordField::FLAG_LOCAL;
            switch (pick(11)) {
            case 0: f.setUInt64(m_rng() >> pick(64), flags); break;
            case 1: f.setInt64(int64_t(pick(100)) - 50, flags); break;
            case 2: f.setBool(pick(2), flags); break;
            case 3: f.setString(text(), flags); break;
            case 4: f.setPath(OvPath(L"/1234/files/" + std::wstring(pick(40), L'x')), flags); break;
            case 5: {
                std::vector<uint8_t> b(1 + pick(300));
                for (auto& c : b)
                    c = static_cast<uint8_t>(pick(3));
                f.setValue(OvValue(OvBinary(b.data(), static_cast<uint32_t>(b.size()))), flags);
                break;
            }
            case 6:
                if (depth < 4) {
                    OvRecord sub;
                    fill(sub, depth + 1, static_cast<int>(pick(8)));
                    f.setRecord(sub, pick(4) == 0 ? (flags | OvRecordField::FLAG_EMBED) : flags);
                }
                break;
            case 7: f.setValue(OvValue(), flags); break;
            case 8:
                f.setUInt32(pick(300), flags);
                f.setRevision(OvRevision{pick(3), pick(3), 1 + pick(3), pick(3)});
                break;
            default: f.setString(text() + std::to_string(pick(5)), flags); break;
            }
            if (pick(10) == 0)
                f.setString(text(), OvRecordField::FLAG_KEEP); // the old value stays behind
        }
    }

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

private:
    std::string text()
    {
        static const char* const kTexts[] = {"a", "p", "dn", "x", "hello", "", "label", "0000000001",
                                             "a somewhat longer text that needs more than sixteen bytes",
                                             "\xc3\xa9t\xc3\xa9"};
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
    std::mt19937_64 rng(99);
    for (int i = 0; i < 300; ++i) {
        OvRecord r;
        make.fill(r, 0, 1 + static_cast<int>(make.pick(20)));
        r.pack();
        const OvContigBuf* b = r.getBuffer();
        std::vector<uint8_t> bytes(b->getData(), b->getData() + b->getSize());
        for (int damage = 0; damage < 20; ++damage) {
            std::vector<uint8_t> bad = bytes;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k) {
                const size_t at = 13 + rng() % (bad.size() - 13);
                bad[at] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
            }
            OvRecord damaged(nullptr);
            try {
                damaged.readFrom(bad.data(), static_cast<uint32_t>(bad.size()), false);
            } catch (const OvException&) {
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
        OvRecord packed(r);
        packed.pack();
        OvRecord back(nullptr);
        ASSERT_NO_THROW(back.readFrom(packed.getBuffer()->getData(), packed.getBuffer()->getSize(), true)) << c.what;
        EXPECT_TRUE(back.isEqual(r)) << c.what;
        for (const char* name : c.created) {
            EXPECT_TRUE(back.findField(name).isValid()) << c.what << ": " << name;
            EXPECT_EQ(OvValue::TYPE_NULL, back.findField(name).getType()) << c.what << ": " << name;
        }
        OvRecord sub(nullptr);
        if (back.findField("s").isValid() && back.findField("s").getRecord(sub)) {
            EXPECT_EQ(OvValue::TYPE_NULL, sub.findField("inner").getType()) << c.what;
        }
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
