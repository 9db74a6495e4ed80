// Connects channels of this test process to an OvTestServer in place of the
// connection manager: every channel that connects (or reconnects after a
// lost connection) gets a connection of its own that logs in with the given
// credentials, and is asked for at the server through that connection's
// protocol channel. Installed as the process's channel connector while it
// exists; it runs the client side's event loop (through OvTestServerClient).
//
//     OvTestServer server;  ASSERT_TRUE(server.start());
//     OvTestRelayConnector connector(server, server.login());
//     OvRemoteVolume volume(1);
//     volume.connect(true, true, 0);
//     ASSERT_TRUE(connector.waitForConnections(1));
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OvChannelConnector.h"
#include "OvConnectionRef.h"
#include "OvLoginInfo.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"

class OvAuthToken;

class OvTestRelayConnector : public OvChannelConnector {
public:
    // The superuser account of relayServer().
    static constexpr uint32_t kServiceUserId = 2;

    // An ovserver that serves the volume relay (and the channel types
    // given) over a server volume on SQLite at "/", with one account: the
    // service's superuser (its credentials are the server's login() unless
    // an account is put before it).
    static OvTestServer::Options relayServer(const std::vector<std::string>& moreChannelTypes = {});
    // What requests act as when they act as that service.
    static OvAuthToken serviceToken(int32_t sessionNumber = 1);

    OvTestRelayConnector(const OvTestServer& server, const OvLoginInfo& credentials);
    ~OvTestRelayConnector() override;

    void connectChannel(const OvServerAddr& address, OvMessageChannel& channel, bool shared, int delaySeconds,
                        OvLoginHandler* loginOverride) override;

    // While held, connects wait (on the connecting thread) until released.
    void hold();
    void release();
    // Waits until a connect is waiting in a hold; false on time-out.
    bool waitForHeldConnect();

    // Waits until n connections have been made in all; false on time-out.
    bool waitForConnections(size_t n);
    // The connection made for the n-th connect (0 first).
    OvConnectionRef connection(size_t n);
    size_t connectionCount();

private:
    const OvTestServer& m_server;
    OvLoginInfo m_credentials;
    OvChannelConnector* m_previous;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    size_t m_waitingInHold = 0;
    std::deque<std::unique_ptr<OvTestServerClient::Login>> m_logins;
    std::vector<OvConnectionRef> m_connections;
    // Last: its destructor closes the connections while the rest still is.
    std::unique_ptr<OvTestServerClient> m_client;
};
