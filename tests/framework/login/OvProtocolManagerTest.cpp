/*
 * Builds configuration trees in memory, passes them to the process-wide protocol manager and
 * checks the resulting settings, log messages and errors. Settings such as the heartbeat interval
 * and the capability table start afresh with each configure call, while the agent identity set by
 * the program stays until an agent section replaces it. The tests share one manager, so each sets
 * up what it relies on. The final test covers OvCapability by itself: its record form, copying and
 * assignment.
 */
#include "OvProtocolManager.h"

#include <initializer_list>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "OvCapability.h"
#include "OvConfigElement.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

namespace {

using Attrs = std::initializer_list<std::pair<const wchar_t*, const wchar_t*>>;

// Creates one named element with its attributes. The caller owns it until it is handed to a parent
// through addChild.
std::unique_ptr<OvConfigElement> element(const wchar_t* name, Attrs attrs)
{
    auto e = std::make_unique<OvConfigElement>();
    e->setName(name);
    for (const auto& a : attrs)
        e->addAttribute(a.first, a.second);
    return e;
}

// A configuration root with one section.
std::unique_ptr<OvConfigElement> rootWith(const wchar_t* section, Attrs attrs)
{
    auto root = std::make_unique<OvConfigElement>();
    root->addChild(element(section, attrs));
    return root;
}

// A configuration root with a "capabilities" section of the given entries.
std::unique_ptr<OvConfigElement> capabilities(std::initializer_list<Attrs> entries)
{
    auto root = std::make_unique<OvConfigElement>();
    // The root owns the section from here on. The returned pointer stays usable while entries are
    // added, because the root lives on and is handed to the caller.
    OvConfigElement* section = root->addChild(element(L"capabilities", {}));
    for (const Attrs& entry : entries)
        section->addChild(element(L"capability", entry));
    return root;
}

// The manager's messages are captured from this logger.
OvLogger* protoLog() { return ovGetLogger(L"framework.protochannel"); }

} // namespace

TEST(OvProtocolManagerTest, HeartbeatIntervalHasAFloorOfSixtySeconds)
{
    OvProtocolManager& mgr = OvProtocolManager::instance();
    OvTestLogCapture capture(protoLog(), 6);

    // 60 is the lowest accepted value and 59, below, the first refused one, so the pair pins the
    // limit from both sides.
    mgr.configure(*rootWith(L"protocol", {{L"heartbeat_interval", L"60"}}));
    EXPECT_EQ(60, mgr.getHeartbeatInterval());
    EXPECT_TRUE(capture.contains(L"Setting heartbeat interval to 60 seconds"));

    EXPECT_EQ(OvString(L"bad heartbeat interval (for context 'default')"),
              ovTestMessageOf<OvInvalidConfigException>(
                  [&] { mgr.configure(*rootWith(L"protocol", {{L"heartbeat_interval", L"59"}})); }));
    EXPECT_TRUE(capture.contains(L"Invalid heartbeat interval - below minimum allowed value of 60"));
    // A refused value never takes effect: the load started from the default.
    EXPECT_EQ(300, mgr.getHeartbeatInterval());

    // The section without the attribute means the default.
    mgr.configure(*rootWith(L"protocol", {}));
    EXPECT_EQ(300, mgr.getHeartbeatInterval());
}

