/*
 * Builds configuration trees in memory, feeds them to an OvConfigUserAuthHandler and checks the
 * accounts that come out. The helpers turn attribute lists into a user_database section. A test
 * configures the handler first, then fetches a user to learn its salt, computes a client's answer
 * from that salt and hands it to authenticate.
 */
#include "OvConfigUserAuthHandler.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthCredentials.h"
#include "OvAuthToken.h"
#include "OvBinary.h"
#include "OvConfigElement.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvLoginResult.h"
#include "OvTestLogCapture.h"
#include "OvUser.h"

namespace {

using Attributes = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

// The section is wrapped in a root element because configure is given the root, not the section
// itself. A null domain leaves the attribute out, which is how the first test gets kDefaultDomain.
std::unique_ptr<OvConfigElement> userDatabase(const std::vector<Attributes>& users, const wchar_t* domain = nullptr)
{
    auto section = std::make_unique<OvConfigElement>();
    section->setName(L"user_database");
    if (domain)
        section->addAttribute(L"domain", domain);
    for (const Attributes& attributes : users) {
        auto user = std::make_unique<OvConfigElement>();
        user->setName(L"user");
        for (const auto& attribute : attributes)
            user->addAttribute(attribute.first, attribute.second);
        section->addChild(std::move(user));
    }
    auto root = std::make_unique<OvConfigElement>();
    root->addChild(std::move(section));
    return root;
}

Attributes account(const wchar_t* name, const wchar_t* password)
{
    return {{L"username", name}, {L"password", password}, {L"displayname", L"Someone"}, {L"fileQuota", L"1000"}};
}

// Works on a copy, so the caller's list stays as it was. The pair is appended and replaces
// nothing: to change a value already there, remove it first, as the 12MB quota case does.
Attributes with(Attributes attributes, const wchar_t* name, const wchar_t* value)
{
    attributes.emplace_back(name, value);
    return attributes;
}

Attributes without(const Attributes& attributes, const wchar_t* name)
{
    Attributes out;
    // Wrapping the name in OvString compares the text; two bare wchar_t pointers would be compared
    // by address.
    for (const auto& attribute : attributes)
        if (OvString(attribute.first) != name)
            out.push_back(attribute);
    return out;
}

// The caller owns the returned user. An unknown name gives null, and so does an object that is not
// an OvUser, so test the result before using it.
std::unique_ptr<OvUser> userNamed(OvConfigUserAuthHandler& handler, const OvString& name)
{
    OvObject* found = nullptr;
    if (!handler.getUser(name, found))
        return nullptr;
    return std::unique_ptr<OvUser>(dynamic_cast<OvUser*>(found));
}

std::vector<uint8_t> bytesOf(const OvValue& value)
{
    OvBinary binary;
    value.getBinary(binary);
    return std::vector<uint8_t>(binary.pb, binary.pb + binary.cb);
}

// The client's answer to the challenge: MD5(nonce + MD5(salt + password)).
OvAuthCredentials answer(const OvUser& user, const OvString& name, const OvString& password)
{
    // The salt comes from the account and the password from the caller, so a wrong password still
    // yields a well-formed answer, only with another hash.
    const std::vector<uint8_t> salt = bytesOf(user.getPasswordSalt());
    std::vector<uint8_t> stored(16);
    OvHash::instance().hashString(password, OvBinary(salt.data(), static_cast<uint32_t>(salt.size())),
                                  OvHash::HASH_MD5, stored.data());
    auto nonce = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4});
    auto hash = std::make_shared<std::vector<uint8_t>>(16);
    OvHash::instance().computeHash(OvHash::HASH_MD5, nonce->data(), 4, stored.data(), 16, hash->data());
    OvAuthCredentials credentials;
    credentials.userName = name;
    credentials.nonce = nonce;
    credentials.hash = hash;
    credentials.hashAlgorithm = OvHash::HASH_MD5;
    return credentials;
}

} // namespace

