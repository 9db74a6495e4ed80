/*
 * Checks how C++ members are mapped to record fields and back. ExchangeSample carries the member
 * kinds under test; filledSample gives them values, save writes them to a record, overTheWire
 * packs and reparses that record, decode lets the object manager create the object, and expectSame
 * compares the two. Other tests call OvRecordExchangeT or the named getters directly to pin down
 * missing fields, wrong types, defaults and the stored layout of lists and maps. Records are often
 * saved to twice, because saving updates the fields already there instead of starting afresh.
 */
#include "OvRecordExchangeT.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvObject.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvRecordField.h"

namespace {

struct ExchangeElem : OvObject {
    OvString who;
    uint32_t rights = 0;

    // The two-argument constructor suppresses the implicit default one, which std::map's
    // operator[] needs to create an element before it is assigned.
    ExchangeElem() = default;
    ExchangeElem(const OvString& w, uint32_t r) : who(w), rights(r) {}

    void exchange(OvExchangeContext& c) override
    {
        OvObject::exchange(c);
        OvRecordExchangeT<OvString>::exchange(who, "who", c);
        OvRecordExchangeT<uint32_t>::exchange(rights, "rights", c);
    }
};

// Registered but unrelated to ExchangeElem, so a record of this class can stand where an
// ExchangeElem is expected.
struct ExchangeOther : OvObject {};

// One member of every kind an exchange handles.
struct ExchangeSample : OvObject {
    uint32_t size = 0;
    int32_t delta = 0;
    uint16_t port = 0;
    int64_t offset = 0;
    OvString name;
    std::string raw;
    OvPath path;
    bool flagged = false;
    // From here to label, as with flagged above, each initial value equals the default passed to
    // exchangeDefault. If the two drifted apart, a fresh object would start writing the field, and
    // an absent field would load as something other than the initial value.
    uint32_t retries = 3;
    uint64_t quota = 100;
    int64_t skew = -1;
    OvString label = L"none";
    std::vector<OvString> tags;
    std::map<OvString, ExchangeElem> elems;
    std::unique_ptr<ExchangeElem> owner;