TEST(OvProtocolManagerTest, HashAlgorithmNamesAreExactAndNeverSelectNoHash)
{
    struct Case {
        const wchar_t* text;
        // When set, the exact message of the exception that configure must throw.
        const wchar_t* error; // null: accepted, MD5
        const wchar_t* logged;
    };
    // Names must match to the letter: MD_5 is accepted, md_5 and MD5 are not. SIMPLE is accepted
    // too but leads to MD5, and NONE is refused with a message of its own.
    const Case cases[] = {
        {L"MD_5", nullptr, L"Using password hash algorithm: MD_5"},
        {L"SIMPLE", nullptr, L"'SIMPLE' hash algorithm no longer supported - defaulting to MD5"},
        {L"md_5", L"bad hash algorithm (for context 'default')", L"Bad has algorithm: md_5"},
        {L"MD5", L"bad hash algorithm (for context 'default')", L"Bad has algorithm: MD5"},
        {L"NONE", L"hash algorithm NONE is not allowed, it accepts any password (for context 'default')",
         L"'NONE' hash algorithm refused: it accepts any password"},
    };
    OvProtocolManager& mgr = OvProtocolManager::instance();
    for (const Case& c : cases) {
        // A new capture for each case, so a message from an earlier one cannot satisfy the check.
        OvTestLogCapture capture(protoLog(), 6);
        auto root = rootWith(L"protocol", {{L"hash_algorithm", c.text}});
        if (c.error) {
            EXPECT_EQ(OvString(c.error),
                      ovTestMessageOf<OvInvalidConfigException>([&] { mgr.configure(*root); }))
                << ovToOsString(c.text);
        } else {
            mgr.configure(*root);
            // Holds for SIMPLE as well, which therefore logs two messages: that it falls back, and
            // what is used.
            EXPECT_TRUE(capture.contains(L"Using password hash algorithm: MD_5")) << ovToOsString(c.text);
        }
        EXPECT_TRUE(capture.contains(c.logged)) << ovToOsString(c.text);
        // Checked after refusals too: a bad name leaves MD5 in force and not some unset value.
        EXPECT_EQ(OvHash::HASH_MD5, mgr.getHashAlgorithm()) << ovToOsString(c.text);
    }
    EXPECT_TRUE(OvProtocolManager::isHashAlgorithmAccepted(OvHash::HASH_MD5));
    EXPECT_FALSE(OvProtocolManager::isHashAlgorithmAccepted(OvHash::HASH_NONE));
    EXPECT_FALSE(OvProtocolManager::isHashAlgorithmAccepted(0));
}

TEST(OvProtocolManagerTest, AgentSectionReplacesTheProgramsIdentity)
{
    OvProtocolManager& mgr = OvProtocolManager::instance();
    // Set here because the manager may still carry the identity from another test.
    mgr.setAgentName(L"desktop");
    mgr.setAgentVersion(OvVersion(3, 1));
    mgr.setHostInfo(L"linux");

    // Without the section the program's identity stays.
    mgr.configure(OvConfigElement());
    EXPECT_EQ(OvString(L"desktop"), mgr.getAgentName());

    // The section has a major version but neither a name nor a minor version. The next two checks
    // show that the failed load changed nothing: not even the 9 was taken over.
    EXPECT_FALSE(ovTestMessageOf<OvConfigElementException>([&] {
                     mgr.configure(*rootWith(L"agent", {{L"majorVersion", L"9"}}));
                 }).empty());
    EXPECT_EQ(OvString(L"desktop"), mgr.getAgentName());
    EXPECT_EQ(OvVersion(3, 1), mgr.getAgentVersion());

    OvTestLogCapture capture(protoLog(), 6);
    mgr.configure(*rootWith(L"agent", {{L"name", L"relay"}, {L"majorVersion", L"5"}, {L"minorVersion", L"2"}}));
    EXPECT_EQ(OvString(L"relay"), mgr.getAgentName());
    EXPECT_EQ(OvVersion(5, 2, 0, 0, 0), mgr.getAgentVersion());
    // The section has no host info, and the program's "linux" does not survive it: the identity is
    // replaced as a whole.
    EXPECT_TRUE(mgr.getHostInfo().empty());
    // Compares the complete list, so an additional message or another order fails as well.
    EXPECT_EQ((std::vector<OvString>{L"Using agent name: relay", L"Using agent major version: 5",
                                     L"Using agent minor version: 2"}),
              capture.messages());
}

