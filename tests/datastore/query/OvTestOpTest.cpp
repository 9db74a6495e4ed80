/*
 * Tests the operators a query applies to records. A table runs comparisons, boolean combinations,
 * map lookups, memberships and sub-record tests against one sample record, and puts every operator
 * through three forms: as built, cloned, and saved then loaded again. Further tests cover
 * short-circuiting, a nested tree sent as bytes, null operands and records that must fail to load.
 * Some operators are built from a record by the helpers, the others through constructors, and
 * ownership travels in OpPtr.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvFieldsNotEqualOp.h"
#include "OvMapOp.h"
#include "OvMemberOp.h"
#include "OvObjectManager.h"
#include "OvQueryTestUtil.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvSubObjectOp.h"
#include "OvTestException.h"
#include "OvTestOp.h"

namespace {

using OpPtr = std::unique_ptr<OvTestOp>;

// The one record behind the operator table. Its fields come in pairs that differ in a single
// respect, so a row can show which property decided the answer.
OvRecord sampleRecord()
{
    OvRecord r = ovDatastoreRecord(L"OvTestFolder.OvDatastoreObject", L"/ov/5/f1", 7, false);
    // size and isize both hold 5, one unsigned and one signed. Comparing size with a signed
    // constant therefore shows that types are not converted.
    r.setUIntField("size", 5);
    r.setIntField("isize", 5);
    r.setIntField("clch_hi", 11);
    r.setIntField("clch_eq", 10);
    // Text that reads like a number greater than 10; a comparison with the integer 10 must still
    // give the default.
    r.setStringField("clch_text", OvString(L"11"));
    r.setStringField("lower", OvString(L"photos"));
    r.setStringField("upper", OvString(L"PHOTOS"));
    r.setStringField("other", OvString(L"photo"));
    // Present but null, which is not the same as a missing field: an equality test for null passes
    // here, and falls back to its default on absent.
    r.setValueField("nul", OvValue());
    r.setBoolField("off", false);
    r.setBoolField("on", true);
    // Holds the key of an entry in vm, for lookups that take their key from a field. nokey has the
    // same form but names no entry.
    r.setStringField("memberkey", OvString(L"share_list$/ov/5/abc"));
    r.setStringField("nokey", OvString(L"comments$/ov/5/abc"));
    OvRecord sub;
    sub.setIntField("x", 1);
    r.getOrAddField("sub").setRecord(sub, OvRecordField::FLAG_KEEP);
    // The three memberships cover the states of rm: missing, true and false. Missing and false
    // both count as a live membership.
    ovAddMemberships(r, {{L"/ov/5/abc", L"share_list", false, false},
                         {L"/ov/5/old", L"old", true, true},
                         {L"/ov/5/kept", L"kept", false, true}});
    return r;
}

// An operator that counts its evaluations, to show short-circuiting.
class CountingOp : public OvTestOp {
public:
    // The counter belongs to the test and must outlive the operator. Clones share it, so their
    // evaluations count as well.
    CountingOp(bool result, std::atomic<int>* calls) : m_result(result), m_calls(calls) {}
    bool test(const OvRecord&) const override
    {
        ++*m_calls;
        return m_result;
    }
    OpPtr clone() const override { return std::make_unique<CountingOp>(m_result, m_calls); }

private:
    bool m_result;
    std::atomic<int>* m_calls;
};

// Builds an operator the only way a peer can: from its record.
OpPtr fromRecord(const wchar_t* type, const std::function<void(OvRecord&)>& fill)
{
    // Fills in the type and fields and lets the object manager create and load the operator, which
    // is the path taken by one received from elsewhere.
    OvRecord r;
    r.setObjectType(OvObjectType(type));
    fill(r);
    std::unique_ptr<OvObject> obj(OvObjectManager::instance().createObject(r));
    // Ownership passes to op only if the cast succeeds. Otherwise obj keeps the foreign object and
    // deletes it, and the caller gets null.
    OpPtr op(dynamic_cast<OvTestOp*>(obj.get()));
    if (op)
        obj.release();
    return op;
}

// An operator as the type registry makes it, before any load.
OpPtr registryOp(const wchar_t* type)
{
    // This overload takes just a type name, so the operator keeps its initial state and no field
    // is loaded.
    std::unique_ptr<OvObject> obj(OvObjectManager::instance().createObject(OvString(type)));
    OpPtr op(dynamic_cast<OvTestOp*>(obj.get()));
    if (op)
        obj.release();
    return op;
}

OpPtr fieldsNotEqual(const char* left, const char* right, bool def)
{
    // The field default is the answer given when the two fields cannot be compared, because one is
    // missing, is a sub-record or has another type.
    return fromRecord(L"OvFieldsNotEqualOp", [&](OvRecord& r) {
        r.setStringField("field_left", std::string(left));
        r.setStringField("field_right", std::string(right));
        r.setBoolField("default", def);
    });
}

OpPtr subObject(const char* field, OpPtr inner)
{
    return fromRecord(L"OvSubObjectOp", [&](OvRecord& r) {
        r.setStringField("field_name", std::string(field));
        // Passes a plain pointer: the parameter keeps ownership and lives until the new operator
        // has been created. A null inner gives a sub-object test that asks only whether the field
        // is a record.
        r.setObjectPtrField("inner_op", inner.get());
    });
}

OpPtr mapByKeyField(const char* keyField, OpPtr entryOp)
{
    // In this mode the key is the text held by the record's own field keyField. With memberkey
    // that is share_list$/ov/5/abc, which vm contains; with nokey it is comments$/ov/5/abc, which
    // it does not.
    return fromRecord(L"OvMapOp", [&](OvRecord& r) {
        r.setStringField("map_field_name", std::string("vm"));
        r.setUIntField("mode", OvMapOp::MODE_KEY_FIELD);
        r.setStringField("map_key_name", std::string());
        r.setObjectPtrField("map_entry_op", entryOp.get());
        r.setStringField("map_key_field_name", std::string(keyField));
    });
}

// def is the answer when field and constant cannot be compared, for example because the field is
// missing or of another type; it is not a fallback for a comparison that fails.
template <class Op>
OpPtr cmp(const char* field, const OvValue& value, bool def)
{
    return std::make_unique<Op>(field, value, def);
}

// Holds a function that makes the operator, since a table built from an initialiser list copies
// its rows and an OpPtr cannot be copied.
struct OpCase {
    const char* what;
    std::function<OpPtr()> make;
    bool expected;
};

// Many rows choose a default opposite to the expected answer, so that the comparison itself must
// have decided. Equality of isize with 6 has default true and expects false. Where the default is
// the point, the pair of rows on size, an unsigned 5 against a signed 5, gives false and true,
// following the default each time.
std::vector<OpCase> operatorTable()
{
    // The lambdas capture this by value because they run after the function has returned; a
    // reference would dangle.
    const OvValue null;
    // Null counts as a value for equality and inequality, but order comparisons with a null on
    // either side give the default. The caseless test instead reads a null constant as empty text,
    // which does not equal photos. A missing operand makes an and fail, while an or takes the
    // answer of the other side. Map lookups have no default: a missing map, a plain field in its
    // place or an absent key simply fails. A sub-object test likewise fails on a plain field.
    return {
        // Equality: types must match, else the default.
        {"equal int vs uint field gives default false", [] { return cmp<OvEqualOp>("size", OvValue(5), false); }, false},
        {"equal int vs uint field gives default true", [] { return cmp<OvEqualOp>("size", OvValue(5), true); }, true},
        {"equal same type and bytes", [] { return cmp<OvEqualOp>("isize", OvValue(5), false); }, true},
        {"equal same type other bytes", [] { return cmp<OvEqualOp>("isize", OvValue(6), true); }, false},
        {"equal null constant on null field", [=] { return cmp<OvEqualOp>("nul", null, false); }, true},
        {"equal null constant on int field", [=] { return cmp<OvEqualOp>("isize", null, true); }, false},
        {"equal null constant on missing field gives default", [=] { return cmp<OvEqualOp>("absent", null, true); }, true},
        {"equal on sub-record field gives default", [] { return cmp<OvEqualOp>("sub", OvValue(1), true); }, true},
        // Inequality.
        {"not-equal rm false passes", [] { return cmp<OvNotEqualOp>("off", OvValue(true), true); }, true},
        {"not-equal rm missing gives default", [] { return cmp<OvNotEqualOp>("rm", OvValue(true), true); }, true},
        {"not-equal rm true fails", [] { return cmp<OvNotEqualOp>("on", OvValue(true), true); }, false},
        {"not-equal null constant on int field", [=] { return cmp<OvNotEqualOp>("isize", null, false); }, true},
        {"not-equal null constant on null field", [=] { return cmp<OvNotEqualOp>("nul", null, true); }, false},
        {"not-equal other type gives default", [] { return cmp<OvNotEqualOp>("size", OvValue(7), false); }, false},
        // Order comparisons.
        {"greater 11 > 10", [] { return cmp<OvGreaterThanOp>("clch_hi", OvValue(10), false); }, true},
        {"greater 10 > 10 fails", [] { return cmp<OvGreaterThanOp>("clch_eq", OvValue(10), true); }, false},
        {"greater string field vs int gives default", [] { return cmp<OvGreaterThanOp>("clch_text", OvValue(10), false); }, false},
        {"greater null constant gives default", [=] { return cmp<OvGreaterThanOp>("clch_hi", null, true); }, true},
        {"greater-equal on equal values", [] { return cmp<OvGreaterThanEqualOp>("clch_eq", OvValue(10), false); }, true},
        {"greater-equal on null field gives default", [] { return cmp<OvGreaterThanEqualOp>("nul", OvValue(5), true); }, true},
        {"greater-equal on null field gives default false", [] { return cmp<OvGreaterThanEqualOp>("nul", OvValue(5), false); }, false},
        {"less 10 < 11", [] { return cmp<OvLessThanOp>("clch_eq", OvValue(11), false); }, true},
        {"less 11 < 10 fails", [] { return cmp<OvLessThanOp>("clch_hi", OvValue(10), true); }, false},
        {"less-equal on equal values", [] { return cmp<OvLessThanEqualOp>("isize", OvValue(5), false); }, true},
        {"less-equal uint field vs int gives default", [] { return cmp<OvLessThanEqualOp>("size", OvValue(5), false); }, false},
        // Caseless.
        {"caseless lower", [] { return cmp<OvCaselessCompareOp>("lower", OvValue(L"Photos"), false); }, true},
        {"caseless upper", [] { return cmp<OvCaselessCompareOp>("upper", OvValue(L"Photos"), false); }, true},
        {"caseless prefix only fails", [] { return cmp<OvCaselessCompareOp>("other", OvValue(L"Photos"), true); }, false},
        {"caseless int field gives default", [] { return cmp<OvCaselessCompareOp>("isize", OvValue(L"Photos"), true); }, true},
        {"caseless null constant is empty text", [=] { return cmp<OvCaselessCompareOp>("lower", null, true); }, false},
        // Two fields.
        {"fields differ, same type", [] { return fieldsNotEqual("clch_hi", "clch_eq", false); }, true},
        {"fields equal", [] { return fieldsNotEqual("isize", "isize", true); }, false},
        {"fields of different types give default", [] { return fieldsNotEqual("size", "isize", true); }, true},
        {"fields with one missing give default", [] { return fieldsNotEqual("isize", "absent", false); }, false},
        {"fields with a sub-record give default", [] { return fieldsNotEqual("sub", "isize", true); }, true},
        // Boolean combinations.
        {"and of two passing", [] { return std::make_unique<OvAndOp>(cmp<OvEqualOp>("isize", OvValue(5), false), cmp<OvEqualOp>("on", OvValue(true), false)); }, true},
        {"and with failing right", [] { return std::make_unique<OvAndOp>(cmp<OvEqualOp>("isize", OvValue(5), false), cmp<OvEqualOp>("on", OvValue(false), false)); }, false},
        {"or with passing right", [] { return std::make_unique<OvOrOp>(cmp<OvEqualOp>("isize", OvValue(6), false), cmp<OvEqualOp>("on", OvValue(true), false)); }, true},
        {"or of two failing", [] { return std::make_unique<OvOrOp>(cmp<OvEqualOp>("isize", OvValue(6), false), cmp<OvEqualOp>("on", OvValue(false), false)); }, false},
        {"and with a missing operand never passes", [] { return std::make_unique<OvAndOp>(cmp<OvEqualOp>("isize", OvValue(5), false), nullptr); }, false},
        {"or with a missing operand takes the other", [] { return std::make_unique<OvOrOp>(nullptr, cmp<OvEqualOp>("isize", OvValue(5), false)); }, true},
        // Maps.
        {"map any entry without entry op", [] { return std::make_unique<OvMapOp>("vm", nullptr); }, true},
        {"map any entry on missing map", [] { return std::make_unique<OvMapOp>("novm", nullptr); }, false},
        {"map any entry on a plain field", [] { return std::make_unique<OvMapOp>("isize", nullptr); }, false},
        {"map any entry with entry op", [] { return std::make_unique<OvMapOp>("vm", cmp<OvEqualOp>("vn", OvValue(L"kept"), false)); }, true},
        {"map any entry none passing", [] { return std::make_unique<OvMapOp>("vm", cmp<OvEqualOp>("vn", OvValue(L"none"), false)); }, false},
        {"map fixed key", [] { return std::make_unique<OvMapOp>("vm", OvString(L"share_list$/ov/5/abc"), cmp<OvEqualOp>("vn", OvValue(L"share_list"), false)); }, true},
        {"map fixed key absent", [] { return std::make_unique<OvMapOp>("vm", OvString(L"x$/ov/5/abc"), nullptr); }, false},
        {"map key from field", [] { return mapByKeyField("memberkey", nullptr); }, true},
        {"map key from field naming no entry", [] { return mapByKeyField("nokey", nullptr); }, false},
        {"map key field missing", [] { return mapByKeyField("absent", nullptr); }, false},
        {"map as made by the registry never passes", [] { return registryOp(L"OvMapOp"); }, false},
        // Memberships.
        {"member of named vector", [] { return std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/abc"), L"share_list", false); }, true},
        {"member of any vector of the collection", [] { return std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/abc"), L"", false); }, true},
        {"member under another name", [] { return std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/abc"), L"comments", false); }, false},
        {"member of another collection", [] { return std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/xyz"), L"", false); }, false},
        {"removed membership excluded", [] { return std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/old"), L"old", false); }, false},
        {"removed membership included on request", [] { return std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/old"), L"old", true); }, true},
        {"membership with rm false", [] { return std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/kept"), L"kept", false); }, true},
        // Sub-records.
        {"sub-object with passing inner", [] { return subObject("sub", cmp<OvEqualOp>("x", OvValue(1), false)); }, true},
        {"sub-object with failing inner", [] { return subObject("sub", cmp<OvEqualOp>("x", OvValue(2), false)); }, false},
        {"sub-object without inner", [] { return subObject("sub", nullptr); }, true},
        {"sub-object on a plain field", [] { return subObject("isize", nullptr); }, false},
    };
}

TEST(OvTestOp, OperatorTableOnSampleRecord)
{
    const OvRecord record = sampleRecord();
    for (const OpCase& c : operatorTable()) {
        OpPtr op = c.make();
        // Stops the test at a row whose helper returned null, because the calls below would
        // dereference it.
        ASSERT_NE(nullptr, op) << c.what;
        EXPECT_EQ(c.expected, op->test(record)) << c.what;
        // A clone and a copy that went through the wire agree with the original.
        EXPECT_EQ(c.expected, op->clone()->test(record)) << c.what << " (clone)";
        OvRecord saved;
        op->save(saved);
        // Packs the record before loading, so the operator is read back from the form in which it
        // would be sent.
        saved.pack();
        std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(saved));
        // A borrowed view: loaded still owns the object and frees it at the end of the round.
        auto* loadedOp = dynamic_cast<OvTestOp*>(loaded.get());
        ASSERT_NE(nullptr, loadedOp) << c.what;
        EXPECT_EQ(c.expected, loadedOp->test(record)) << c.what << " (loaded)";
        // Holds for each row, including those whose test fails on the record.
        EXPECT_TRUE(op->testFlag());
    }
}

TEST(OvTestOp, AndStopsAtFailingLeftAndOrStopsAtPassingLeft)
{
    const OvRecord record = sampleRecord();
    // rightCalls is 0 where the left side settles the answer, false for and, true for or, and 1
    // where the right side has to be asked.
    struct Case {
        bool isAnd;
        bool left;
        int rightCalls;
    } cases[] = {{true, false, 0}, {true, true, 1}, {false, true, 0}, {false, false, 1}};
    for (const Case& c : cases) {
        std::atomic<int> leftCalls{0}, rightCalls{0};
        OpPtr left = std::make_unique<CountingOp>(c.left, &leftCalls);
        // The right side's answer plays no part here; what matters is whether it was asked.
        OpPtr right = std::make_unique<CountingOp>(true, &rightCalls);
        // Both arms are converted to OpPtr, because the conditional operator finds no common type
        // for pointers to two different operator classes.
        OpPtr op = c.isAnd ? OpPtr(std::make_unique<OvAndOp>(std::move(left), std::move(right)))
                           : OpPtr(std::make_unique<OvOrOp>(std::move(left), std::move(right)));
        op->test(record);
        EXPECT_EQ(1, leftCalls.load());
        EXPECT_EQ(c.rightCalls, rightCalls.load()) << (c.isAnd ? "and" : "or") << " left=" << c.left;
    }
}

TEST(OvTestOp, NestedTreeSurvivesSerialisedRoundTrip)
{
    // (type name caseless "Photos" or size > 3) and member of /ov/5/abc, and
    // the sub-record's x == 1, and not clch_hi == clch_eq.
    OpPtr tree = std::make_unique<OvAndOp>(
        std::make_unique<OvAndOp>(
            std::make_unique<OvOrOp>(cmp<OvCaselessCompareOp>("lower", OvValue(L"Photos"), false),
                                     cmp<OvGreaterThanOp>("isize", OvValue(3), false)),
            std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/abc"), L"share_list", false)),
        std::make_unique<OvAndOp>(subObject("sub", cmp<OvEqualOp>("x", OvValue(1), false)),
                                  fieldsNotEqual("clch_hi", "clch_eq", false)));

    OvRecord saved;
    tree->save(saved);
    saved.pack();
    const OvContigBuf* bytes = saved.getBuffer();
    ASSERT_NE(nullptr, bytes);
    // Copies the bytes out of the saved record, so that what is received below is built from plain
    // data and not from the sender's object.
    std::vector<uint8_t> wire(bytes->getData(), bytes->getData() + bytes->getSize());

    OvRecord received(nullptr);
    received.readFrom(wire.data(), static_cast<uint32_t>(wire.size()), true);
    // The type travels with its base, most derived name first; createObject uses it to choose the
    // class.
    EXPECT_EQ(OvString(L"OvAndOp.OvTestOp"), received.getObjectType().getText());
    std::unique_ptr<OvObject> obj(OvObjectManager::instance().createObject(received));
    auto* loaded = dynamic_cast<OvAndOp*>(obj.get());
    ASSERT_NE(nullptr, loaded);

    // Same shape: saving the loaded tree gives the same record.
    OvRecord resaved;
    loaded->save(resaved);
    EXPECT_TRUE(resaved.isEqual(received));
    // Follows the tree as it was built: the left side of the outer and is itself an and, whose
    // right side is the membership test.
    auto* inner = dynamic_cast<const OvAndOp*>(loaded->getLeft());
    ASSERT_NE(nullptr, inner);
    auto* member = dynamic_cast<const OvMemberOp*>(inner->getRight());
    ASSERT_NE(nullptr, member);
    // A membership test is a map operator underneath: it goes through the entries of vm in
    // any-entry mode instead of looking up a key.
    EXPECT_EQ(std::string("vm"), member->getMapFieldName());
    EXPECT_EQ(uint32_t(OvMapOp::MODE_ANY), member->getMode());

    // Same answers: on the sample record, and once the membership is removed.
    const OvRecord sample = sampleRecord();
    EXPECT_TRUE(tree->test(sample));
    EXPECT_TRUE(loaded->test(sample));
    OvRecord removed = sampleRecord();
    // Writes the same membership, now flagged as removed. The other parts of the tree still pass,
    // so the false below comes from the membership test alone.
    ovAddMemberships(removed, {{L"/ov/5/abc", L"share_list", true, true}});
    EXPECT_FALSE(tree->test(removed));
    EXPECT_FALSE(loaded->test(removed));
}

TEST(OvTestOp, NullOperandRoundTripsAsNull)
{
    OvAndOp op(cmp<OvEqualOp>("isize", OvValue(5), false), nullptr);
    OvRecord saved;
    op.save(saved);
    // The missing operand is written as an explicit null. If it were left out, the load would
    // fail, as the next test shows for op_right.
    EXPECT_EQ(OvValue::TYPE_NULL, saved.findField("op_right").getType());
    std::unique_ptr<OvObject> obj(OvObjectManager::instance().createObject(saved));
    auto* loaded = dynamic_cast<OvAndOp*>(obj.get());
    ASSERT_NE(nullptr, loaded);
    EXPECT_NE(nullptr, loaded->getLeft());
    EXPECT_EQ(nullptr, loaded->getRight());
}

TEST(OvTestOp, LoadingWithoutARequiredFieldOrWithAForeignObjectFails)
{
    // The message names the field at fault. Status 2 marks a field that is absent, and status 1
    // one that is present but holds an object of the wrong class.
    struct Case {
        const char* what;
        const wchar_t* type;
        std::function<void(OvRecord&)> fill;
        const wchar_t* message;
    };
    const std::vector<Case> cases = {
        {"comparison without fname", L"OvEqualOp",
         [](OvRecord& r) { r.setValueField("value", OvValue(1)); r.setBoolField("default", false); },
         L"exchange of fname failed with status 2"},
        {"comparison without default", L"OvGreaterThanOp",
         [](OvRecord& r) { r.setValueField("value", OvValue(1)); r.setStringField("fname", std::string("a")); },
         L"exchange of default failed with status 2"},
        {"and without right operand", L"OvAndOp",
         [](OvRecord& r) { r.setObjectPtrField("op_left", nullptr); },
         L"exchange of op_right failed with status 2"},
        {"and whose operand is not an operator", L"OvAndOp",
         [](OvRecord& r) {
             // A complete record of another type, so the failure comes from its not being an
             // operator and not from a missing field of its own.
             OvRecord foreign;
             foreign.setObjectType(OvObjectType(L"OvMediaType"));
             foreign.setStringField("type", OvString(L"image"));
             foreign.setStringField("subtype", OvString(L"png"));
             r.getOrAddField("op_left").setRecord(foreign, OvRecordField::FLAG_KEEP);
             // Supplies the other operand, so op_left is the only thing wrong with the record.
             r.setObjectPtrField("op_right", nullptr);
         },
         L"exchange of op_left failed with status 1"},
        {"map without mode", L"OvMapOp",
         [](OvRecord& r) { r.setStringField("map_field_name", std::string("vm")); },
         L"exchange of mode failed with status 2"},
        {"sub-object without inner operator", L"OvSubObjectOp",
         [](OvRecord& r) { r.setStringField("field_name", std::string("sub")); },
         L"exchange of inner_op failed with status 2"},
    };
    for (const Case& c : cases) {
        OvRecord r;
        r.setObjectType(OvObjectType(c.type));
        c.fill(r);
        // createObject is expected to throw, so delete does not run; if an object did come back,
        // delete would free it and the comparison would fail.
        EXPECT_EQ(OvString(c.message),
                  ovTestMessageOf<OvRecordException>([&] { delete OvObjectManager::instance().createObject(r); }))
            << c.what;
    }
}

TEST(OvTestOp, AbstractBaseCannotBeCreated)
{
    // The type is a known base, but it has no test of its own to run, so creating one must throw
    // instead of returning null.
    OvRecord r;
    r.setObjectType(OvObjectType(L"OvTestOp"));
    EXPECT_THROW(delete OvObjectManager::instance().createObject(r), OvRecordException);
}

TEST(OvTestOp, CloneOfKeyFieldMapGivesSameResults)
{
    // Combines a key taken from a field with an entry operator, so the clone has to carry over the
    // mode, the key field name and the nested operator.
    OpPtr original = mapByKeyField("memberkey", cmp<OvEqualOp>("vn", OvValue(L"share_list"), false));
    ASSERT_NE(nullptr, original);
    OpPtr copy = original->clone();
    auto* map = dynamic_cast<OvMapOp*>(copy.get());
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(uint32_t(OvMapOp::MODE_KEY_FIELD), map->getMode());
    EXPECT_EQ(std::string("memberkey"), map->getKeyFieldName());
    OvRecord with = sampleRecord();
    OvRecord without = sampleRecord();
    // The new key does exist in vm, but that entry's vn is old and not share_list. The lookup
    // succeeds and the entry operator rejects it, which shows that the clone has one too.
    without.setStringField("memberkey", OvString(L"old$/ov/5/old"));
    EXPECT_TRUE(original->test(with));
    EXPECT_TRUE(copy->test(with));
    EXPECT_FALSE(original->test(without));
    EXPECT_FALSE(copy->test(without));
    // The clone is deep: destroying the original leaves it working.
    original.reset();
    EXPECT_TRUE(copy->test(with));
}

} // namespace
