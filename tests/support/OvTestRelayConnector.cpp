/*
 * Turns each connect request into a login made by one OvTestServerClient on the calling thread,
 * then binds the channel to the resulting connection. One mutex guards the hold flag, the waiting
 * count and the connection list, and one condition variable wakes both held connects and waiting
 * tests. The constructor swaps itself in as connector and the destructor puts the earlier one
 * back, so nested connectors must end in reverse order of creation.
 */
#include "OvTestRelayConnector.h"

#include <chrono>

#include "OvAuthToken.h"
#include "OvConnection.h"
#include "OvMessageChannel.h"

OvTestServer::Options OvTestRelayConnector::relayServer(const std::vector<std::string>& moreChannelTypes)
{
    OvTestServer::Options options;
    options.ssl = false;
    OvTestServer::Account service;
    service.userName = "service@orvantide.com";
    service.password = "service-password";
    service.displayName = "Service";
    service.userId = kServiceUserId;
    service.roles = OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER;
    // With an account in the list, OvTestServer does not add its default one.
    options.accounts.push_back(service);
    // The volume_manager element here also makes OvTestServer leave out the volume it would
    // otherwise configure itself.
    options.extraConfig = "  <volume_manager>\n"
                          "    <local_volume mount_point=\"/\" id=\"1\" server=\"true\">\n"
                          "      <database type=\"Sqlite\" path=\"@DATA_DIR@\" name=\"server.sqlite\"/>\n"
                          "    </local_volume>\n"
                          "  </volume_manager>\n"
                          "  <served_channels>\n"
                          "    <channel type=\"OvVolumeRelayServer\" role=\"server\"/>\n";
    // The names go into the XML unescaped, so they must hold no markup characters.
    for (const std::string& type : moreChannelTypes)
        options.extraConfig += "    <channel type=\"" + type + "\" role=\"server\"/>\n";
    options.extraConfig += "  </served_channels>\n";
    return options;
}

OvAuthToken OvTestRelayConnector::serviceToken(int32_t sessionNumber)
{
    OvAuthToken token;
    token.setUserId(kServiceUserId);
    token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
    token.setSessionNumber(sessionNumber);
    return token;
}

OvTestRelayConnector::OvTestRelayConnector(const OvTestServer& server, const OvLoginInfo& credentials)
    : m_server(server), m_credentials(credentials), m_client(std::make_unique<OvTestServerClient>())
{
    m_previous = install(this);
}

OvTestRelayConnector::~OvTestRelayConnector()
{
    // Restoring comes first so that new connects go elsewhere before the held ones are let go.
    install(m_previous);
    release();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_connections.clear();
    }
    m_client.reset();
}

void OvTestRelayConnector::connectChannel(const OvServerAddr&, OvMessageChannel& channel, bool, int,
                                          OvLoginHandler*)
{
    // Serialised: the client keeps its connections in a plain vector.
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_held) {
        ++m_waitingInHold;
        m_changed.notify_all();
        // The wait gives up m_lock, so release() and other callers can get in meanwhile.
        m_changed.wait(guard, [&] { return !m_held; });
        --m_waitingInHold;
    }
    // The login is passed by reference and kept behind a pointer, so its address stays the same as
    // more are added.
    m_logins.push_back(std::make_unique<OvTestServerClient::Login>(m_credentials));
    OvConnectionRef connection = m_client->connect(m_server, *m_logins.back());
    if (!connection) {
        // A failed connect adds nothing to m_connections, so waitForConnections() and the index of
        // connection() count successes only.
        channel.markFailed();
        return;
    }
    // The channel then asks the connection's protocol channel for itself.
    channel.setConnection(connection.get());
    connection->addChannel(&channel);
    m_connections.push_back(connection);
    m_changed.notify_all();
}

void OvTestRelayConnector::hold()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_held = true;
}

void OvTestRelayConnector::release()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_held = false;
    m_changed.notify_all();
}

bool OvTestRelayConnector::waitForHeldConnect()
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_waitingInHold > 0; });
}

bool OvTestRelayConnector::waitForConnections(size_t n)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_connections.size() >= n; });
}

OvConnectionRef OvTestRelayConnector::connection(size_t n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An index past the end gives an empty reference instead of failing.
    return n < m_connections.size() ? m_connections[n] : OvConnectionRef();
}

size_t OvTestRelayConnector::connectionCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections.size();
}
