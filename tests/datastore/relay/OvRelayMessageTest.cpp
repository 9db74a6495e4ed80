// The relay message bodies as a peer sees them: saved, packed into bytes,
// parsed and rebuilt through the type registry, as the message parser does.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvBucketChidMsg.h"
#include "OvContigBuf.h"
#include "OvCounterMsg.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvObjectManager.h"
#include "OvPathMsg.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecordField.h"
#include "OvRelayProtocol.h"
#include "OvRemoteQueryResult.h"
#include "OvSchemaMsg.h"
#include "OvTestOp.h"
#include "OvTestException.h"
#include "OvTestWireRecord.h"
#include "OvValue.h"

namespace {

// The display name is built from the id, so a token that got mixed up on the way shows in either
// field.
OvAuthToken userToken(uint32_t userId)
{
    OvAuthToken token;
    token.setUserId(userId);
    token.setRoles(OvAuthToken::ROLE_REGISTERED);
    token.setDisplayName(L"user " + std::to_wstring(userId));
    token.setAgentName(L"agent");
    return token;
}

OvRecord datastoreRecord(const wchar_t* path, int64_t chid)
{
    OvDatastoreObject object;
    object.setPath(OvDsId(path));
    object.setDn(L"name");
    object.setChid(chid);
    OvRecord record;
    object.save(record);
    // Set on the record directly and not through the object, so the message has to carry fields
    // that the object did not write.
    record.setStringField("payload", L"some text");
    return record;
}

} // namespace

TEST(OvRelayMessageTest, EveryBodyKeepsItsFieldsThroughBytes)
{
    const OvRecord record = datastoreRecord(L"/7/a", 41);

    auto save = ovTestWireRoundTrip(OvDatastoreMsg(userToken(7), record, 0x12));
    ASSERT_TRUE(save);
    EXPECT_EQ(7u, save->getAuthToken().getUserId());
    EXPECT_EQ(L"user 7", save->getAuthToken().getDisplayName());
    ASSERT_NE(nullptr, save->getRecord());
    EXPECT_TRUE(save->getRecord()->isEqual(record));
    // The type is compared in addition to isEqual, so that a record with equal fields but a lost
    // type is noticed as well.
    EXPECT_EQ(record.getObjectType(), save->getRecord()->getObjectType());
    EXPECT_EQ(0x12u, save->getFlags());
    EXPECT_EQ(0u, save->getStatus());

    auto remove = ovTestWireRoundTrip(OvPathMsg(userToken(8), OvPath(L"/8/b/c"), 0x40, 5));
    ASSERT_TRUE(remove);
    EXPECT_EQ(OvPath(L"/8/b/c"), remove->getPath());
    EXPECT_EQ(8u, remove->getAuthToken().getUserId());
    EXPECT_EQ(0x40u, remove->getFlags());
    EXPECT_EQ(5u, remove->getDeletionFlags());

    // The initial value needs 40 bits; a 32-bit field would cut it to 0xFFFFFF01.
    auto counter = ovTestWireRoundTrip(OvCounterMsg(userToken(9), OvPath(L"/9/n"), 0xFFFFFFFF01ull, 3));
    ASSERT_TRUE(counter);
    EXPECT_EQ(OvPath(L"/9/n"), counter->getPath());
    EXPECT_EQ(0xFFFFFFFF01ull, counter->getInitVal());
    EXPECT_EQ(3u, counter->getIncrAmnt());

    // A negative change id checks that the sign survives the trip.
    auto chid = ovTestWireRoundTrip(OvBucketChidMsg(userToken(10), 10, -5));
    ASSERT_TRUE(chid);
    EXPECT_EQ(10u, chid->getAuthToken().getUserId());
    EXPECT_EQ(10u, chid->getBucket());
    EXPECT_EQ(-5, chid->getChid());
    EXPECT_EQ(OvBucketChidMsg::kNoBucket, OvBucketChidMsg().getBucket());

    auto schema = ovTestWireRoundTrip(OvSchemaMsg(OvRelayProtocol::kSchemaVersion));
    ASSERT_TRUE(schema);
    // A literal instead of the constant: changing kSchemaVersion fails here until the number is
    // changed too, which makes a change of the wire version a deliberate step.
    EXPECT_EQ(32u, schema->getSchemaVersion());

    auto query = std::make_unique<OvQuery>(nullptr, OvPath(L"/7/dir"), 99);
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, 10, 2);
    query->setId(17);
    // The message takes the query over and the local pointer is empty afterwards, so the checks
    // below compare with literal values.
    auto queryMsg = ovTestWireRoundTrip(OvQueryMsg(std::move(query), userToken(7)));
    ASSERT_TRUE(queryMsg);
    ASSERT_NE(nullptr, queryMsg->getQuery());
    EXPECT_EQ(OvPath(L"/7/dir"), queryMsg->getQuery()->getPath());
    EXPECT_EQ(99, queryMsg->getQuery()->getChidMin());
    EXPECT_EQ(1u, queryMsg->getQuery()->getTestSpecCount());
    EXPECT_EQ(7u, queryMsg->getAuthToken().getUserId());

    auto update = ovTestWireRoundTrip(
        OvRemoteQueryResult(OvRelayProtocol::RESULT_UPDATE, std::make_unique<OvRecord>(record),
                            std::make_unique<OvRecordChanges>(std::vector<OvString>{L"dn", L"x"}), true));
    ASSERT_TRUE(update);
    EXPECT_EQ(1, update->getKind());
    // The 41 was not given to the result; it is read from the chid of the record that the result
    // carries.
    EXPECT_EQ(41, update->getChid());
    EXPECT_TRUE(update->getMoreComing());
    ASSERT_NE(nullptr, update->getRecord());
    EXPECT_TRUE(update->getRecord()->isEqual(record));
    ASSERT_NE(nullptr, update->getChanges());
    EXPECT_EQ((std::vector<OvString>{L"dn", L"x"}), update->getChanges()->getFieldNames());

    // There is no record here to take path and change id from, so both are set by hand and must
    // travel in fields of their own.
    OvRemoteQueryResult revoked(OvRelayProtocol::RESULT_ACCESS_REVOKED);
    revoked.setPath(OvPath(L"/3/shared"));
    revoked.setChid(12);
    auto revokedBack = ovTestWireRoundTrip(revoked);
    ASSERT_TRUE(revokedBack);
    EXPECT_EQ(OvPath(L"/3/shared"), revokedBack->getPath());
    EXPECT_EQ(12, revokedBack->getChid());
    EXPECT_EQ(nullptr, revokedBack->getRecord());
    EXPECT_EQ(nullptr, revokedBack->getChanges());
}

