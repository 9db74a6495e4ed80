/*
 * Gives the test process the client end of a connection. The constructor starts the event loop and
 * task threads, connect makes a plain or SSL connection, directly or through a proxy, and its
 * protocol channel logs in through a Login. connect does not wait for the login: the result
 * reaches loginResult, which wakes waitForResult, and openChannel combines both before it attaches
 * a channel. Established connections stay in m_made for the destructor to close and wait for.
 */
#include "OvTestPatience.h"
#include "OvTestServerClient.h"

#include <chrono>

#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SSL/SSL_SOCK_Connector.h>

#include "OvConnectionManager.h"
#include "OvConnectionT.h"
#include "OvEventLoop.h"
#include "OvHTTPProxyConnector.h"
#include "OvLoginResult.h"
#include "OvMessageChannel.h"
#include "OvSSLConnector.h"
#include "OvStringInetAddr.h"
#include "OvProtoChannel.h"
#include "OvTestCertificate.h"
#include "OvTestServer.h"
#include "OvTestSupervisor.h"
#include "OvThreadTaskManager.h"

namespace {

std::unique_ptr<OvHTTPProxyConnector> proxyConnector(const OvTestServerClient::Proxy& proxy,
                                                     OvConnectionManager* settings)
{
    auto connector = std::make_unique<OvHTTPProxyConnector>(settings);
    connector->setProxy(L"127.0.0.1", proxy.port);
    connector->setCredentials(OvProxyCredentials(proxy.userName, proxy.password, L""));
    return connector;
}

} // namespace

// --- login ----------------------------------------------------------------------

OvTestServerClient::Login::Login(const OvLoginInfo& credentials) : m_credentials(credentials) {}

bool OvTestServerClient::Login::getLogin(OvLoginInfo& login, int32_t, const OvString&)
{
    // The flag is tested and set under one lock, so just one call gets the credentials; a later
    // one returns false and leaves login untouched.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_handedOut)
        return false;
    m_handedOut = true;
    login = m_credentials;
    return true;
}

void OvTestServerClient::Login::loginResult(const OvLoginInfo&, int32_t code)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_results.push_back(code);
    m_changed.notify_all();
}

// Returns the oldest code without removing it: after results 5 and then 0, each call gives 5. A
// result recorded before the call is found at once, since the predicate is tested before sleeping.
int32_t OvTestServerClient::Login::waitForResult()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_changed.wait_for(guard, kTestPatience, [&] { return !m_results.empty(); }))
        return -1;
    return m_results.front();
}

std::vector<int32_t> OvTestServerClient::Login::results()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_results;
}

// --- client -----------------------------------------------------------------------

OvTestServerClient::OvTestServerClient()
    : m_supervisor(std::make_unique<OvTestSupervisor>()),
      m_sslSettings(std::make_unique<OvConnectionManager>(false))
{
    // The supervisor was installed by the member initializer, so it is in place before any thread
    // starts below. The old factory is kept for the destructor to restore.
    m_previousFactory = OvProtoChannel::install();
    OvThreadTaskManager::instance()->start();
    OvEventLoop::instance()->setNumThreads(2);
    OvEventLoop::instance()->start();
    m_sslSettings->loadTrustedCAs(ovFromOsString(OvTestCertificate::instance().certificateFile()));
}

OvTestServerClient::~OvTestServerClient()
{
    for (OvConnectionRef& ref : m_made)
        ref->close(0);
    // Counted before the clear, which would leave 0 to wait for. The loop, the task threads and
    // the supervisor must outlast this wait, because the teardowns may still need them.
    const size_t made = m_made.size();
    m_made.clear();
    m_supervisor->waitForTeardownsDone(made);
    OvEventLoop::instance()->close();
    // The channels the teardowns closed end on the shared task threads.
    OvMessageChannel::awaitAllTeardowns();
    OvThreadTaskManager::instance()->stop();
    m_supervisor.reset();
    OvConnection::setProtoChannelFactory(m_previousFactory);
}