// Accounts are read with their passwords hashed under a salt of their own,
// the first entry of a name wins, and users without an id get ids above
// every id given. Nothing of the password reaches the log.
TEST(OvConfigUserAuthHandlerTest, ReadsAccountsWithSaltedHashesAndIds)
{
    OvConfigUserAuthHandler handler(false);
    // Capturing starts before configure, so that messages logged while the passwords are read are
    // searched at the end too.
    OvTestLogCapture capture(nullptr, 11);
    handler.configure(*userDatabase({
        account(L"Ann@Example.org", L"ann-secret"),
        with(account(L"ben@example.org", L"ben-secret"), L"id", L"40"),
        account(L"ann@example.org", L"second-entry"),
        with(account(L"cy@example.org", L"cy-secret"), L"roles", L"5"),
    }));
    EXPECT_EQ(OvString(OvConfigUserAuthHandler::kDefaultDomain), handler.getDomain());
    EXPECT_EQ(3u, handler.getUserCount());

    std::unique_ptr<OvUser> ann = userNamed(handler, L"ANN@example.org");
    std::unique_ptr<OvUser> ben = userNamed(handler, L"ben@example.org");
    std::unique_ptr<OvUser> cy = userNamed(handler, L"cy@example.org");
    ASSERT_TRUE(ann && ben && cy);
    EXPECT_EQ(40, ben->getUserId());
    // Ann stands before ben yet gets 41, so ids are handed out only after every given id is known:
    // the highest is 40, then ann takes 41 and cy 42. The dropped duplicate uses up no id.
    EXPECT_EQ(41, ann->getUserId());
    EXPECT_EQ(42, cy->getUserId());
    EXPECT_EQ(5u, cy->getRoles());
    EXPECT_EQ(OvConfigUserAuthHandler::kSaltLength, bytesOf(ann->getPasswordSalt()).size());
    EXPECT_NE(bytesOf(ann->getPasswordSalt()), bytesOf(ben->getPasswordSalt()));

    // The first entry's password is the one that counts.
    OvAuthToken token;
    EXPECT_EQ(LOGIN_SUCCESS, handler.authenticate(answer(*ann, L"ann@example.org", L"ann-secret"), token));
    EXPECT_EQ(41u, token.getUserId());
    EXPECT_EQ(LOGIN_WRONG_HASH, handler.authenticate(answer(*ann, L"ann@example.org", L"second-entry"), token));

    OvObject* none = nullptr;
    EXPECT_FALSE(handler.getUser(L"nobody@example.org", none));
    for (const wchar_t* secret : {L"ann-secret", L"ben-secret", L"cy-secret", L"second-entry"})
        EXPECT_FALSE(capture.contains(secret));
}

// A user entry without a required attribute, with a malformed number or a
// taken id fails the whole section and keeps the accounts read before.
TEST(OvConfigUserAuthHandlerTest, MalformedEntriesFailTheConfiguration)
{
    const Attributes good = account(L"ann@example.org", L"ann-secret");
    const std::vector<std::pair<const char*, std::vector<Attributes>>> cases = {
        {"no password", {without(good, L"password")}},
        {"no user name", {without(good, L"username")}},
        {"no display name", {without(good, L"displayname")}},
        {"no file quota", {without(good, L"fileQuota")}},
        {"file quota not a number", {with(without(good, L"fileQuota"), L"fileQuota", L"12MB")}},
        {"id zero", {with(good, L"id", L"0")}},
        {"an id given twice",
         {with(good, L"id", L"20"), with(account(L"ben@example.org", L"b"), L"id", L"20")}},
        {"roles not a number", {with(good, L"roles", L"admin")}},
    };
    OvConfigUserAuthHandler handler(false);
    // This accepted configuration is the state that each refused one below must leave in place.
    handler.configure(*userDatabase({account(L"kept@example.org", L"kept")}, L"example.org"));
    for (const auto& c : cases) {
        EXPECT_THROW(handler.configure(*userDatabase(c.second)), OvConfigException) << c.first;
        // The count alone could not tell the kept account from a single new one, so the domain,
        // which the refused configurations leave out, is checked as well.
        EXPECT_EQ(1u, handler.getUserCount()) << c.first;
        EXPECT_EQ(L"example.org", handler.getDomain()) << c.first;
    }
}
