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
#include "OvValue.h"

namespace {

OvRecord savedBytes(const OvObject& object)
{
    OvRecord record;
    object.save(record);
    record.pack();
    const OvContigBuf* buf = record.getBuffer();
    OvRecord back;
    back.readFrom(buf->getData(), buf->getSize(), true);
    return back;
}

// The object the registry builds from the record, as the parser builds it.
template <class T>
std::unique_ptr<T> rebuilt(const OvRecord& record)
{
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(record));
    T* typed = dynamic_cast<T*>(object.get());
    if (!typed)
        return nullptr;
    object.release();
    return std::unique_ptr<T>(typed);
}

template <class T>
std::unique_ptr<T> roundTrip(const T& message)
{
    return rebuilt<T>(savedBytes(message));
}

std::set<std::string> fieldNames(const OvRecord& record)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        names.insert(record.getFieldAt(i).getName());
    return names;
}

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
    record.setStringField("payload", L"some text");
    return record;
}

} // namespace

TEST(OvRelayMessageTest, EveryBodyKeepsItsFieldsThroughBytes)
{
    const OvRecord record = datastoreRecord(L"/7/a", 41);

    auto save = roundTrip(OvDatastoreMsg(userToken(7), record, 0x12));
    ASSERT_TRUE(save);
    EXPECT_EQ(7u, save->getAuthToken().getUserId());
    EXPECT_EQ(L"user 7", save->getAuthToken().getDisplayName());
    ASSERT_NE(nullptr, save->getRecord());
    EXPECT_TRUE(save->getRecord()->isEqual(record));
    EXPECT_EQ(record.getObjectType(), save->getRecord()->getObjectType());
    EXPECT_EQ(0x12u, save->getFlags());
    EXPECT_EQ(0u, save->getStatus());

    auto remove = roundTrip(OvPathMsg(userToken(8), OvPath(L"/8/b/c"), 0x40, 5));
    ASSERT_TRUE(remove);
    EXPECT_EQ(OvPath(L"/8/b/c"), remove->getPath());
    EXPECT_EQ(8u, remove->getAuthToken().getUserId());
    EXPECT_EQ(0x40u, remove->getFlags());
    EXPECT_EQ(5u, remove->getDeletionFlags());

    auto counter = roundTrip(OvCounterMsg(userToken(9), OvPath(L"/9/n"), 0xFFFFFFFF01ull, 3));
    ASSERT_TRUE(counter);
    EXPECT_EQ(OvPath(L"/9/n"), counter->getPath());
    EXPECT_EQ(0xFFFFFFFF01ull, counter->getInitVal());
    EXPECT_EQ(3u, counter->getIncrAmnt());

    auto chid = roundTrip(OvBucketChidMsg(userToken(10), 10, -5));
    ASSERT_TRUE(chid);
    EXPECT_EQ(10u, chid->getAuthToken().getUserId());
    EXPECT_EQ(10u, chid->getBucket());
    EXPECT_EQ(-5, chid->getChid());
    EXPECT_EQ(OvBucketChidMsg::kNoBucket, OvBucketChidMsg().getBucket());

    auto schema = roundTrip(OvSchemaMsg(OvRelayProtocol::kSchemaVersion));
    ASSERT_TRUE(schema);
    EXPECT_EQ(32u, schema->getSchemaVersion());

    auto query = std::make_unique<OvQuery>(nullptr, OvPath(L"/7/dir"), 99);
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(), nullptr, 10, 2);
    query->setId(17);
    auto queryMsg = roundTrip(OvQueryMsg(std::move(query), userToken(7)));
    ASSERT_TRUE(queryMsg);
    ASSERT_NE(nullptr, queryMsg->getQuery());
    EXPECT_EQ(OvPath(L"/7/dir"), queryMsg->getQuery()->getPath());
    EXPECT_EQ(99, queryMsg->getQuery()->getChidMin());
    EXPECT_EQ(1u, queryMsg->getQuery()->getTestSpecCount());
    EXPECT_EQ(7u, queryMsg->getAuthToken().getUserId());

    auto update = roundTrip(OvRemoteQueryResult(OvRelayProtocol::RESULT_UPDATE, std::make_unique<OvRecord>(record),
                                                std::make_unique<OvRecordChanges>(std::vector<OvString>{L"dn", L"x"}),
                                                true));
    ASSERT_TRUE(update);
    EXPECT_EQ(1, update->getKind());
    EXPECT_EQ(41, update->getChid());
    EXPECT_TRUE(update->getMoreComing());
    ASSERT_NE(nullptr, update->getRecord());
    EXPECT_TRUE(update->getRecord()->isEqual(record));
    ASSERT_NE(nullptr, update->getChanges());
    EXPECT_EQ((std::vector<OvString>{L"dn", L"x"}), update->getChanges()->getFieldNames());

    OvRemoteQueryResult revoked(OvRelayProtocol::RESULT_ACCESS_REVOKED);
    revoked.setPath(OvPath(L"/3/shared"));
    revoked.setChid(12);
    auto revokedBack = roundTrip(revoked);
    ASSERT_TRUE(revokedBack);
    EXPECT_EQ(OvPath(L"/3/shared"), revokedBack->getPath());
    EXPECT_EQ(12, revokedBack->getChid());
    EXPECT_EQ(nullptr, revokedBack->getRecord());
    EXPECT_EQ(nullptr, revokedBack->getChanges());
}

