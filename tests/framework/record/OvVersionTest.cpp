/*
 * Exercises version values and object type names: how they compare, how they turn into text, and
 * whether they survive a trip through a record or a byte buffer. The round trip saves a version
 * into a record, packs it, reads the bytes into a second record and lets the object manager build
 * an object from that. Type names are dotted chains running from the most derived name to the
 * base. The tests build their own values, but the protocol version is process-wide state, so
 * overriding it is left to a child process.
 */
#include "OvVersion.h"

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvException.h"
#include "OvIncompatibleVersionException.h"
#include "OvObjectManager.h"
#include "OvObjectType.h"
#include "OvProtocolCore.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

TEST(OvVersionTest, ComparisonIgnoresTheBuildDate)
{
    // Only the fifth number differs, so the two are equal and, asked both ways round, neither is
    // greater.
    EXPECT_EQ(OvVersion(1, 5, 0, 7, 100), OvVersion(1, 5, 0, 7, 200));
    EXPECT_FALSE(OvVersion(1, 5, 0, 7, 100) > OvVersion(1, 5, 0, 7, 200));
    EXPECT_FALSE(OvVersion(1, 5, 0, 7, 200) > OvVersion(1, 5, 0, 7, 100));
    // The first number that differs decides: 2 beats 1 despite the 9, 9 and 999 after it.
    EXPECT_TRUE(OvVersion(2, 0, 0, 0) > OvVersion(1, 9, 9, 999));
    EXPECT_TRUE(OvVersion(1, 2, 3, 5) > OvVersion(1, 2, 3, 4));
    std::wostringstream os;
    // Printing, unlike comparison, includes the build date.
    os << OvVersion(5, 2, 1, 300, 20080419);
    EXPECT_EQ(L"5.2.1.300.20080419", os.str());
}

TEST(OvVersionTest, TravelsThroughTheRegistryInItsRecordForm)
{
    // 70000 needs more than 16 bits; cut to that width it would come back as 4464 and fail the
    // equality check below.
    const OvVersion version(5, 2, 1, 70000, 20080419);
    EXPECT_EQ(L"OvVersion", version.getObjectType().getText());
    EXPECT_TRUE(version.getObjectType().isA(L"OvObject"));

    OvRecord record;
    version.save(record);
    EXPECT_EQ(L"OvVersion", record.getObjectType().getText());
    uint32_t number = 0;
    EXPECT_EQ(OvRecord::kFieldRead, record.getUIntField("revision", number));
    EXPECT_EQ(1u, number);
    // The same record form as a version member's sub-record.
    OvRecord member;
    ovSaveVersion(version, member);
    member.pack();
    record.pack();
    EXPECT_TRUE(record.isEqual(member));
    EXPECT_EQ(member.getBuffer()->getSize(), record.getBuffer()->getSize());

    // Through the bytes and back to an object made by type name.
    OvRecord received(nullptr);
    received.readFrom(record.getBuffer()->getData(), record.getBuffer()->getSize(), true);
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(received));
    auto* loaded = dynamic_cast<OvVersion*>(object.get());
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(version, *loaded);
    // Equality ignores the build date, so losing it on the way would show only here.
    EXPECT_EQ(20080419u, loaded->getBuildDate());
}

TEST(OvVersionTest, LoadMissingANumberFailsAndKeepsTheVersion)
{
    OvRecord record;
    OvVersion(5, 2, 1, 70000, 20080419).save(record);
    OvRecord partial;
    // Four numbers are present and the build date is not. Each differs from the target's, so a
    // load that assigned fields before finding the gap would be caught.
    partial.setUIntField("major", 6);
    partial.setUIntField("minor", 1);
    partial.setUIntField("revision", 0);
    partial.setUIntField("build", 9);
    OvVersion version(4, 0, 3, 12, 20070101);
    EXPECT_THROW(version.load(partial), OvRecordException);
    EXPECT_EQ(OvVersion(4, 0, 3, 12, 20070101), version);
    EXPECT_EQ(20070101u, version.getBuildDate());
}

