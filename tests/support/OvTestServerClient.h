// The client end of end-to-end tests against an OvTestServer: connections
// from this test process to the server over plain TCP or SSL, each with the
// core's protocol channel logging in with credentials of the test's choosing.
// The connection manager is not involved, so a test of a server role needs
// nothing but the protocol layer on this side.
//
//     OvTestServer server;
//     ASSERT_TRUE(server.start());
//     OvTestServerClient client;
//     OvTestServerClient::Login& login = client.makeLogin(server.login());
//     OvConnectionRef connection = client.connect(server, login);
//     ASSERT_EQ(0, login.waitForResult());      // 0: logged in
//
// While it exists the client runs the event loop (two reactor threads) and
// the shared thread task manager of this process, and stands in for the
// connection manager (it counts the teardowns); its destructor closes every
// connection it made and waits until they are torn down. One per test.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "OvConnection.h"
#include "OvConnectionRef.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"

class OvConnectionManager;
class OvMessageChannel;
class OvTestServer;
class OvTestSupervisor;

class OvTestServerClient {
public:
    // Hands out the credentials once: a refused login is not tried again
    // (the connection then closes). Records every result.
    class Login : public OvLoginHandler {
    public:
        explicit Login(const OvLoginInfo& credentials);
        bool getLogin(OvLoginInfo& login, int32_t reserved, const OvString& defaultDomain) override;
        void loginResult(const OvLoginInfo& login, int32_t code) override;
        void versionIncompatible(const OvCapability&) override {}
        // The first result (a login result code), waiting for it; -1 when
        // none came within the patience.
        int32_t waitForResult();
        std::vector<int32_t> results();

    private:
        std::mutex m_lock;
        std::condition_variable m_changed;
        OvLoginInfo m_credentials;
        bool m_handedOut = false;
        std::vector<int32_t> m_results;
    };

    // An HTTP proxy the connection goes through (CONNECT to the server).
    struct Proxy {
        uint16_t port = 0; // on 127.0.0.1
        OvString userName;
        OvString password;
    };

    OvTestServerClient();
    ~OvTestServerClient();
    OvTestServerClient(const OvTestServerClient&) = delete;
    OvTestServerClient& operator=(const OvTestServerClient&) = delete;

    // A login handler with the credentials, kept by the client until it
    // goes away: a connection's protocol channel may ask its handler again
    // (after a refusal) until the connection is torn down.
    Login& makeLogin(const OvLoginInfo& credentials);

    // A connection to the server's plain (or SSL) port whose protocol
    // channel logs in through login (one of makeLogin's), directly or
    // through an HTTP proxy. SSL verifies the server's test certificate and
    // address. Empty when the connection could not be made.
    // localHost: the loopback address the connection comes from (plain and
    // direct only), so that a test can be two peers; null: any.
    OvConnectionRef connect(const OvTestServer& server, Login& login, bool ssl = false,
                            const Proxy* proxy = nullptr, const char* localHost = nullptr);

    // A plain connection logged in through login, with the channel attached
    // as its initiator and the server asked to create the channel's peer
    // type: the channel opens once the server has. Empty when the connection
    // or the login failed.
    OvConnectionRef openChannel(const OvTestServer& server, Login& login, OvMessageChannel& channel);

private:
    // makeLogin and connect may be called from many threads at once (clients
    // of a load test each on their own connection); the destructor runs
    // after them.
    std::mutex m_listsLock;
    std::vector<std::unique_ptr<Login>> m_logins;
    std::unique_ptr<OvTestSupervisor> m_supervisor;
    std::unique_ptr<OvConnectionManager> m_sslSettings;
    OvConnection::ProtoChannelFactory m_previousFactory;
    std::vector<OvConnectionRef> m_made;
};