    void exchange(OvExchangeContext& c) override
    {
        OvObject::exchange(c);
        // Members are handled in this order and the first required one that fails ends the load,
        // so a record with no fields at all is reported as a failure of size.
        OvRecordExchangeT<uint32_t>::exchange(size, "size", c);
        OvRecordExchangeT<int32_t>::exchange(delta, "delta", c);
        OvRecordExchangeT<uint16_t>::exchange(port, "port", c);
        OvRecordExchangeT<int64_t>::exchange(offset, "offset", c);
        OvRecordExchangeT<OvString>::exchange(name, "name", c);
        OvRecordExchangeT<std::string>::exchange(raw, "raw", c);
        OvRecordExchangeT<OvPath>::exchange(path, "path", c);
        // exchangeDefault tolerates an absent or unreadable field by loading the given default,
        // while the plain exchange calls above throw.
        OvRecordExchangeT<bool>::exchangeDefault(flagged, "flagged", false, c);
        OvRecordExchangeT<uint32_t>::exchangeDefault(retries, "retries", 3, c);
        OvRecordExchangeT<uint64_t>::exchangeDefault(quota, "quota", 100, c);
        OvRecordExchangeT<int64_t>::exchangeDefault(skew, "skew", -1, c);
        OvRecordExchangeT<OvString>::exchangeDefault(label, "label", OvString(L"none"), c);
        // The list is a required field, so it is written even when empty. The map and the owned
        // pointer below may be absent and then load as empty and null.
        OvRecordExchangeT<std::vector<OvString>>::exchange(tags, "tags", c);
        OvRecordExchangeT<std::map<OvString, ExchangeElem>>::exchange(elems, "elems", c);
        OvRecordExchangeT<std::unique_ptr<ExchangeElem>>::exchange(owner, "owner", c);
    }
};

OvObjectFactoryT<ExchangeElem> s_elemFactory(L"ExchangeElem", L"OvObject");
OvObjectFactoryT<ExchangeOther> s_otherFactory(L"ExchangeOther", L"OvObject");
OvObjectFactoryT<ExchangeSample> s_sampleFactory(L"ExchangeSample", L"OvObject");

// Every member is moved away from its initial value, so one that is skipped on save or load shows
// up as a difference. The owner makes the struct non-copyable, so it is returned by move or
// elision.
ExchangeSample filledSample()
{
    ExchangeSample s;
    s.size = 4096;
    s.delta = -17;
    s.port = 443;
    // Minus 2 to the 40th does not fit in 32 bits, so a narrowing on either side would be noticed;
    // quota does the same for unsigned values.
    s.offset = -(int64_t(1) << 40);
    // The accented letters and the euro sign check that text outside ASCII survives the conversion
    // to the stored form and back.
    s.name = L"r\u00e9sum\u00e9 \u20ac";
    s.raw = "bytes\xc3\xa9";
    s.path = OvPath(L"/ov/12/docs");
    s.flagged = true;
    // Zero and, for label, the empty string differ from the defaults 3 and "none". They must
    // therefore be stored and not be mistaken for "nothing to save".
    s.retries = 0;
    s.quota = uint64_t(1) << 33;
    s.skew = 5;
    s.label = L"";
    s.tags = {L"a", L"b", L"c"};
    s.elems[L"alice"] = ExchangeElem(L"alice@example.org", 7);
    s.elems[L"bob"] = ExchangeElem(L"bob@example.org", 1);
    s.owner.reset(new ExchangeElem(L"carol", 3));
    return s;
}

void expectSame(const ExchangeSample& want, const ExchangeSample& got)
{
    EXPECT_EQ(want.size, got.size);
    EXPECT_EQ(want.delta, got.delta);
    EXPECT_EQ(want.port, got.port);
    EXPECT_EQ(want.offset, got.offset);
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.raw, got.raw);
    EXPECT_EQ(want.path, got.path);
    EXPECT_EQ(want.flagged, got.flagged);
    EXPECT_EQ(want.retries, got.retries);
    EXPECT_EQ(want.quota, got.quota);
    EXPECT_EQ(want.skew, got.skew);
    EXPECT_EQ(want.label, got.label);
    EXPECT_EQ(want.tags, got.tags);
    // With equal sizes, finding each wanted key in got proves that the key sets are the same. The
    // assertion also leaves this helper early, though the calling test carries on.
    ASSERT_EQ(want.elems.size(), got.elems.size());
    for (const auto& entry : want.elems) {
        auto it = got.elems.find(entry.first);
        ASSERT_NE(got.elems.end(), it) << "missing key";
        EXPECT_EQ(entry.second.who, it->second.who);
        EXPECT_EQ(entry.second.rights, it->second.rights);
    }
    // Both must be null or both set before the pointers are followed below.
    ASSERT_EQ(want.owner != nullptr, got.owner != nullptr);
    if (want.owner) {
        EXPECT_EQ(want.owner->who, got.owner->who);
        EXPECT_EQ(want.owner->rights, got.owner->rights);
    }
}

// The record as a peer would receive it: packed, copied out as bytes and
// parsed with validation.
OvRecord overTheWire(OvRecord record)
{
    // The record is taken by value and packed first, so that getBuffer yields one contiguous run
    // of bytes to hand over.
    record.pack();
    const OvContigBuf* bytes = record.getBuffer();
    OvRecord received(nullptr);
    received.readFrom(bytes->getData(), bytes->getSize(), true);
    return received;
}

std::unique_ptr<ExchangeSample> decode(const OvRecord& record)
{
    // The manager picks the class from the record's object type and hands over ownership of the
    // new object, which the unique_ptr holds in case the cast fails.
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(record));
    auto* sample = dynamic_cast<ExchangeSample*>(object.get());
    if (!sample)
        return nullptr;
    // Ownership is released only after the cast has succeeded, so the object has one owner at a
    // time and is deleted when it turns out to be another class.
    object.release();
    return std::unique_ptr<ExchangeSample>(sample);
}

// Returns the message of the failed load, or a fixed marker when the load succeeds, so callers can
// compare a single string. Exceptions of other types pass through.
OvString exchangeFailure(const OvRecord& record)
{
    ExchangeSample target;
    try {
        target.load(record);
    } catch (const OvRecordException& e) {
        return e.getMessage();
    }
    return L"(loaded)";
}

} // namespace

TEST(OvRecordExchangeTest, EveryMemberKindRoundTripsThroughTheWireForm)
{
    const ExchangeSample original = filledSample();
    OvRecord record;
    original.save(record);
    EXPECT_EQ(L"ExchangeSample", record.getObjectType().getText());

    std::unique_ptr<ExchangeSample> decoded = decode(overTheWire(record));
    ASSERT_NE(nullptr, decoded) << "registry did not create the saved class";
    expectSame(original, *decoded);
}

