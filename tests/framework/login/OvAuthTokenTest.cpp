/*
 * Saves login tokens into records and loads them back, checking which fields travel, which are
 * required and which limits apply on the way. It also pins down how copying, assignment and
 * clearing treat the fields differently, the session number above all. Most tests start from
 * sampleToken, whose values differ from the defaults, so a field that gets lost shows up.
 */
#include "OvAuthToken.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvRecord.h"
#include "OvTestException.h"

namespace {

// The two role bits together give 5, the number that the tests below expect.
OvAuthToken sampleToken()
{
    OvAuthToken t;
    t.setDomain(L"users");
    t.setDisplayName(L"Ann");
    t.setUserId(7);
    t.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
    t.setIPAddress(L"10.0.0.2");
    t.setAgentName(L"agent");
    t.setAgentHostInfo(L"host");
    t.setSessionNumber(3);
    return t;
}

} // namespace

TEST(OvAuthTokenTest, DefaultTokenSerialisesItsDefaults)
{
    OvRecord record;
    OvAuthToken().save(record);
    // Collected into a set, so the order of the fields in the record does not matter, while an
    // extra or a missing name still fails. The session number is not among the seven.
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        names.insert(record.getFieldAt(i).getName());
    EXPECT_EQ((std::set<std::string>{"IPAddress", "agentHostInfo", "agentName", "displayName", "domain", "roles",
                                     "userId"}),
              names);
    OvString text;
    record.getStringField("domain", text);
    EXPECT_EQ(OvString(L"(local)"), text);
    record.getStringField("IPAddress", text);
    EXPECT_EQ(OvString(L"127.0.0.1"), text);
    record.getStringField("agentName", text);
    EXPECT_EQ(OvString(L"(unknown)"), text);
    record.getStringField("agentHostInfo", text);
    EXPECT_EQ(OvString(L"(unknown)"), text);
    // Starts at 99 so that the 0 must come from the record. For roles the variable is already 0,
    // and there the returned status proves the read.
    uint32_t value = 99;
    EXPECT_EQ(OvRecord::kFieldRead, record.getUIntField("userId", value));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(OvRecord::kFieldRead, record.getUIntField("roles", value));
    EXPECT_EQ(0u, value);
}

TEST(OvAuthTokenTest, RoundTripLeavesSessionNumberOutAndHostInfoOptional)
{
    OvRecord record;
    sampleToken().save(record);
    OvAuthToken back;
    // The record carries no session number, so load must leave this 11 alone.
    back.setSessionNumber(11);
    back.load(record);
    EXPECT_EQ(OvString(L"users"), back.getDomain());
    EXPECT_EQ(OvString(L"Ann"), back.getDisplayName());
    EXPECT_EQ(7u, back.getUserId());
    EXPECT_EQ(5u, back.getRoles());
    EXPECT_EQ(OvString(L"10.0.0.2"), back.getIPAddress());
    EXPECT_EQ(OvString(L"agent"), back.getAgentName());
    EXPECT_EQ(OvString(L"host"), back.getAgentHostInfo());
    EXPECT_EQ(11, back.getSessionNumber());

    OvRecord withoutHost;
    OvAuthToken().save(withoutHost);
    // Rebuilt field by field to get a record without agentHostInfo.
    OvRecord trimmed;
    for (const char* name : {"domain", "displayName", "IPAddress", "agentName"}) {
        OvString v;
        withoutHost.getStringField(name, v);
        trimmed.setStringField(name, v);
    }
    trimmed.setUIntField("userId", 1);
    OvAuthToken target = sampleToken();
    // Copied before roles is added to trimmed, so the two records differ in that one field: it is
    // required, whereas the host info is not.
    OvRecord noRoles = trimmed;
    trimmed.setUIntField("roles", 0);
    target.load(trimmed);
    EXPECT_EQ(OvString(L"host"), target.getAgentHostInfo()); // absent: unchanged
    EXPECT_EQ(OvString(L"exchange of roles failed with status 2"),
              ovTestMessageOf<OvRecordException>([&] { target.load(noRoles); }));
}

TEST(OvAuthTokenTest, LongHostInfoIsCutWhenSerialised)
{
    OvAuthToken t;
    t.setAgentHostInfo(OvString(200, L'h'));
    OvRecord record;
    t.save(record);
    OvString info;
    record.getStringField("agentHostInfo", info);
    EXPECT_EQ(OvString(128, L'h'), info);
    // The cut to 128 characters applies to the saved value only; the token keeps all 200.
    EXPECT_EQ(200u, t.getAgentHostInfo().size());
}

TEST(OvAuthTokenTest, CopyTakesSessionNumberAssignmentKeepsTargets)
{
    const OvAuthToken source = sampleToken();
    OvAuthToken copy(source);
    EXPECT_EQ(3, copy.getSessionNumber());

    OvAuthToken target;
    target.setSessionNumber(7);
    // Assignment copies the other fields but keeps the target's 7, whereas the copy constructor
    // above took the source's 3.
    target = source;
    EXPECT_EQ(7, target.getSessionNumber());
    EXPECT_EQ(7u, target.getUserId());
    EXPECT_EQ(OvString(L"host"), target.getAgentHostInfo());

    target.clear();
    EXPECT_TRUE(target.getDomain().empty());
    EXPECT_TRUE(target.getDisplayName().empty());
    EXPECT_EQ(0u, target.getUserId());
    EXPECT_EQ(0u, target.getRoles());
    EXPECT_EQ(0, target.getSessionNumber());
    // Clearing drops the user and the session but keeps the values that describe the client.
    EXPECT_EQ(OvString(L"10.0.0.2"), target.getIPAddress());
    EXPECT_EQ(OvString(L"agent"), target.getAgentName());

    // The text leaves out the domain and the session number.
    EXPECT_EQ(OvString(L"{userid=7 display=Ann roles=5 agent=agent host_info=host ip=10.0.0.2}"),
              source.toString());
}