TEST(OvVersionTest, IncompatibleVersionTextHasNoClosingParenthesis)
{
    const OvIncompatibleVersionException e(OvVersion(4, 1), OvVersion(5, 2));
    EXPECT_EQ(L"OvIncompatiableVersionException", e.getTypeName());
    EXPECT_EQ(L"record", e.getType());
    EXPECT_EQ(L"Incompatible version 4.1 for type record (requires compatibility with 5.2", e.getMessage());
}

TEST(OvVersionTest, ProtocolVersionIsBuiltInUntilOverridden)
{
    EXPECT_EQ(OvVersion(5, 2), OvProtocolCore::getVersion());
    // The override is process-wide: try it in a child so other tests keep 5.2.
    EXPECT_EXIT(
        {
            OvProtocolCore::instance().setOverrideVersion(4, 0);
            OvRecord r;
            r.pack();
            const uint8_t* d = r.getBuffer()->getData();
            std::exit(OvProtocolCore::getVersion() == OvVersion(4, 0) && d[7] == 4 && d[8] == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OvObjectTypeTest, ChainNamesAndAncestry)
{
    const OvObjectType t(L"OvLoginEvent.OvUserEvent.OvPlatformEvent.OvObject");
    // The root name OvObject is not stored in the chain, yet isA still accepts it.
    ASSERT_EQ(3u, t.getChain().size());
    EXPECT_EQ(L"OvLoginEvent.OvUserEvent.OvPlatformEvent", t.getText());
    EXPECT_EQ(L"OvLoginEvent", t.getName());
    EXPECT_EQ(L"OvPlatformEvent", t.getBaseName());
    EXPECT_TRUE(t.isA(L"OvUserEvent"));
    EXPECT_TRUE(t.isA(L"OvObject"));
    EXPECT_FALSE(t.isA(L"OvFileEvent"));
    EXPECT_TRUE(t.isA(OvObjectType(L"OvUserEvent")));
    EXPECT_TRUE(t.isA(OvObjectType()));
    OvObjectType base;
    // The base type is the chain without its first name; a chain of one name has none, and the
    // call returns false.
    EXPECT_TRUE(t.getBaseType(base));
    EXPECT_EQ(L"OvUserEvent.OvPlatformEvent", base.getText());

    const OvObjectType root;
    EXPECT_EQ(L"OvObject", root.getName());
    EXPECT_EQ(L"OvObject", root.getBaseName());
    EXPECT_TRUE(root.isA(L"OvObject"));
    EXPECT_FALSE(OvObjectType(L"OnlyOne").getBaseType(base));
    // A trailing dot adds no empty name.
    EXPECT_EQ(OvObjectType(L"A.B."), OvObjectType(L"A.B"));
}

TEST(OvObjectTypeTest, CopiesAreIndependentValues)
{
    OvObjectType a(L"A.B");
    OvObjectType b = a;
    b.addName(L"C");
    EXPECT_EQ(L"A.B", a.getText());
    EXPECT_EQ(L"A.B.C", b.getText());
    EXPECT_NE(a, b);
}

TEST(OvObjectTypeTest, WritesCountAndNamesAndReadsThemBack)
{
    OvBuf buf(true, 4096);
    OvBufCursor writer(buf);
    OvObjectType(L"OvFileGroup.OvDatastoreObject").write(writer);
    OvBufCursor reader(buf);
    // The count comes first, then the names in chain order.
    EXPECT_EQ(2u, reader.readCompact());
    EXPECT_EQ(L"OvFileGroup", reader.readString());
    // Back to the start, because read expects the count first.
    reader.rewind();
    // Starts with a name so that the read must replace the chain, not append to it.
    OvObjectType back(L"Old");
    back.read(reader);
    EXPECT_EQ(L"OvFileGroup.OvDatastoreObject", back.getText());
}