TEST(OvRecordExchangeTest, DefaultedMembersStayOutWhileAtTheirDefault)
{
    ExchangeSample original;
    original.size = 1;
    original.name = L"n";
    OvRecord record;
    original.save(record);
    // Besides the defaulted members, an empty map and a null owner leave no field behind in a
    // fresh record.
    for (const char* absent : {"flagged", "retries", "quota", "skew", "label", "elems", "owner"})
        EXPECT_FALSE(record.findField(absent).isValid()) << absent;

    std::unique_ptr<ExchangeSample> decoded = decode(overTheWire(record));
    ASSERT_NE(nullptr, decoded);
    expectSame(original, *decoded);
}

TEST(OvRecordExchangeTest, DefaultedFieldOnceWrittenKeepsFollowingTheMember)
{
    OvRecord record;
    // The context pairs a record with a direction, which allows a single member to be exchanged
    // without an object around it.
    OvExchangeContext save{&record, OvExchangeContext::kSave};
    bool flag = false;
    OvRecordExchangeT<bool>::exchangeDefault(flag, "flag", false, save);
    EXPECT_FALSE(record.findField("flag").isValid());

    flag = true;
    OvRecordExchangeT<bool>::exchangeDefault(flag, "flag", false, save);
    flag = false;
    // The field now exists, so the default has to be written over it. Leaving it out would keep
    // the old true, and the next load would bring that back.
    OvRecordExchangeT<bool>::exchangeDefault(flag, "flag", false, save);
    // Starts as the opposite of the expected result, so the read must really assign it.
    bool stored = true;
    ASSERT_EQ(OvRecord::kFieldRead, record.getBoolField("flag", stored));
    EXPECT_FALSE(stored);

    // An unreadable field loads the default rather than failing.
    record.setStringField("count", OvString(L"seven"));
    uint32_t count = 0;
    OvExchangeContext load{&record, OvExchangeContext::kLoad};
    OvRecordExchangeT<uint32_t>::exchangeDefault(count, "count", 9, load);
    EXPECT_EQ(9u, count);
}

