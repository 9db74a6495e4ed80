// Both ends of real connections over 127.0.0.1, each with the core's own
// protocol channel, plus the doubles the login needs around them: an
// authentication handler with a small user table that records what it was
// asked, a login handler that answers from a script of credentials and
// records every result, and a channel type a peer may ask for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "OvAuthHandler.h"
#include "OvAuthToken.h"
#include "OvConnection.h"
#include "OvConnectionRef.h"
#include "OvCountdown.h"
#include "OvLoginHandler.h"
#include "OvMessageChannel.h"
#include "OvPlatformEventListener.h"
#include "OvProtoChannel.h"
#include "OvTestSupervisor.h"

using Bytes = std::vector<uint8_t>;

// MD5 of a followed by b.
Bytes md5Of(const Bytes& a, const Bytes& b);
Bytes bytesOfHex(const char* hex);
std::string hexOf(const Bytes& bytes);

class OvProtoTestPeers {
public:
    OvProtoTestPeers(int reactorThreads = 2);
    ~OvProtoTestPeers();

    // A client end that logs in with the handler (null: the login manager).
    OvConnectionRef connect(OvLoginHandler* handler);
    // The next accepted end, opened.
    OvConnectionRef accept();
    static OvProtoChannel& proto(const OvConnectionRef& connection);
    // A heartbeat from this end, answered: everything the peer received
    // before it has been handled.
    static bool roundTrip(const OvConnectionRef& end);
    OvTestSupervisor& supervisor() { return m_supervisor; }

private:
    class Listener;
    OvTestSupervisor m_supervisor;
    OvConnection::ProtoChannelFactory m_previousFactory;
    std::unique_ptr<Listener> m_listener;
    std::vector<OvConnectionRef> m_made;
    size_t m_connects = 0;
};

// The accepting side every login test starts from: the user "alice"
// (password "secret", id 42) with the salt, the agent at version 1.5 known
// as current, and OvProtoTestChannel served to clients.
void ovProtoTestPrepareServer(const wchar_t* agent, const Bytes& salt);

class OvProtoTestAuthHandler : public OvAuthHandler {
public:
    static const wchar_t* const kDomain;

    // Registers itself for kDomain (the manager keeps no ownership; tests
    // keep one handler for the process).
    static OvProtoTestAuthHandler& instance();

    // roles: what a successful login gives the user's token.
    void addUser(const OvString& name, const Bytes& salt, const OvString& password, uint32_t userId,
                 const OvString& displayName, uint32_t roles = OvAuthToken::ROLE_REGISTERED);
    void reset();
    // The next authenticate waits until release (and counts down entered).
    void holdNextAuthentication();
    void release();
    OvCountdown& entered() { return m_entered; }

    int authenticateCalls();
    std::vector<Bytes> receivedHashes();

    int32_t authenticate(const OvAuthCredentials& credentials, OvAuthToken& token) override;
    bool getUser(const OvString& userName, OvObject*& user) override;
    bool getUserById(uint32_t, OvObject*&) override { return false; }
    bool getUserByDisplayName(const OvString&, OvObject*&) override { return false; }
    bool createUser(OvObject&) override { return false; }
    void updateUser(OvObject&) override {}
    void deleteUser(OvObject&, bool) override {}

private:
    struct User {
        Bytes salt;
        Bytes passwordHash;
        uint32_t userId;
        OvString displayName;
        uint32_t roles;
    };
    OvProtoTestAuthHandler() = default;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<OvString, User> m_users;
    std::vector<Bytes> m_hashes;
    bool m_hold = false;
    OvCountdown m_entered{1};
};

class OvProtoTestLoginHandler : public OvLoginHandler {
public:
    struct Credentials {
        OvString user;
        OvString password;
    };
    // Each getLogin takes the next credentials; the last ones repeat.
    OvProtoTestLoginHandler(std::initializer_list<Credentials> script);
    // Releases a held ask and waits until no getLogin is inside: a
    // connection's hello task may still be on its way out of one after the
    // connection's teardown has ended, and a test's handler is a local.
    ~OvProtoTestLoginHandler() override;

    // getLogin waits until release, as a person at a login dialog would;
    // being told the ask was abandoned does not end the wait.
    void hold();
    void release();

    bool getLogin(OvLoginInfo& login, int32_t reserved, const OvString& defaultDomain) override;
    void loginResult(const OvLoginInfo& login, int32_t code) override;
    void versionIncompatible(const OvCapability& capability) override;
    void loginAbandoned() override;

    // Waits until n results arrived; all results so far.
    bool waitForResults(size_t n);
    std::vector<int32_t> results();
    int getLoginCalls();
    int versionCalls();
    int abandonedCalls();
    OvLoginInfo lastLogin();
    OvCountdown& asked() { return m_asked; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Credentials> m_script;
    std::vector<int32_t> m_results;
    OvLoginInfo m_last;
    int m_getLoginCalls = 0;
    int m_versionCalls = 0;
    int m_abandonedCalls = 0;
    // getLogin calls not yet returned.
    int m_inside = 0;
    bool m_hold = false;
    OvCountdown m_asked{1};
};

// A channel type that both ends may create; counts its openings.
class OvProtoTestChannel : public OvMessageChannel {
public:
    void handleOpened(OvConnection& connection) override;
    bool waitOpened();

private:
    OvCountdown m_opened{1};
};

// The login events the accepting side publishes.
class OvProtoTestLoginEvents : public OvPlatformEventListener {
public:
    OvProtoTestLoginEvents();
    ~OvProtoTestLoginEvents() override;
    bool acceptsEvent(OvPlatformEvent* event) override;
    void handleEvent(OvPlatformEvent* event) override;
    // Waits until an event with the result arrived.
    bool waitFor(uint32_t result);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_results;
};
