/*
 * Serves the users listed in the "user_database" configuration section from memory. configure
 * reads them into a new account list, start then offers the handler to the authentication manager
 * for their domain, and logins and lookups are answered from that list. configure must therefore
 * run before start, which otherwise returns without registering anything. The list, the domain and
 * the configured flag are shared between threads under m_lock. Accounts keep a salted hash in
 * place of the password, and requests to change users are refused.
 */
#include "OvConfigUserAuthHandler.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <set>

#include <ace/Guard_T.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "OvAuthCredentials.h"
#include "OvAuthManager.h"
#include "OvAuthToken.h"
#include "OvBinary.h"
#include "OvConfigElement.h"
#include "OvException.h"
#include "OvHash.h"
#include "OvLog.h"
#include "OvLoginResult.h"
#include "OvTextUtil.h"
#include "OvUser.h"
#include "OvValue.h"

OvLogger* OvConfigUserAuthHandler::s_plog = ovGetLogger(L"datastore.config_user_auth_handler");

const wchar_t* const OvConfigUserAuthHandler::kDefaultDomain = L"orvantide.com";

namespace {

using Guard = ACE_Guard<ACE_Thread_Mutex>;

// Guards the creation of the single instance. It is a static object itself, so instance() must not
// be called from another file's static initialisers, which may run before it is constructed.
ACE_Thread_Mutex s_creationLock;

// Ids below this stay free for the service's own placeholder accounts.
constexpr uint32_t kFirstAssignedId = 16;

// Applied to user names both when they are stored and when they are looked up, so a configured
// "Anna" also matches a login as "ANNA".
OvString lowerCase(OvString text)
{
    toLowerInPlace(text);
    return text;
}

// A decimal 64-bit number filling the whole value.
void requireInt64(const OvConfigElement& element, const wchar_t* name)
{
    const OvString text = element.getAttribute(name, true);
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure. Refused are "" (nothing read), "12x" (stops at the x) and
    // 9223372036854775808 (one above the largest value).
    errno = 0;
    std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != L'\0')
        element.throwInvalidValue(name, text);
}

} // namespace

OvConfigUserAuthHandler& OvConfigUserAuthHandler::instance()
{
    static OvConfigUserAuthHandler* s_instance = nullptr;
    Guard guard(s_creationLock);
    if (!s_instance)
        s_instance = new OvConfigUserAuthHandler(); // kept: the authentication manager cannot drop it
    return *s_instance;
}

OvConfigUserAuthHandler::OvConfigUserAuthHandler(bool registerListener)
    : OvConfigListener(L"OvConfigUserAuthHandler", registerListener),
      OvLifecycleListener(L"OvConfigUserAuthHandler"), m_domain(kDefaultDomain)
{
}

OvConfigUserAuthHandler::~OvConfigUserAuthHandler() = default;