TEST(OvProtocolManagerTest, CapabilitiesKeyedByNameLaterEntryWinsWildcardLast)
{
    OvProtocolManager& mgr = OvProtocolManager::instance();
    OvTestLogCapture capture(protoLog(), 6);
    // The desktop agent appears twice, first as 4.1 and then as 4.7 under an unrelated key. The
    // protocol entry is the one that must not end up among the agents.
    mgr.configure(*capabilities({
        {{L"key", L"orvantide.agent"}, {L"name", L"desktop"}, {L"majorVersion", L"4"}, {L"minorVersion", L"1"}},
        {{L"key", L"orvantide.protocol"}, {L"name", L"proto"}, {L"majorVersion", L"2"}},
        {{L"key", L"anything"}, {L"name", L"desktop"}, {L"majorVersion", L"4"}, {L"minorVersion", L"7"}},
        {{L"key", L"orvantide.agent"}, {L"name", L"mobile"}},
    }));
    EXPECT_TRUE(capture.contains(L"Adding capability key=orvantide.agent name=desktop version=4.1"));
    EXPECT_FALSE(capture.contains(L"name=proto"));

    OvVersion version(1, 1);
    EXPECT_TRUE(mgr.findAgentVersion(L"desktop", version));
    // The later entry wins, and its key "anything" still counts as an agent.
    EXPECT_EQ(OvVersion(4, 7), version);
    EXPECT_TRUE(mgr.findAgentVersion(L"mobile", version));
    // The variable held 4.7 from the lookup before, so 0.0 was really written: it is the version
    // of an entry without version attributes.
    EXPECT_EQ(OvVersion(0, 0), version);
    EXPECT_FALSE(mgr.findAgentVersion(L"proto", version));
    // Agent names are case-sensitive.
    EXPECT_FALSE(mgr.findAgentVersion(L"Desktop", version));
    EXPECT_FALSE(mgr.hasAgentWildcard());

    // A capability without its name is a configuration error.
    EXPECT_FALSE(ovTestMessageOf<OvConfigElementException>([&] {
                     mgr.configure(*capabilities({{{L"key", L"orvantide.agent"}}}));
                 }).empty());

    // Added directly and not through a configuration, so it joins whatever the last configure call
    // left in the table.
    mgr.addCapability(OvCapability(L"orvantide.agent", L"*", OvVersion(1, 0), OvCapability::OK));
    EXPECT_TRUE(mgr.hasAgentWildcard());
    OvVersion untouched(9, 9);
    EXPECT_TRUE(mgr.findAgentVersion(L"never-heard-of", untouched));
    EXPECT_TRUE(mgr.findAgentVersion(L"desktop", untouched));
    // Both names were answered by the wildcard, which reports a match but does not write a
    // version. Callers must not read the output as the version of the agent they asked for.
    EXPECT_EQ(OvVersion(9, 9), untouched);

    // A reload starts from an empty table.
    mgr.configure(OvConfigElement());
    EXPECT_FALSE(mgr.hasAgentWildcard());
    EXPECT_FALSE(mgr.findAgentVersion(L"desktop", untouched));
}

TEST(OvCapabilityTest, RecordRoundTripWithOptionalHostInfo)
{
    OvCapability source(L"orvantide.agent", L"desktop", OvVersion(4, 2, 1, 77, 20080419), OvCapability::OPTIONAL);
    source.setHostInfo(L"linux x86_64");
    OvRecord record;
    source.save(record);

    OvCapability back;
    // The default differs from the OPTIONAL in the record, so the later check shows that load
    // really set it.
    EXPECT_EQ(OvCapability::MANDATORY, back.getUpdateStatus());
    back.load(record);
    EXPECT_EQ(OvString(L"orvantide.agent"), back.getKey());
    EXPECT_EQ(OvString(L"desktop"), back.getName());
    EXPECT_EQ(OvVersion(4, 2, 1, 77), back.getVersion());
    // Checked separately because version equality ignores the build date: the comparison above
    // passes although its right-hand side has none.
    EXPECT_EQ(20080419u, back.getVersion().getBuildDate());
    EXPECT_EQ(OvCapability::OPTIONAL, back.getUpdateStatus());
    EXPECT_EQ(OvString(L"linux x86_64"), back.getHostInfo());

    // Built field by field: without "host_info" the target keeps its own.
    OvRecord noHost;
    noHost.setStringField("key", L"orvantide.agent");
    noHost.setStringField("name", L"mobile");
    noHost.setObjectField("version", OvVersion(1, 0));
    // Copied before update_status is added, so this record lacks only that field.
    OvRecord noStatus = noHost;
    noHost.setUIntField("update_status", OvCapability::OK);
    back.load(noHost);
    EXPECT_EQ(OvString(L"mobile"), back.getName());
    EXPECT_EQ(OvCapability::OK, back.getUpdateStatus());
    // Still the value from the first load, as the second record has no host info.
    EXPECT_EQ(OvString(L"linux x86_64"), back.getHostInfo());

    EXPECT_EQ(OvString(L"exchange of update_status failed with status 2"),
              ovTestMessageOf<OvRecordException>([&] { back.load(noStatus); }));
    // The failed load left the status from the previous one in place.
    EXPECT_EQ(OvCapability::OK, back.getUpdateStatus());

    OvCapability copy(source);
    OvCapability assigned;
    assigned = source;
    // Copy construction and assignment must carry over the same fields, including the optional
    // host info.
    for (const OvCapability* c : {&copy, &assigned}) {
        EXPECT_EQ(source.getName(), c->getName());
        EXPECT_EQ(source.getHostInfo(), c->getHostInfo());
        EXPECT_EQ(source.getUpdateStatus(), c->getUpdateStatus());
    }
}