OvTestServerClient::Login& OvTestServerClient::makeLogin(const OvLoginInfo& credentials)
{
    std::lock_guard<std::mutex> guard(m_listsLock);
    // Held by pointer, so the returned reference stays valid when the vector grows.
    m_logins.push_back(std::make_unique<Login>(credentials));
    return *m_logins.back();
}

OvConnectionRef OvTestServerClient::connect(const OvTestServer& server, Login& login, bool ssl, const Proxy* proxy,
                                            const char* localHost)
{
    auto proto = std::make_unique<OvProtoChannel>();
    OvProtoChannel* channel = proto.get();
    channel->setLoginHandler(&login);
    const uint16_t port = ssl ? server.sslPort() : server.port();
    const ACE_INET_Addr address(port, server.host());
    const OvString host = ovFromOsString(server.host());
    OvConnectionRef hold;
    int connected = -1;
    if (ssl) {
        using Connection = OvConnectionT<ACE_SSL_SOCK_Stream>;
        auto* connection = new Connection(std::move(proto));
        // This reference keeps the connection alive through the connect attempt, whatever the
        // connector does with it on failure.
        hold = OvConnectionRef(connection);
        channel->setConnection(connection);
        connection->setPeer(host, port);
        if (proxy) {
            // The proxy connector checks the certificate itself, after the tunnel.
            ACE_Connector<Connection, OvSSLConnector<OvHTTPProxyConnector>> connector;
            connector.connector().setInner(proxyConnector(*proxy, m_sslSettings.get()));
            connected = connector.connect(connection, OvStringInetAddr(host, port));
        } else {
            // The SSL handshake happens inside the connector's connect call, so the SSL object
            // must be prepared before it.
            if (!m_sslSettings->prepareOutgoingSsl(connection->peer().ssl(), host))
                return OvConnectionRef();
            ACE_Connector<Connection, ACE_SSL_SOCK_Connector> connector;
            connected = connector.connect(connection, address);
        }
    } else {
        using Connection = OvConnectionT<ACE_SOCK_Stream>;
        auto* connection = new Connection(std::move(proto));
        hold = OvConnectionRef(connection);
        channel->setConnection(connection);
        connection->setPeer(host, port);
        if (proxy) {
            ACE_Connector<Connection, OvHTTPProxyConnector> connector;
            connector.connector() = std::move(*proxyConnector(*proxy, m_sslSettings.get()));
            connected = connector.connect(connection, OvStringInetAddr(host, port));
        } else {
            ACE_Connector<Connection, ACE_SOCK_Connector> connector;
            if (localHost)
                connected = connector.connect(connection, address, ACE_Synch_Options::defaults,
                                              ACE_INET_Addr(static_cast<u_short>(0), localHost));
            else
                connected = connector.connect(connection, address);
        }
    }
    // A failed attempt does not enter m_made, so the destructor does not count on its teardown.
    // The lock below covers the list alone, which lets several threads connect at once.
    if (connected == -1)
        return OvConnectionRef();
    std::lock_guard<std::mutex> guard(m_listsLock);
    m_made.push_back(hold);
    return hold;
}

OvConnectionRef OvTestServerClient::openChannel(const OvTestServer& server, Login& login, OvMessageChannel& channel)
{
    OvConnectionRef connection = connect(server, login);
    // A timeout gives -1, which also differs from LOGIN_SUCCESS. The connection stays in m_made
    // after a refusal, and the destructor closes it.
    if (!connection || login.waitForResult() != LOGIN_SUCCESS)
        return OvConnectionRef();
    channel.setInitiator(true);
    connection->addChannel(&channel);
    channel.setConnection(connection.get());
    // The cast holds because connect builds each connection with an OvProtoChannel. The request
    // comes last, when the channel is already attached and ready for the server's answer.
    static_cast<OvProtoChannel*>(connection->getProtoChannel())->connectChannel(channel);
    return connection;
}