TEST(OvRelayMessageTest, DefaultedFieldsAreWrittenOnlyOnceTheyDiffer)
{
    // The set is compared as a whole, so a field written too many fails as surely as one missing.
    // Neither status nor res_count may appear while they hold their defaults.
    const OvRecord plainResult = ovTestWireRecord(OvRemoteQueryResult(OvRelayProtocol::RESULT_UPDATE));
    EXPECT_EQ((std::set<std::string>{"DsObjRec", "changes", "chid", "moreComing", "path", "type"}),
              ovTestFieldNames(plainResult));
    auto back = ovTestRebuilt<OvRemoteQueryResult>(plainResult);
    ASSERT_TRUE(back);
    EXPECT_EQ(0u, back->getStatus());
    // 0xFFFFFFFF is the value for a count that was not sent.
    EXPECT_EQ(0xFFFFFFFFu, back->getResultCount());

    OvRemoteQueryResult count(OvRelayProtocol::RESULT_COUNT);
    count.setStatus(3);
    // A count of 0 differs from the default 0xFFFFFFFF and must therefore be written; left out, it
    // would read back as no count at all.
    count.setResultCount(0);
    const OvRecord countRecord = ovTestWireRecord(count);
    EXPECT_EQ(1u, ovTestFieldNames(countRecord).count("status"));
    EXPECT_EQ(1u, ovTestFieldNames(countRecord).count("res_count"));
    auto countBack = ovTestRebuilt<OvRemoteQueryResult>(countRecord);
    ASSERT_TRUE(countBack);
    EXPECT_EQ(3u, countBack->getStatus());
    EXPECT_EQ(0u, countBack->getResultCount());

    // For deletion flags the default is 0, so 0 is omitted and 5 is written. A reader has to treat
    // the absent field as 0.
    const OvRecord noDeletion = ovTestWireRecord(OvPathMsg(userToken(1), OvPath(L"/1/a"), 0, 0));
    EXPECT_EQ(0u, ovTestFieldNames(noDeletion).count("deletion_flags"));
    const OvRecord withDeletion = ovTestWireRecord(OvPathMsg(userToken(1), OvPath(L"/1/a"), 0, 5));
    EXPECT_EQ(1u, ovTestFieldNames(withDeletion).count("deletion_flags"));
}

