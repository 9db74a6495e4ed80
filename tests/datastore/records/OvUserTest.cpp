/*
 * Checks the user record: its email addresses with one primary among them, the round trip through
 * a record, the text form and the search by address. Addresses live in a map under their
 * lower-case form, which lookups and the search operation both depend on. The primary address also
 * serves as the user name. Password salt and hash have to survive saving and loading but must not
 * show in text or in log traces, so the log captures are set up before the calls they watch.
 */
#include "OvUser.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBinary.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvMapOp.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvValue.h"

namespace {

// The length stops before the terminating zero, so the binary value holds just the visible
// characters.
OvValue bytes(const char* text)
{
    return OvValue(OvBinary(text, static_cast<uint32_t>(std::char_traits<char>::length(text))));
}

} // namespace

TEST(OvUserTest, AddEmailAddrKeysByTrimmedLowerCaseAndIgnoresRepeats)
{
    OvTestLogCapture capture(OvUser::s_plog, 6);
    OvUser user;
    user.addEmailAddr(L"  Ann.Smith@Example.COM\t\r\n", true);
    // The repeat differs in letter case and asks for a non-primary address. It must neither add an
    // entry nor take the primary mark from the first one.
    user.addEmailAddr(L"ann.smith@example.com", false);

    ASSERT_EQ(1u, user.getEmailAddrs().size());
    const OvEmailAddrRecord& entry = user.getEmailAddrs().begin()->second;
    EXPECT_EQ(L"ann.smith@example.com", user.getEmailAddrs().begin()->first);
    EXPECT_EQ(L"ann.smith@example.com", entry.getAddr());
    EXPECT_TRUE(entry.isVerified());
    EXPECT_TRUE(entry.isPrimary());
    EXPECT_FALSE(entry.isResolved());
    const std::vector<OvString> messages = capture.messages();
    ASSERT_EQ(3u, messages.size());
    // No id was set on this user, so the line names it as uninitialized.
    EXPECT_EQ(L"adding email addr ann.smith@example.com to user uninitialized id", messages[0]);
    EXPECT_NE(OvString::npos,
              messages[2].find(L"email address ann.smith@example.com already present in user"));
}

TEST(OvUserTest, OnlyTheLatestPrimaryAddressStaysPrimary)
{
    struct Case {
        bool secondPrimary;
        const wchar_t* expectedPrimary;
    };
    for (const Case& c : {Case{true, L"b@x.org"}, Case{false, L"a@x.org"}}) {
        OvUser user;
        user.setUserId(7);
        user.addEmailAddr(L"a@x.org", true);
        user.addEmailAddr(L"b@x.org", c.secondPrimary);
        int primaries = 0;
        // Counted over the whole map, because getPrimaryEmailAddr() returns a single address and
        // would not reveal a second one still marked.
        for (const auto& entry : user.getEmailAddrs())
            primaries += entry.second.isPrimary() ? 1 : 0;
        EXPECT_EQ(1, primaries);
        EXPECT_EQ(c.expectedPrimary, user.getPrimaryEmailAddr());
        EXPECT_EQ(c.expectedPrimary, user.getUsername());
    }
}

TEST(OvUserTest, LookupsOfMissingAddressesThrowAfterLogging)
{
    OvTestLogCapture capture(OvUser::s_plog, 5);
    OvUser user;
    user.setUserId(42);
    EXPECT_EQ(L"no primary email addr found",
              ovTestMessageOf<OvDatastoreException>([&] { user.getPrimaryEmailAddr(); }));
    EXPECT_TRUE(capture.contains(L"no primary email found for user with ID 42"));

    user.addEmailAddr(L"a@x.org", false);
    EXPECT_EQ(L"a@x.org", user.getEmailAddrRecord(L"A@X.Org").getAddr());
    // Letter case is folded, blanks are not trimmed.
    EXPECT_EQ(L"invalid email address",
              ovTestMessageOf<OvDatastoreException>([&] { user.getEmailAddrRecord(L" a@x.org"); }));
    // Two blanks stand after the colon: one belongs to the message, the other is the leading blank
    // of the address that was asked for.
    EXPECT_TRUE(capture.contains(L"addr not found:  a@x.org"));
}

