/*
 * Checks how a list of changed field names survives being saved to a record and loaded again, and
 * which type text several query-related objects write. The list is stored as a nested record keyed
 * "0", "1", "2" and so on, and the object manager rebuilds the object from the type text in the
 * record.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvDsId.h"
#include "OvException.h"
#include "OvMemberOp.h"
#include "OvObjectManager.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvTestException.h"

namespace {

TEST(OvRecordChanges, NamesTravelAsANumberedListAndAMissingListFailsTheLoad)
{
    OvRecordChanges changes({L"dn", L"size", L"vm"});
    OvRecord record;
    changes.save(record);
    EXPECT_EQ(OvString(L"OvRecordChanges"), record.getObjectType().getText());
    OvRecord list(nullptr);
    ASSERT_EQ(OvRecord::kFieldRead, record.getRecordField("fieldnames", list));
    OvString second;
    list.getStringField("1", second);
    EXPECT_EQ(OvString(L"size"), second);

    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(record));
    auto* copy = dynamic_cast<OvRecordChanges*>(loaded.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(changes.getFieldNames(), copy->getFieldNames());

    // Reading stops at the first missing index.
    OvRecord gapped = record;
    // Index 1 is absent, so the name at index 2 is never reached and only "dn" is loaded, without
    // an error.
    OvRecord partial;
    partial.setStringField("0", OvString(L"dn"));
    partial.setStringField("2", OvString(L"vm"));
    gapped.getOrAddField("fieldnames").setRecord(partial, OvRecordField::FLAG_KEEP);
    OvRecordChanges fromGapped;
    fromGapped.load(gapped);
    EXPECT_EQ(std::vector<OvString>{L"dn"}, fromGapped.getFieldNames());

    OvRecord empty;
    // Having no list at all is different from a short one: load throws instead of leaving the
    // names empty.
    EXPECT_EQ(OvString(L"exchange of fieldnames failed with status 2"),
              ovTestMessageOf<OvRecordException>([&] { OvRecordChanges c; c.load(empty); }));
}

TEST(OvQueryTypes, RegisteredUnderTheirWireNames)
{
    struct Case {
        std::unique_ptr<OvObject> object;
        const wchar_t* text;
    };
    Case cases[] = {
        {std::make_unique<OvQuery>(nullptr), L"OvQuery"},
        {std::make_unique<OvQuery::TestSpec>(), L"OvQuery::TestSpec"},
        {std::make_unique<OvMemberOp>(OvDsId(L"/ov/5/abc"), L"", false), L"OvMemberOp.OvMapOp.OvTestOp"},
        {std::make_unique<OvRecordChanges>(), L"OvRecordChanges"},
    };
    // The expected text is what save writes into the record, including the base types after the
    // dots for OvMemberOp.
    for (const Case& c : cases) {
        OvRecord r;
        c.object->save(r);
        EXPECT_EQ(OvString(c.text), r.getObjectType().getText());
    }
}

} // namespace