TEST(OvRelayMessageTest, DefaultedFieldsAreWrittenOnlyOnceTheyDiffer)
{
    const OvRecord plainResult = savedBytes(OvRemoteQueryResult(OvRelayProtocol::RESULT_UPDATE));
    EXPECT_EQ((std::set<std::string>{"DsObjRec", "changes", "chid", "moreComing", "path", "type"}),
              fieldNames(plainResult));
    auto back = rebuilt<OvRemoteQueryResult>(plainResult);
    ASSERT_TRUE(back);
    EXPECT_EQ(0u, back->getStatus());
    EXPECT_EQ(0xFFFFFFFFu, back->getResultCount());

    OvRemoteQueryResult count(OvRelayProtocol::RESULT_COUNT);
    count.setStatus(3);
    count.setResultCount(0);
    const OvRecord countRecord = savedBytes(count);
    EXPECT_EQ(1u, fieldNames(countRecord).count("status"));
    EXPECT_EQ(1u, fieldNames(countRecord).count("res_count"));
    auto countBack = rebuilt<OvRemoteQueryResult>(countRecord);
    ASSERT_TRUE(countBack);
    EXPECT_EQ(3u, countBack->getStatus());
    EXPECT_EQ(0u, countBack->getResultCount());

    EXPECT_EQ(0u, fieldNames(savedBytes(OvPathMsg(userToken(1), OvPath(L"/1/a"), 0, 0))).count("deletion_flags"));
    EXPECT_EQ(1u, fieldNames(savedBytes(OvPathMsg(userToken(1), OvPath(L"/1/a"), 0, 5))).count("deletion_flags"));
}

TEST(OvRelayMessageTest, AbsentRecordsQueriesAndChangesTravelAsNull)
{
    const OvRecord empty = savedBytes(OvDatastoreMsg());
    EXPECT_EQ(OvValue::TYPE_NULL, empty.findField("DsObjRec").getType());
    auto back = rebuilt<OvDatastoreMsg>(empty);
    ASSERT_TRUE(back);
    EXPECT_EQ(nullptr, back->getRecord());

    const OvRecord noQuery = savedBytes(OvQueryMsg(nullptr, userToken(2)));
    EXPECT_EQ(OvValue::TYPE_NULL, noQuery.findField("query").getType());
    auto queryBack = rebuilt<OvQueryMsg>(noQuery);
    ASSERT_TRUE(queryBack);
    EXPECT_EQ(nullptr, queryBack->getQuery());
}

TEST(OvRelayMessageTest, TheRecordFieldHoldsTheWholeRecordAsOneBinaryValue)
{
    const OvRecord record = savedBytes(OvDatastoreMsg(userToken(1), datastoreRecord(L"/1/a", 2), 0));
    EXPECT_EQ(OvValue::TYPE_BINARY, record.findField("DsObjRec").getType());

    // A nested sub-record in its place is another encoding, refused as such.
    OvRecord nested = record;
    nested.getOrAddField("DsObjRec").setRecord(datastoreRecord(L"/1/a", 2), OvRecordField::FLAG_KEEP);
    EXPECT_EQ(L"exchange of DsObjRec failed with status 1",
              ovTestMessageOf<OvRecordException>([&] { rebuilt<OvDatastoreMsg>(nested); }));
}