TEST(OvRelayMessageTest, AbsentRecordsQueriesAndChangesTravelAsNull)
{
    const OvRecord empty = ovTestWireRecord(OvDatastoreMsg());
    // The field is present with a null value. That is not the same as leaving it out, which makes
    // the read fail with status 2 as the test of required fields shows.
    EXPECT_EQ(OvValue::TYPE_NULL, empty.findField("DsObjRec").getType());
    auto back = ovTestRebuilt<OvDatastoreMsg>(empty);
    ASSERT_TRUE(back);
    EXPECT_EQ(nullptr, back->getRecord());

    // The query field follows the same rule: a message without a query still writes it, as null.
    const OvRecord noQuery = ovTestWireRecord(OvQueryMsg(nullptr, userToken(2)));
    EXPECT_EQ(OvValue::TYPE_NULL, noQuery.findField("query").getType());
    auto queryBack = ovTestRebuilt<OvQueryMsg>(noQuery);
    ASSERT_TRUE(queryBack);
    EXPECT_EQ(nullptr, queryBack->getQuery());
}

TEST(OvRelayMessageTest, TheRecordFieldHoldsTheWholeRecordAsOneBinaryValue)
{
    const OvRecord record = ovTestWireRecord(OvDatastoreMsg(userToken(1), datastoreRecord(L"/1/a", 2), 0));
    EXPECT_EQ(OvValue::TYPE_BINARY, record.findField("DsObjRec").getType());

    // A nested sub-record in its place is another encoding, refused as such.
    OvRecord nested = record;
    nested.getOrAddField("DsObjRec").setRecord(datastoreRecord(L"/1/a", 2), OvRecordField::FLAG_KEEP);
    // Status 1 means that the field is there but holds the wrong kind of value.
    EXPECT_EQ(L"exchange of DsObjRec failed with status 1",
              ovTestMessageOf<OvRecordException>([&] { ovTestRebuilt<OvDatastoreMsg>(nested); }));
}

TEST(OvRelayMessageTest, RequiredFieldsThatAreMissingOrMistypedFailTheRead)
{
    struct Case {
        const char* what;
        std::function<OvRecord()> body;
        const wchar_t* message;
    };
    // Copies a record field by field except for the named one, so that a body differs from a good
    // one in a single respect.
    auto without = [](OvRecord record, const char* name) {
        OvRecord out;
        // The type has to be copied as well, because the registry chooses the class to build by
        // it; without it the read would fail for another reason than the missing field.
        out.setObjectType(record.getObjectType());
        for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
            const OvRecordField field = record.getFieldAt(i);
            if (std::string(field.getName()) == name)
                continue;
            OvValue value;
            // False means that the field holds a sub-record and not a plain value, so it is
            // fetched and copied as a record instead.
            if (field.getValue(value))
                out.getOrAddField(field.getName()).setValue(value, field.getFlags());
            else {
                OvRecord sub(nullptr);
                field.getRecord(sub);
                out.getOrAddField(field.getName()).setRecord(sub, field.getFlags());
            }
        }
        return out;
    };
    // Status 2 stands for a missing field and status 1 for one of the wrong kind. The message
    // names the field, so a case cannot pass through the failure of a different one.
    const std::vector<Case> cases = {
        {"bucket message with its token under the name of the others",
         [&] {
             OvRecord body = without(ovTestWireRecord(OvBucketChidMsg(userToken(1), 1, 0)), "auth_tok");
             // The bucket message reads its token from auth_tok, while authtok is the name used by
             // the other messages. A token under that other name must not be accepted in its
             // place.
             body.setObjectField("authtok", userToken(1));
             return body;
         },
         L"exchange of auth_tok failed with status 2"},
        {"save without status", [&] { return without(ovTestWireRecord(OvDatastoreMsg()), "status"); },
         L"exchange of status failed with status 2"},
        {"save without record field", [&] { return without(ovTestWireRecord(OvDatastoreMsg()), "DsObjRec"); },
         L"exchange of DsObjRec failed with status 2"},
        {"query message without query field",
         [&] { return without(ovTestWireRecord(OvQueryMsg(nullptr, userToken(1))), "query"); },
         L"exchange of query failed with status 2"},
        {"counter without increment",
         [&] { return without(ovTestWireRecord(OvCounterMsg(userToken(1), OvPath(L"/1/c"), 1, 1)), "incr_amnt"); },
         L"exchange of incr_amnt failed with status 2"},
        {"counter with a path given as text",
         [&] {
             OvRecord body = ovTestWireRecord(OvCounterMsg(userToken(1), OvPath(L"/1/c"), 1, 1));
             // The text spells the same path, but text is not the encoding used for paths, so it
             // is refused by kind and not by content.
             body.setStringField("path", L"/1/c");
             return body;
         },
         L"exchange of path failed with status 1"},
        {"result whose changes are not changes",
         [&] {
             OvRecord body = ovTestWireRecord(OvRemoteQueryResult(1));
             // A token is a well-formed object, only of the wrong class, so this checks the class
             // of the object read and not just that one can be read.
             body.setObjectField("changes", userToken(1));
             return body;
         },
         L"exchange of changes failed with status 1"},
        {"schema without version", [&] { return without(ovTestWireRecord(OvSchemaMsg(32)), "schema_vers"); },
         L"exchange of schema_vers failed with status 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OvRecord body = c.body();
        // The exception has to leave createObject itself; the pointer merely owns the object
        // should a faulty body be accepted.
        EXPECT_EQ(c.message, ovTestMessageOf<OvRecordException>([&] {
                      std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(body));
                  }));
    }
}

