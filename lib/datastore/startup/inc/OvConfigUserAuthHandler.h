// The interim user directory of a server process: the accounts listed in the
// configuration's "user_database" section, kept in memory and checked there,
// so that clients can log in before the datastore keeps users of its own.
// The datastore's authentication handler and the configuration user loader
// replace it; it reads the same section so that a configuration written for
// it stays valid for them.
//
// Clear passwords are hashed as they are read, with a fresh random salt per
// account, exactly as the stored user records hash them: MD5(salt + password
// in the ANSI code page). Neither password, salt nor hash ever reaches a log.
//
// Started by the lifecycle manager (it registers itself with the
// authentication manager for its domain); authenticate and the lookups run on
// task threads under its own lock, a leaf.
#pragma once

#include <cstdint>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvAuthHandler.h"
#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvString.h"

class OvLogger;
class OvUser;

class OvConfigUserAuthHandler : public OvAuthHandler, public OvConfigListener, public OvLifecycleListener {
public:
    // The domain the accounts are served in when the section names none.
    static const wchar_t* const kDefaultDomain;
    // Roles of an account that does not give any: a registered user.
    static constexpr uint32_t kDefaultRoles = 1;
    static constexpr size_t kSaltLength = 4;

    static OvConfigUserAuthHandler& instance();
    // registerListener: false keeps a test's own handler away from the
    // configuration manager.
    explicit OvConfigUserAuthHandler(bool registerListener = true);
    ~OvConfigUserAuthHandler() override;

    // "user_database": "domain", and per "user" "username", "password",
    // "displayname" and "fileQuota" (required), "roles" (1), "id" (-1: the
    // next free id), "firstname", "lastname". Replaces every account; a
    // missing or malformed attribute throws and keeps the previous accounts.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override { configure(root); }

    void initialize() override {}
    // Registers with the authentication manager for the domain when the
    // configuration listed a user database.
    void start() override;
    void stop() override {}
    void cleanup() override {}

    // 0 success, 1 unknown user, 2 wrong hash, 3 disabled, 4 error, 7 not a
    // registered user (the login result codes).
    int32_t authenticate(const OvAuthCredentials& credentials, OvAuthToken& token) override;
    // User names are compared without regard to letter case.
    bool getUser(const OvString& userName, OvObject*& user) override;
    bool getUserById(uint32_t userId, OvObject*& user) override;
    bool getUserByDisplayName(const OvString& displayName, OvObject*& user) override;
    // The configuration is the only source of accounts: nothing is created,
    // changed or removed.
    bool createUser(OvObject& user) override;
    void updateUser(OvObject& user) override;
    void deleteUser(OvObject& user, bool deleteObjects) override;

    OvString getDomain();
    size_t getUserCount();

    static OvLogger* s_plog;

private:
    struct Account {
        OvString userName; // lower-cased
        OvString displayName;
        OvString firstName;
        OvString lastName;
        uint32_t userId = 0;
        uint32_t roles = kDefaultRoles;
        std::vector<uint8_t> salt;
        std::vector<uint8_t> passwordHash;
    };

    template <class Match>
    bool findUser(Match match, OvObject*& user);
    static OvUser* makeUser(const Account& account);

    ACE_Thread_Mutex m_lock;
    OvString m_domain;
    bool m_configured = false;
    std::vector<Account> m_accounts;
};