TEST(OvRecordExchangeTest, RequiredFieldThatCannotBeLoadedFailsWithItsStatus)
{
    // Status 2 stands for a missing field and status 1 for a field of the wrong kind.
    struct Case {
        const char* field;
        bool remove; // else store a value of another kind
        const wchar_t* message;
    };
    const Case cases[] = {
        {"size", true, L"exchange of size failed with status 2"},
        {"name", true, L"exchange of name failed with status 2"},
        {"tags", true, L"exchange of tags failed with status 2"},
        {"size", false, L"exchange of size failed with status 1"},
        {"port", false, L"exchange of port failed with status 1"},
        {"path", false, L"exchange of path failed with status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        OvRecord full;
        filledSample().save(full);
        OvRecord damaged;
        // The fields are copied one by one because the aim is a record that is complete except for
        // one field; with the others intact, the failure can only come from that one.
        damaged.setObjectType(full.getObjectType());
        // Copy every field but the one under test.
        for (uint32_t i = 0; i < full.getUsedCount(); ++i) {
            const OvRecordField from = full.getFieldAt(i);
            if (std::string(from.getName()) == c.field)
                continue;
            OvRecord sub(nullptr);
            OvValue value;
            // Sub-records such as tags and elems have to be copied as records; the remaining
            // fields are copied as plain values.
            if (from.getRecord(sub))
                damaged.getOrAddField(from.getName()).setRecord(sub, OvRecordField::FLAG_KEEP);
            else if (from.getValue(value))
                damaged.getOrAddField(from.getName()).setValue(value, OvRecordField::FLAG_KEEP);
        }
        // None of the fields tested this way is a bool, so storing true gives each of them the
        // wrong kind. When remove is set, the field simply stays absent.
        if (!c.remove)
            damaged.setBoolField(c.field, true);
        EXPECT_EQ(c.message, exchangeFailure(overTheWire(damaged)));
    }
}

TEST(OvRecordExchangeTest, NamedGettersReportKindAndAbsence)
{
    OvRecord record;
    record.setIntField("n", 7);
    // The outputs start at 99 to show that a failed read still overwrites them with zero. Signed
    // and unsigned integers count as different kinds, even for a value like 7 that fits both.
    uint32_t asUnsigned = 99;
    EXPECT_EQ(OvRecord::kFieldWrongType, record.getUIntField("n", asUnsigned));
    EXPECT_EQ(0u, asUnsigned);
    int32_t missing = 99;
    EXPECT_EQ(OvRecord::kFieldMissing, record.getIntField("m", missing));
    EXPECT_EQ(0, missing);
    int32_t n = 0;
    EXPECT_EQ(OvRecord::kFieldRead, record.getIntField("n", n));
    EXPECT_EQ(7, n);

    // Narrow integers take the low bits of what is stored.
    record.setUInt64Field("wide", 0x12345678ABCDull);
    uint16_t low = 0;
    EXPECT_EQ(OvRecord::kFieldRead, record.getUShortField("wide", low));
    // The stored 0x12345678ABCD keeps only its lowest 16 bits, 0xABCD, and the read still reports
    // success.
    EXPECT_EQ(0xABCD, low);
}

TEST(OvRecordExchangeTest, StringListIsLaidOutAsIndexedFieldsClosedByNull)
{
    OvRecord record;
    // Eleven elements are needed to reach a two-digit index. Fields are ordered by name, and
    // without the zero padding "10" would sort before "9".
    std::vector<OvString> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(std::to_wstring(i));
    record.setStringListField("list", eleven);

    OvRecord list(nullptr);
    ASSERT_TRUE(record.getField("list").getSubRecord(list));
    // Eleven strings plus the closing null field at index 11.
    ASSERT_EQ(12u, list.getUsedCount());
    EXPECT_STREQ("0000000009", list.getFieldAt(9).getName());
    EXPECT_STREQ("0000000010", list.getFieldAt(10).getName());
    EXPECT_STREQ("0000000011", list.getFieldAt(11).getName());
    EXPECT_EQ(OvValue::TYPE_NULL, list.getFieldAt(11).getType());
    std::vector<OvString> read;
    EXPECT_EQ(OvRecord::kFieldRead, record.getStringListField("list", read));
    EXPECT_EQ(eleven, read);

    // Saving a shorter list over a longer one: the stale elements become
    // null and reading stops at the first of them.
    record.setStringListField("list", {L"a", L"b"});
    EXPECT_EQ(OvRecord::kFieldRead, record.getStringListField("list", read));
    EXPECT_EQ((std::vector<OvString>{L"a", L"b"}), read);

    // Reading stops at the first element that is not a string.
    OvRecord mixed;
    OvRecord elements;
    elements.setStringField("0000000000", OvString(L"a"));
    elements.setIntField("0000000001", 1);
    elements.setStringField("0000000002", OvString(L"c"));
    mixed.getOrAddField("list").setRecord(elements, OvRecordField::FLAG_KEEP);
    // Stopping early is not an error: the status is still kFieldRead, and "c" at index 2 is never
    // reached.
    EXPECT_EQ(OvRecord::kFieldRead, mixed.getStringListField("list", read));
    EXPECT_EQ((std::vector<OvString>{L"a"}), read);
}

TEST(OvRecordExchangeTest, ObjectMapKeepsRemovedKeysAsNullFields)
{
    ExchangeSample sample = filledSample();
    OvRecord record;
    sample.save(record);

    // The second save goes into the same record, so alice is already stored there and her field is
    // turned to null instead of being dropped.
    sample.elems.erase(L"alice");
    sample.elems[L"dave"] = ExchangeElem(L"dave@example.org", 2);
    sample.save(record);

    OvRecord map(nullptr);
    ASSERT_TRUE(record.getField("elems").getSubRecord(map));
    // The null field still counts as used: alice as null, bob kept and dave added make three.
    ASSERT_EQ(3u, map.getUsedCount());
    EXPECT_STREQ("alice", map.getFieldAt(0).getName());
    EXPECT_EQ(OvValue::TYPE_NULL, map.getFieldAt(0).getType());
    EXPECT_STREQ("bob", map.getFieldAt(1).getName());
    EXPECT_STREQ("dave", map.getFieldAt(2).getName());

    // Loading skips null entries, so alice does not come back as an empty element.
    std::unique_ptr<ExchangeSample> decoded = decode(overTheWire(record));
    ASSERT_NE(nullptr, decoded);
    expectSame(sample, *decoded);

    // Emptying the map writes every key as null; it loads back empty.
    sample.elems.clear();
    sample.save(record);
    decoded = decode(overTheWire(record));
    ASSERT_NE(nullptr, decoded);
    EXPECT_TRUE(decoded->elems.empty());
}

TEST(OvRecordExchangeTest, OwnedPointerLoadsOnlyItsOwnClass)
{
    // Each case prepares a record from which no ExchangeElem can be loaded. The lambdas capture
    // nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* what;
        void (*prepare)(OvRecord&);
    };
    const Case cases[] = {
        {"missing", [](OvRecord&) {}},
        {"null", [](OvRecord& r) { r.setObjectPtrField("owner", static_cast<const OvObject*>(nullptr)); }},
        {"other class", [](OvRecord& r) { r.setObjectField("owner", ExchangeOther()); }},
        {"not a record", [](OvRecord& r) { r.setIntField("owner", 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvRecord record;
        c.prepare(record);
        // Starting with a live object shows that loading replaces what the pointer held: in all
        // four cases it ends up null, without an exception.
        std::unique_ptr<ExchangeElem> owner(new ExchangeElem(L"stale", 1));
        OvExchangeContext load{&record, OvExchangeContext::kLoad};
        EXPECT_NO_THROW(OvRecordExchangeT<std::unique_ptr<ExchangeElem>>::exchange(owner, "owner", load));
        EXPECT_EQ(nullptr, owner);
    }

    // Saving null over an existing field makes it null.
    OvRecord record;
    OvExchangeContext save{&record, OvExchangeContext::kSave};
    std::unique_ptr<ExchangeElem> owner(new ExchangeElem(L"erin", 5));
    OvRecordExchangeT<std::unique_ptr<ExchangeElem>>::exchange(owner, "owner", save);
    EXPECT_EQ(OvValue::TYPE_RECORD, record.getField("owner").getType());
    owner.reset();
    // Contrast this with a fresh record, where a null owner adds no field. Here the earlier object
    // would otherwise remain stored and be loaded again.
    OvRecordExchangeT<std::unique_ptr<ExchangeElem>>::exchange(owner, "owner", save);
    EXPECT_EQ(OvValue::TYPE_NULL, record.getField("owner").getType());
}

TEST(OvRecordExchangeTest, SavingKeepsAnExistingObjectType)
{
    OvRecord record;
    // The type text lists the most derived class first. NewerSample is not registered in these
    // tests, so creation falls back to the next name, ExchangeSample.
    record.setObjectType(OvObjectType(L"NewerSample.ExchangeSample"));
    filledSample().save(record);
    EXPECT_EQ(L"NewerSample.ExchangeSample", record.getObjectType().getText());

    // A newer peer's subtype decodes as the nearest class known here.
    std::unique_ptr<ExchangeSample> decoded = decode(overTheWire(record));
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(4096u, decoded->size);
}

TEST(OvRecordExchangeTest, FailedLoadInsideCreationDeletesTheObject)
{
    OvRecord record;
    record.setObjectType(OvObjectType(L"ExchangeSample"));
    try {
        // If createObject throws, no pointer ever reaches this delete, so only createObject can
        // free the partly loaded object.
        delete OvObjectManager::instance().createObject(record);
        FAIL() << "loaded a record without its required fields";
    } catch (const OvRecordException& e) {
        EXPECT_EQ(L"exchange of size failed with status 2", e.getMessage());
    }
}

TEST(OvRecordExchangeTest, VersionTravelsInItsRecordForm)
{
    OvRecord record;
    // The value 70000 needs more than 16 bits; cut down to them it would come back as 4464 and
    // fail the comparison.
    OvVersion version(5, 2, 1, 70000, 20080419);
    OvExchangeContext save{&record, OvExchangeContext::kSave};
    OvRecordExchangeT<OvVersion>::exchange(version, "version", save);

    OvRecord sub(nullptr);
    // The version is stored as a sub-record with its own object type and one field per part, not
    // as a packed number.
    ASSERT_TRUE(record.getField("version").getSubRecord(sub));
    EXPECT_EQ(L"OvVersion", sub.getObjectType().getText());
    uint32_t major = 0;
    EXPECT_EQ(OvRecord::kFieldRead, sub.getUIntField("major", major));
    EXPECT_EQ(5u, major);

    OvRecord received = overTheWire(record);
    OvVersion loaded;
    OvExchangeContext load{&received, OvExchangeContext::kLoad};
    OvRecordExchangeT<OvVersion>::exchange(loaded, "version", load);
    EXPECT_EQ(version, loaded);
    EXPECT_EQ(20080419u, loaded.getBuildDate());

    // A version record without its build fails like any required member.
    OvRecord partial;
    partial.setUIntField("major", 1);
    partial.setUIntField("minor", 0);
    partial.setUIntField("revision", 0);
    try {
        ovLoadVersion(loaded, partial);
        FAIL() << "loaded a version without build";
    } catch (const OvRecordException& e) {
        EXPECT_EQ(L"exchange of build failed with status 2", e.getMessage());
    }
}