TEST(OvUserTest, RoundTripKeepsEveryMember)
{
    OvUser user;
    user.setPath(OvDsId(L"/ov/0/user_5"));
    user.setUserId(5);
    user.setPasswordSalt(bytes("salt"));
    user.setPasswordHash(bytes("hash-bytes"));
    // The blanks, tab and line breaks around the three names are there to be lost: the loaded
    // names are expected as Ann, Ann and Smith.
    user.setDisplayName(L"  Ann \n");
    user.setFirstName(L"\tAnn");
    user.setLastName(L"Smith\r\n");
    user.setCreationDate(1234);
    user.setRoles(3);
    user.setVolumeId(9);
    user.setFileServerPath(OvPath(L"/srv/files/5"));
    user.getReferrals()[L"r1"] = OvReferralRecord(L"partner", L"product", 99);
    user.addEmailAddr(L"a@x.org", true);
    user.addEmailAddr(L"b@x.org", false);
    user.setGeneration(4);

    OvUser loaded;
    loaded.load(ovThroughBytes(user.getRecord()));
    EXPECT_EQ(5, loaded.getUserId());
    // Filled by isEqual as an output; the checks here rest on its return value alone.
    bool typesMatch = false;
    EXPECT_TRUE(OvValue::isEqual(bytes("salt"), loaded.getPasswordSalt(), typesMatch));
    EXPECT_TRUE(OvValue::isEqual(bytes("hash-bytes"), loaded.getPasswordHash(), typesMatch));
    EXPECT_EQ(L"Ann", loaded.getDisplayName());
    EXPECT_EQ(L"Ann", loaded.getFirstName());
    EXPECT_EQ(L"Smith", loaded.getLastName());
    EXPECT_EQ(1234u, loaded.getCreationDate());
    EXPECT_EQ(3u, loaded.getRoles());
    EXPECT_EQ(9u, loaded.getVolumeId());
    EXPECT_EQ(L"/srv/files/5", loaded.getFileServerPath().getPath());
    ASSERT_EQ(1u, loaded.getReferrals().size());
    EXPECT_EQ(99, loaded.getReferrals().at(L"r1").getTimestamp());
    ASSERT_EQ(2u, loaded.getEmailAddrs().size());
    EXPECT_EQ(L"a@x.org", loaded.getPrimaryEmailAddr());
    EXPECT_EQ(4u, loaded.getGeneration());
}

TEST(OvUserTest, OptionalFieldsLoadTheirDefaultsAndBrokenAddressesFailWithStatus1)
{
    OvUser user;
    user.setUserId(5);
    user.getReferrals()[L"r1"] = OvReferralRecord(L"p", L"q", 1);
    user.addEmailAddr(L"a@x.org", true);
    user.setGeneration(4);
    const OvRecord record = user.getRecord();

    OvUser loaded;
    // The inner call drops referral_map, the outer one generation. Both were set to something
    // other than their defaults above, so an empty map and 0 can only come from the missing
    // fields.
    loaded.load(ovWithoutField(ovWithoutField(record, "referral_map"), "generation"));
    EXPECT_TRUE(loaded.getReferrals().empty());
    EXPECT_EQ(0u, loaded.getGeneration());
    EXPECT_EQ(1u, loaded.getEmailAddrs().size());

    struct Case {
        const char* what;
        OvRecord record;
    };
    // The good field is taken out first and then rebuilt as a map whose entry is the number 1 in
    // place of an address record.
    OvRecord entryAsValue = ovWithoutField(record, "email_addrs");
    {
        OvRecord map;
        map.getOrAddField("a@x.org").setValue(OvValue(1u), OvRecordField::FLAG_KEEP);
        entryAsValue.getOrAddField("email_addrs").setRecord(map, OvRecordField::FLAG_KEEP);
    }
    const std::vector<Case> cases = {
        {"plain value", ovWithValue(record, "email_addrs", OvValue(L"a@x.org"))},
        {"entry not a record", entryAsValue},
    };
    for (const Case& c : cases) {
        OvUser target;
        EXPECT_EQ(L"exchange of email_addrs failed with status 1",
                  ovTestMessageOf<OvRecordException>([&] { target.load(c.record); }))
            << c.what;
        // A load that throws must not leave addresses behind in the target.
        EXPECT_TRUE(target.getEmailAddrs().empty()) << c.what;
    }
}