// Everything is built in local lists and swapped in at the end, so an entry that throws leaves the
// previous accounts and domain in force.
void OvConfigUserAuthHandler::configure(const OvConfigElement& root)
{
    const OvConfigElement* section = root.getChild(L"user_database");
    if (!section) {
        Guard guard(m_lock);
        m_accounts.clear();
        m_configured = false;
        return;
    }
    const OvString domain = section->getAttribute(L"domain", false, kDefaultDomain);
    OV_LOG(s_plog, 6, L"Configuring users for domain " << domain);

    std::vector<const OvConfigElement*> users;
    section->getChildren(L"user", users, false);
    std::vector<Account> accounts;
    std::set<OvString> names;
    std::set<uint32_t> ids;
    std::vector<size_t> unassigned;
    for (const OvConfigElement* element : users) {
        Account account;
        account.userName = lowerCase(element->getAttribute(L"username", true));
        const OvString password = element->getAttribute(L"password", true);
        account.displayName = element->getAttribute(L"displayname", true);
        requireInt64(*element, L"fileQuota");
        account.firstName = element->getAttribute(L"firstname", false);
        account.lastName = element->getAttribute(L"lastname", false);
        account.roles = static_cast<uint32_t>(element->getIntAttribute(L"roles", false, kDefaultRoles));
        // Without the attribute the id is -1, meaning one is assigned below; writing -1 has the
        // same effect. 0 and anything under -1 are refused.
        const int32_t id = element->getIntAttribute(L"id", false, -1);
        if (id == 0 || id < -1)
            element->throwInvalidValue(L"id", std::to_wstring(id));
        // Checked before the id is recorded, so a dropped entry does not reserve its id: a second
        // "bob" with id 40 leaves 40 free for another user.
        if (!names.insert(account.userName).second) {
            OV_LOG(s_plog, 5, L"user " << account.userName << L" is listed twice; the first entry stays");
            continue;
        }
        // Unlike a repeated name, an id shared by two different users stops the configuration,
        // since getUserById relies on ids being unique.
        if (id > 0 && !ids.insert(static_cast<uint32_t>(id)).second)
            element->throwInvalidValue(L"id", std::to_wstring(id));

        // The salt is drawn anew each time the configuration is read, so the same password gives a
        // different stored hash after a reload.
        account.salt.resize(kSaltLength);
        if (RAND_bytes(account.salt.data(), static_cast<int>(account.salt.size())) != 1)
            OV_THROW(OvInvalidConfigException(L"no random bytes for a password salt"));
        account.passwordHash.resize(OvHash::getHashLength(OvHash::HASH_MD5));
        if (!OvHash::instance().hashString(password, OvBinary(account.salt.data(), kSaltLength), OvHash::HASH_MD5,
                                           account.passwordHash.data()))
            OV_THROW(OvInvalidConfigException(L"cannot hash the password of " + account.userName));
        // The current size is the index this account gets from the push_back below. An index stays
        // valid when the vector grows; a pointer would not.
        if (id > 0)
            account.userId = static_cast<uint32_t>(id);
        else
            unassigned.push_back(accounts.size());
        OV_LOG(s_plog, 8, L"Read user " << account.userName << L" from config");
        accounts.push_back(std::move(account));
    }
    // Users without an id take the next ids above every id given.
    uint32_t next = kFirstAssignedId;
    // With ids 5 and 40 given, next ends at 41 and two users without an id get 41 and 42 in list
    // order. With only 5 given it stays at 16. Assigned ids can thus shift when the list changes.
    for (uint32_t id : ids)
        next = std::max(next, id + 1);
    for (size_t index : unassigned)
        accounts[index].userId = next++;

    // Taken only now, so logins do not wait for the hashing. The guard is destroyed before the
    // local list, which frees the old accounts after the lock is released.
    Guard guard(m_lock);
    m_domain = domain;
    m_accounts.swap(accounts);
    m_configured = true;
}

void OvConfigUserAuthHandler::start()
{
    OvString domain;
    {
        // The domain is copied out so that addHandler runs without m_lock held, leaving the
        // handler's own locking methods free to be called from there.
        Guard guard(m_lock);
        if (!m_configured)
            return;
        domain = m_domain;
        OV_LOG(s_plog, 6, L"Serving " << m_accounts.size() << L" configured users in domain " << domain);
    }
    OvAuthManager::instance().addHandler(domain, this);
}