TEST(OvRelayMessageTest, ACounterBodyDecodesAsACounterThatIsAlsoAPathMessage)
{
    const OvRecord body = ovTestWireRecord(OvCounterMsg(userToken(4), OvPath(L"/4/n"), 1, 2));
    // The counter message is a path message too, but its body carries no deletion_flags field.
    // Seen as a path message it must read back with flags of 0.
    EXPECT_EQ(0u, ovTestFieldNames(body).count("deletion_flags"));
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(body));
    // Tested on the object the registry built: the type in the body has to yield the derived
    // class, not a plain path message.
    ASSERT_NE(nullptr, dynamic_cast<OvCounterMsg*>(object.get()));
    auto* asPath = dynamic_cast<OvPathMsg*>(object.get());
    ASSERT_NE(nullptr, asPath);
    EXPECT_EQ(OvPath(L"/4/n"), asPath->getPath());
    EXPECT_EQ(0u, asPath->getFlags());
    EXPECT_EQ(0u, asPath->getDeletionFlags());
}

TEST(OvRelayMessageTest, TheReplyFormTakesTheObjectsRecordAndMarksItsToken)
{
    auto object = std::make_unique<OvDatastoreObject>();
    object->setPath(OvDsId(L"/5/counter"));
    object->setChid(8);
    // This form takes over the object, keeps its record and sets the status to 1. A reply speaks
    // for no user, so its token carries the id 0xFFFFFFFF.
    OvDatastoreMsg reply(std::move(object), 1, 0);
    EXPECT_EQ(0xFFFFFFFFu, reply.getAuthToken().getUserId());
    EXPECT_EQ(1u, reply.getStatus());
    ASSERT_NE(nullptr, reply.getRecord());
    EXPECT_EQ(OvDsId(L"/5/counter"), OvDatastoreObject::getRecordPath(*reply.getRecord()));

    // Moves the record out to the caller, after which the message holds none.
    std::unique_ptr<OvRecord> taken = reply.takeRecord();
    EXPECT_TRUE(taken);
    EXPECT_EQ(nullptr, reply.getRecord());

    // A reply without an object is valid, for instance to report just a status, and has no record.
    OvDatastoreMsg none(nullptr, 3, 0);
    EXPECT_EQ(nullptr, none.getRecord());
}

TEST(OvRelayMessageTest, AResultOfARecordWithoutChangeIdCannotBeBuilt)
{
    auto record = std::make_unique<OvRecord>();
    record->setStringField("p", L"/1/a");
    // The constructor reads the change id out of the record, as the update with chid 41 showed.
    // This record has just the field p, so building the result throws and no object comes into
    // being.
    EXPECT_THROW(OvRemoteQueryResult(OvRelayProtocol::RESULT_REMOVE, std::move(record), nullptr, false),
                 OvRecordException);
}
