/*
 * Checks a session object that works on the process-wide task manager and volume manager: what it
 * reports about the user before and after a login, how it signs a text, and how saving and
 * removing records end. The fixture starts the task manager before each test; afterwards it drops
 * the volumes first and only then stops the task manager. The record test goes through the
 * session's own datastore session, so what the session saves or removes can be read back there.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvExportedRecord.h"
#include "OvFileGroup.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvManualNotificationPolicy.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordImpl.h"
#include "OvSessionImpl.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvThreadTaskManager.h"
#include "OvVolumeManager.h"

namespace {

// Upper-case hexadecimal MD5 of the bytes, computed apart from the core.
std::wstring md5Hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of each byte comes first: 0x4f gives '4' (0x4f >> 4) and then 'F' (0x4f &
        // 0xf, 15). The 16 bytes of an MD5 so become 32 characters.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

// Takes over the array that signString returns and frees it with delete[]. A null result becomes
// "<null>", which can't equal a hexadecimal digest, so it shows as a failed comparison.
std::wstring signedBy(OV::OvSession& session, const wchar_t* text)
{
    std::unique_ptr<wchar_t[]> sig(session.signString(text));
    return sig ? std::wstring(sig.get()) : L"<null>";
}

class OvSessionImplTest : public ::testing::Test {
protected:
    void SetUp() override { OvThreadTaskManager::instance()->start(); }
    void TearDown() override
    {
        // This also runs after a test that has already dropped the volumes itself, so a second
        // call must do no harm.
        OvVolumeManager::instance()->dropVolumes();
        OvThreadTaskManager::instance()->stop();
    }

    // As a member, the policy outlives the sessions, which are locals of the test bodies and keep
    // its address.
    OVIMPL::OvManualNotificationPolicy m_policy{new OvTestOwnerThreadHelper};
};

TEST_F(OvSessionImplTest, BeforeAnyLoginTheUserIsUnknown)
{
    OVIMPL::OvSessionImpl session(&m_policy);
    EXPECT_EQ(std::wstring(session.getUserName()), L"");
    EXPECT_EQ(std::wstring(session.getDisplayName()), L"");
    EXPECT_EQ(session.getUserId(), -1);
    EXPECT_EQ(session.getNotificationPolicy(), &m_policy);
    EXPECT_EQ(session.getDatastoreSession().getTaskManager(), m_policy.getTaskManager());
}

TEST_F(OvSessionImplTest, SignedTextsAreMd5OfTheLowBytesThenThePasswordHash)
{
    ovVolumeTestLogin(); // password hash 01 02 03 04
    OVIMPL::OvSessionImpl session(&m_policy);
    EXPECT_EQ(std::wstring(session.getUserName()), L"owner@example.org");
    EXPECT_EQ(std::wstring(session.getDisplayName()), L"Owner");
    EXPECT_EQ(session.getUserId(), kTestUserId);

    const std::vector<uint8_t> hash = {1, 2, 3, 4};
    struct Case {
        const wchar_t* text;
        std::vector<uint8_t> bytes;
    };
    // Each character counts with its low byte only: U+0100 becomes 00, which is hashed and doesn't
    // end the text, and U+0161 becomes 61. For "abc" the hashed bytes are 61 62 63 01 02 03 04;
    // for the empty text they are just 01 02 03 04.
    const Case cases[] = {
        {L"abc", {0x61, 0x62, 0x63}},
        {L"\u0100", {0x00}},
        {L"\u00e9\u0161", {0xe9, 0x61}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> input = c.bytes;
        input.insert(input.end(), hash.begin(), hash.end());
        EXPECT_EQ(signedBy(session, c.text), md5Hex(input)) << static_cast<int>(c.bytes.size()) << " bytes";
    }
}

// A record saved through the session's own datastore session (the record
// wrapper's other calls work on the group, which it only points to).
class SessionTestRecord : public OVIMPL::OvRecordImpl {
public:
    // The base is constructed before m_group, so all it gets here is an address. The path can be
    // set only in the body, when the group exists.
    SessionTestRecord(OvDatastoreSession& session, const wchar_t* path) : OvRecordImpl(&m_group), m_session(session)
    {
        m_group.setPath(OvPath(path));
    }
    bool save() override
    {
        ::OvRecord record = m_group.getRecord();
        return m_session.saveRecord(record, 0) == 0;
    }

private:
    OvDatastoreSession& m_session;
    OvFileGroup m_group;
};

TEST_F(OvSessionImplTest, RemoveRecordIsTrueOnSuccessAndFalseWithoutAVolume)
{
    ovVolumeTestLogin();
    {
        auto volume = std::make_unique<OvTestMemVolume>(7);
        // The move below leaves the unique_ptr empty, so the address is taken first;
        // activateVolume needs it for the same volume.
        OvTestMemVolume* raw = volume.get();
        OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    }
    OVIMPL::OvSessionImpl session(&m_policy);
    SessionTestRecord record(session.getDatastoreSession(), L"/ov/7/letter.txt");
    ASSERT_TRUE(session.saveRecord(&record));
    EXPECT_FALSE(session.saveRecord(nullptr));
    std::unique_ptr<OvRecord> stored;
    ASSERT_EQ(session.getDatastoreSession().getRecord(stored, OvPath(L"/ov/7/letter.txt")), 0);

    EXPECT_TRUE(session.removeRecord(L"/ov/7/letter.txt"));
    // Reading the path again shows that the record is gone from the store, which the true result
    // alone would not prove.
    EXPECT_NE(session.getDatastoreSession().getRecord(stored, OvPath(L"/ov/7/letter.txt")), 0);

    // With no volume left, the path that worked above must fail. The log capture starts after the
    // drop, so the message it finds comes from the removal.
    OvVolumeManager::instance()->dropVolumes();
    OvTestLogCapture capture(nullptr, 9);
    EXPECT_FALSE(session.removeRecord(L"/ov/7/letter.txt"));
    EXPECT_TRUE(capture.contains(L"volume not found"));
    EXPECT_FALSE(session.removeRecord(nullptr));
}

} // namespace
