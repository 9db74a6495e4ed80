// The file channel's message bodies as a peer sees them (saved, packed,
// parsed and rebuilt through the type registry, as the message parser does),
// the status codes' texts, and the channel's configuration.
#include "OvFileMsg.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvFileChanStatus.h"
#include "OvFileChannelConfig.h"
#include "OvLog.h"
#include "OvMerkleTreeFileHash.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvTestConfigElement.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvTestWireRecord.h"

// Each row sends a request with some optional fields set and compares both the names on the wire
// and the values after decoding. An optional field left at false, empty, zero or no hash is not
// written, and the receiver must arrive at the same value without it.
TEST(OvFileMsgTest, RequestsRoundTripWithOptionalFieldsLeftOutAtTheirDefaults)
{
    struct Case {
        const char* what;
        bool resumption;
        OvString query;
        uint32_t transformType;
        bool withHash;
        // The exact set of names expected on the wire; a field too many fails the row just as a
        // missing one does.
        std::set<std::string> fields;
    };
    const std::set<std::string> required = {"group_path", "group_key", "offset", "bytes_requested"};
    // Takes its argument by value so that the required names can be added to it and the result
    // returned.
    auto plus = [&](std::set<std::string> more) {
        more.insert(required.begin(), required.end());
        return more;
    };
    const std::vector<Case> cases = {
        {"no resumption, no transform", false, L"", 0, false, required},
        {"as the system builds a download", true, L"", 0, false, plus({"resumption"})},
        {"a push with its hash", true, L"", 0, true, plus({"resumption", "hash"})},
        {"a transformed image request", false, L"w=64&h=64", 1, false, plus({"transform_query", "transform_type"})},
        {"a transform type that does not fit one byte", false, L"", 257, false, plus({"transform_type"})},
    };
    // One row's transform type is 257, which cut to eight bits would come back as 1; the
    // comparison after decoding would show that.
    const std::vector<uint8_t> root(20, 0xab);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvFileMsg sent(OvPath(L"/7/files/g"), L"!3_41", 40, 60,
                       c.withHash ? std::make_unique<OvMerkleTreeFileHash>(root) : nullptr);
        sent.setResumption(c.resumption);
        sent.setTransformQuery(c.query);
        sent.setTransformType(c.transformType);
        const OvRecord wire = ovTestWireRecord(sent);
        EXPECT_EQ(c.fields, ovTestFieldNames(wire));
        auto got = ovTestRebuilt<OvFileMsg>(wire);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(OvPath(L"/7/files/g"), got->getGroupPath());
        EXPECT_EQ(L"!3_41", got->getFileKey());
        EXPECT_EQ(40, got->getOffset());
        EXPECT_EQ(60, got->getBytesRequested());
        EXPECT_EQ(c.resumption, got->getResumption());
        EXPECT_EQ(c.query, got->getTransformQuery());
        EXPECT_EQ(c.transformType, got->getTransformType());
        if (c.withHash) {
            ASSERT_NE(nullptr, got->getHash());
            EXPECT_EQ(L"merkle_tree", got->getHash()->getTypeName());
            EXPECT_EQ(root, got->getHash()->getData());
        } else {
            // An absent hash must come back as null, not as an empty hash object.
            EXPECT_EQ(nullptr, got->getHash());
        }
    }
}

TEST(OvFileMsgTest, SystemBuiltRequestResumesWithoutTransformAndUnknownLengthSurvives)
{
    // -1 stands for an unknown length. It is still written, since bytes_requested is a required
    // field, and must keep its sign on the way.
    OvFileMsg sent(OvPath(L"/1/g"), L"!1_1", 0, -1, nullptr);
    EXPECT_TRUE(sent.getResumption());
    EXPECT_TRUE(sent.getTransformQuery().empty());
    EXPECT_EQ(OvFileMsg::kTransformNone, sent.getTransformType());
    auto got = ovTestRebuilt<OvFileMsg>(ovTestWireRecord(sent));
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(-1, got->getBytesRequested());
}