// The token is written only on success. A superuser passes both role checks, but still needs the
// right hash.
int32_t OvConfigUserAuthHandler::authenticate(const OvAuthCredentials& credentials, OvAuthToken& token)
{
    const OvString name = lowerCase(credentials.userName);
    Guard guard(m_lock);
    // configure keeps names unique, so at most one account matches. The pointer is good only while
    // the guard is held, as a reload swaps the list.
    const Account* account = nullptr;
    for (const Account& candidate : m_accounts) {
        if (candidate.userName == name)
            account = &candidate;
    }
    if (!account) {
        OV_LOG(s_plog, 6, L"Authentication failed: user " << name << L" not found");
        return LOGIN_UNKNOWN_USER;
    }
    const bool superuser = (account->roles & OvAuthToken::ROLE_SUPERUSER) != 0;
    if (!superuser && (account->roles & OvAuthToken::ROLE_REGISTERED) == 0) {
        OV_LOG(s_plog, 6, L"Rejecting authentication from unregistered user " << name);
        return LOGIN_UNVERIFIED;
    }
    const uint32_t length = OvHash::getHashLength(OvHash::HASH_MD5);
    std::vector<uint8_t> expected(length);
    // The expected value is computed from the nonce and the stored password hash, so the login
    // carries no password. A missing nonce or hash ends the condition before it is dereferenced.
    if (!credentials.nonce || !credentials.hash ||
        !OvHash::instance().computeHash(OvHash::HASH_MD5, credentials.nonce->data(),
                                        static_cast<uint32_t>(credentials.nonce->size()),
                                        account->passwordHash.data(),
                                        static_cast<uint32_t>(account->passwordHash.size()), expected.data())) {
        OV_LOG(s_plog, 5, L"Could not compute authentication hash");
        return LOGIN_ERROR;
    }
    // Must precede the comparison, which reads length bytes from both buffers.
    if (credentials.hash->size() != length) {
        OV_LOG(s_plog, 6, L"Login hash of the wrong length from user " << name);
        return LOGIN_ERROR;
    }
    // Constant time: the comparison must not tell how much of a guess was right.
    if (CRYPTO_memcmp(expected.data(), credentials.hash->data(), length) != 0) {
        OV_LOG(s_plog, 6, L"Incorrect login hash from user " << name);
        return LOGIN_WRONG_HASH;
    }
    // Tested after the hash, so only a caller who knows the password learns that the account is
    // disabled.
    if (!superuser && (account->roles & OvAuthToken::ROLE_DISABLED) != 0) {
        OV_LOG(s_plog, 6, L"Rejecting authentication from disabled user " << name);
        return LOGIN_REFUSED;
    }
    token.clear();
    token.setDomain(m_domain);
    token.setDisplayName(account->displayName);
    token.setUserId(account->userId);
    token.setRoles(account->roles);
    OV_LOG(s_plog, 6, L"authentication success: user " << name);
    return LOGIN_SUCCESS;
}

// Nothing here keeps or frees the new object; it is left to whoever receives it.
OvUser* OvConfigUserAuthHandler::makeUser(const Account& account)
{
    auto* user = new OvUser();
    user->setUserId(static_cast<int32_t>(account.userId));
    user->setUsername(account.userName);
    user->setDisplayName(account.displayName.c_str());
    user->setFirstName(account.firstName.c_str());
    user->setLastName(account.lastName.c_str());
    user->setRoles(account.roles);
    user->setPasswordSalt(OvValue(OvBinary(account.salt.data(), static_cast<uint32_t>(account.salt.size()))));
    user->setPasswordHash(
        OvValue(OvBinary(account.passwordHash.data(), static_cast<uint32_t>(account.passwordHash.size()))));
    return user;
}

// Returns the first match in list order, and leaves user untouched when there is none. The match
// runs under m_lock, so it must not call a method that takes the lock again.
template <class Match>
bool OvConfigUserAuthHandler::findUser(Match match, OvObject*& user)
{
    Guard guard(m_lock);
    for (const Account& account : m_accounts) {
        if (match(account)) {
            user = makeUser(account);
            return true;
        }
    }
    OV_LOG(s_plog, 8, L"user not found");
    return false;
}

bool OvConfigUserAuthHandler::getUser(const OvString& userName, OvObject*& user)
{
    const OvString name = lowerCase(userName);
    return findUser([&](const Account& account) { return account.userName == name; }, user);
}

bool OvConfigUserAuthHandler::getUserById(uint32_t userId, OvObject*& user)
{
    return findUser([&](const Account& account) { return account.userId == userId; }, user);
}

// Compared exactly, case included. Display names are not checked for duplicates, so the first user
// listed wins.
bool OvConfigUserAuthHandler::getUserByDisplayName(const OvString& displayName, OvObject*& user)
{
    return findUser([&](const Account& account) { return account.displayName == displayName; }, user);
}

bool OvConfigUserAuthHandler::createUser(OvObject&)
{
    OV_LOG(s_plog, 5, L"createUser: users come from the configuration only");
    return false;
}

// With no return value, the log line is the only sign of the refusal.
void OvConfigUserAuthHandler::updateUser(OvObject&)
{
    OV_LOG(s_plog, 5, L"updateUser: users come from the configuration only");
}

void OvConfigUserAuthHandler::deleteUser(OvObject&, bool)
{
    OV_LOG(s_plog, 5, L"deleteUser: users come from the configuration only");
}

OvString OvConfigUserAuthHandler::getDomain()
{
    Guard guard(m_lock);
    return m_domain;
}

// Counts accounts after repeated names were dropped; 0 when the section is absent.
size_t OvConfigUserAuthHandler::getUserCount()
{
    Guard guard(m_lock);
    return m_accounts.size();
}