TEST(OvRelayMessageTest, RequiredFieldsThatAreMissingOrMistypedFailTheRead)
{
    struct Case {
        const char* what;
        std::function<OvRecord()> body;
        const wchar_t* message;
    };
    auto without = [](OvRecord record, const char* name) {
        OvRecord out;
        out.setObjectType(record.getObjectType());
        for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
            const OvRecordField field = record.getFieldAt(i);
            if (std::string(field.getName()) == name)
                continue;
            OvValue value;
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
    const std::vector<Case> cases = {
        {"bucket message with its token under the name of the others",
         [&] {
             OvRecord body = without(savedBytes(OvBucketChidMsg(userToken(1), 1, 0)), "auth_tok");
             body.setObjectField("authtok", userToken(1));
             return body;
         },
         L"exchange of auth_tok failed with status 2"},
        {"save without status", [&] { return without(savedBytes(OvDatastoreMsg()), "status"); },
         L"exchange of status failed with status 2"},
        {"save without record field", [&] { return without(savedBytes(OvDatastoreMsg()), "DsObjRec"); },
         L"exchange of DsObjRec failed with status 2"},
        {"query message without query field",
         [&] { return without(savedBytes(OvQueryMsg(nullptr, userToken(1))), "query"); },
         L"exchange of query failed with status 2"},
        {"counter without increment",
         [&] { return without(savedBytes(OvCounterMsg(userToken(1), OvPath(L"/1/c"), 1, 1)), "incr_amnt"); },
         L"exchange of incr_amnt failed with status 2"},
        {"counter with a path given as text",
         [&] {
             OvRecord body = savedBytes(OvCounterMsg(userToken(1), OvPath(L"/1/c"), 1, 1));
             body.setStringField("path", L"/1/c");
             return body;
         },
         L"exchange of path failed with status 1"},
        {"result whose changes are not changes",
         [&] {
             OvRecord body = savedBytes(OvRemoteQueryResult(1));
             body.setObjectField("changes", userToken(1));
             return body;
         },
         L"exchange of changes failed with status 1"},
        {"schema without version", [&] { return without(savedBytes(OvSchemaMsg(32)), "schema_vers"); },
         L"exchange of schema_vers failed with status 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OvRecord body = c.body();
        EXPECT_EQ(c.message, ovTestMessageOf<OvRecordException>([&] {
                      std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(body));
                  }));
    }
}

TEST(OvRelayMessageTest, ACounterBodyDecodesAsACounterThatIsAlsoAPathMessage)
{
    const OvRecord body = savedBytes(OvCounterMsg(userToken(4), OvPath(L"/4/n"), 1, 2));
    EXPECT_EQ(0u, fieldNames(body).count("deletion_flags"));
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(body));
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
    OvDatastoreMsg reply(std::move(object), 1, 0);
    EXPECT_EQ(0xFFFFFFFFu, reply.getAuthToken().getUserId());
    EXPECT_EQ(1u, reply.getStatus());
    ASSERT_NE(nullptr, reply.getRecord());
    EXPECT_EQ(OvDsId(L"/5/counter"), OvDatastoreObject::getRecordPath(*reply.getRecord()));

    std::unique_ptr<OvRecord> taken = reply.takeRecord();
    EXPECT_TRUE(taken);
    EXPECT_EQ(nullptr, reply.getRecord());

    OvDatastoreMsg none(nullptr, 3, 0);
    EXPECT_EQ(nullptr, none.getRecord());
}

TEST(OvRelayMessageTest, AResultOfARecordWithoutChangeIdCannotBeBuilt)
{
    auto record = std::make_unique<OvRecord>();
    record->setStringField("p", L"/1/a");
    EXPECT_THROW(OvRemoteQueryResult(OvRelayProtocol::RESULT_REMOVE, std::move(record), nullptr, false),
                 OvRecordException);
}