TEST(OvUserTest, NewUserWritesTheUnsignedFormOfNoId)
{
    OvUser user;
    uint32_t id = 0;
    // The id field is read as unsigned, so a user without an id appears as 0xFFFFFFFF. Loading has
    // to turn this back into kNoUserId and not into a large real id.
    ASSERT_EQ(OvRecord::kFieldRead, user.getRecord().getUIntField("userid", id));
    EXPECT_EQ(0xFFFFFFFFu, id);
    OvUser loaded;
    loaded.load(user.getRecord());
    EXPECT_EQ(OvUser::kNoUserId, loaded.getUserId());
}

TEST(OvUserTest, TextFormShowsTheAccountButNeverTheSaltOrHash)
{
    OvUser user;
    user.setUserId(5);
    user.setPasswordSalt(bytes("SALTSECRET"));
    user.setPasswordHash(bytes("HASHSECRET"));
    user.setDisplayName(L"Ann");
    user.setFirstName(L"A");
    user.setLastName(L"S");
    user.setCreationDate(10);
    user.setRoles(2);
    user.setVolumeId(3);
    user.setFileServerPath(OvPath(L"/fs/5"));
    user.setGeneration(1);
    user.addEmailAddr(L"a@x.org", true);

    std::wostringstream os;
    os << &user;
    const OvString text = os.str();
    EXPECT_EQ(L"username=a@x.org passwordSalt=<hidden> passwordHash=<hidden> displayname=Ann firstname=A "
              L"lastname=S creationdate=10 userId=5 roles=2 volumeId=3 fileServerPath=/fs/5 generation=1",
              text);
    // The values are also printed in their own stream form, because the secret could slip into the
    // text in that form while the plain letters are absent.
    std::wostringstream salt, hash;
    salt << user.getPasswordSalt();
    hash << user.getPasswordHash();
    EXPECT_EQ(OvString::npos, text.find(L"SALTSECRET"));
    EXPECT_EQ(OvString::npos, text.find(L"HASHSECRET"));
    EXPECT_EQ(OvString::npos, text.find(salt.str()));
    EXPECT_EQ(OvString::npos, text.find(hash.str()));

    std::wostringstream none;
    // The cast selects the overload for user pointers; a bare nullptr has no type that would pick
    // it.
    none << static_cast<const OvUser*>(nullptr);
    EXPECT_EQ(L"null", none.str());
}

TEST(OvUserTest, EmailAddrOpFindsTheUserInAnyLetterCase)
{
    OvUser user;
    user.addEmailAddr(L"a@x.org", true);
    const OvRecord record = ovThroughBytes(user.getRecord());
    struct Case {
        const wchar_t* addr;
        bool matches;
    };
    for (const Case& c : {Case{L"a@x.org", true}, Case{L"A@X.ORG", true}, Case{L"b@x.org", false}}) {
        // The operation runs on the saved record, without loading a user. It folds the given
        // address to lower case and compares map keys, so there is no operation on the entry
        // itself.
        std::unique_ptr<OvMapOp> op = OvUser::createEmailAddrOp(c.addr);
        EXPECT_EQ(c.matches, op->test(record)) << ovToOsString(c.addr);
        EXPECT_EQ("email_addrs", op->getMapFieldName());
        EXPECT_EQ(uint32_t(OvMapOp::MODE_KEY), op->getMode());
        EXPECT_EQ(nullptr, op->getEntryOp());
    }
}

TEST(OvUserSecretsTest, LoadAndSaveTracesHideThePasswordMaterial)
{
    OvLogger* recordLog = ovGetLogger(L"framework.record");
    OvTestLogCapture cap(recordLog, 9);
    OvRecord stored;
    {
        OvUser user;
        OvRecord seed;
        // Saving a new user first yields a complete record, in which salt and hash are then
        // replaced by readable text. A trace that printed either would contain SECRET.
        user.save(seed);
        seed.setStringField("password_salt", L"SALT-SECRET");
        seed.setStringField("password_hash", L"HASH-SECRET");
        user.load(seed);
        user.save(stored);
        std::wostringstream text;
        // The cast to the base class picks the general stream form of objects, which has to hide
        // the secrets as well.
        text << static_cast<const OvObject&>(user);
        EXPECT_EQ(text.str().find(L"SECRET"), OvString::npos) << text.str();
    }
    // Without this the loop below would pass on an empty capture and prove nothing.
    ASSERT_FALSE(cap.lines().empty());
    for (const OvString& line : cap.lines())
        EXPECT_EQ(line.find(L"SECRET"), OvString::npos) << ovToOsString(line);
    // Shows that the fields were traced with a mask, not merely left out.
    EXPECT_TRUE(cap.contains(L"<hidden>"));
}