TEST(OvFileMsgTest, RequestWithoutARequiredFieldDoesNotDecode)
{
    for (const char* missing : {"group_path", "group_key", "offset", "bytes_requested"}) {
        SCOPED_TRACE(missing);
        // Starts from a complete, valid request and copies all but one field, so the missing field
        // is the only reason for decoding to fail.
        const OvRecord full = ovTestWireRecord(OvFileMsg(OvPath(L"/1/g"), L"!1_1", 0, 10, nullptr));
        OvRecord body;
        // The type has to be carried over, because the registry picks the class to build from it.
        body.setObjectType(full.getObjectType());
        for (uint32_t i = 0; i < full.getUsedCount(); ++i) {
            // Values are copied with their flags, so the fields that remain are the same as in the
            // full record.
            const OvRecordField field = full.getFieldAt(i);
            OvValue value;
            if (std::string(field.getName()) != missing && field.getValue(value))
                body.getOrAddField(field.getName()).setValue(value, field.getFlags());
        }
        // The error must name the very field left out; for "offset" it reads "exchange of offset
        // failed with status 2". The iterator pair widens the plain ASCII name to an OvString.
        EXPECT_EQ(OvString(L"exchange of ") + OvString(missing, missing + strlen(missing)) +
                      L" failed with status 2",
                  ovTestMessageOf<OvRecordException>([&] {
                      std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(body));
                  }));
    }
}

TEST(OvFileMsgTest, StatusRecordsRoundTripAndTheFactoryMakesAnUnreadableStatus)
{
    auto made = ovTestRebuilt<OvFileChanStatus>(ovTestWireRecord(OvFileChanStatus()));
    ASSERT_NE(nullptr, made);
    // A default status holds the largest 32-bit value and not 0, because 0 is the code for "ok"
    // and an unfilled status must not pass for success.
    EXPECT_EQ(UINT32_MAX, made->getStatus());
    EXPECT_TRUE(made->getText().empty());
    auto got = ovTestRebuilt<OvFileChanStatus>(ovTestWireRecord(OvFileChanStatus(3, L"invalid offset")));
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(3u, got->getStatus());
    EXPECT_EQ(L"invalid offset", got->getText());
}

TEST(OvFileMsgTest, EveryStatusCodeHasItsTextOthersAreUnknown)
{
    // Codes 0 to 7 have texts of their own. 8 is the first one past them, and UINT32_MAX is what a
    // default status carries, so that one reads as unknown too.
    const std::vector<std::pair<uint32_t, const wchar_t*>> cases = {
        {0, L"ok"},
        {1, L"quota exceeded"},
        {2, L"access denied"},
        {3, L"invalid"},
        {4, L"temporary system error"},
        {5, L"fatal system error"},
        {6, L"file not needed because of hash match"},
        {7, L"file rejected because of hash mismatch"},
        {8, L"UNKNOWN STATUS CODE"},
        {9, L"UNKNOWN STATUS CODE"},
        {UINT32_MAX, L"UNKNOWN STATUS CODE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OvString(c.second), OvFileChanStatus::statusText(c.first)) << c.first;
}

TEST(OvFileMsgTest, TrezzleBaseUrlIsKeptWithoutItsSectionAndRequiredWithIt)
{
    // One instance serves the whole process. The URL is empty only until something configures it,
    // and the value set in this test stays in place for code that runs later.
    OvFileChannelConfig& config = OvFileChannelConfig::instance();
    EXPECT_TRUE(config.getBaseUrl().empty());
    // The capture has to exist before configure is called, as the URL is logged during that call.
    OvTestLogCapture capture(ovGetLogger(L"datastore.file.channel"), 6);

    auto root = ovTestConfigElement(L"config", {});
    root->addChild(ovTestConfigElement(L"trezzle", {{L"base_url", L"https://img.example/t"}}));
    config.configure(*root);
    EXPECT_EQ(L"https://img.example/t", config.getBaseUrl());
    EXPECT_TRUE(capture.contains(L"Trezzle base URL: https://img.example/t"));

    // A configuration without the section leaves the earlier URL in force and does not clear it.
    config.configure(*ovTestConfigElement(L"config", {}));
    EXPECT_EQ(L"https://img.example/t", config.getBaseUrl());

    // With the section present, base_url is required. The exception comes before the stored URL is
    // changed, so the old one is still there afterwards.
    auto bare = ovTestConfigElement(L"config", {});
    bare->addChild(ovTestConfigElement(L"trezzle", {}));
    EXPECT_THROW(config.configure(*bare), OvConfigElementException);
    EXPECT_EQ(L"https://img.example/t", config.getBaseUrl());
}
