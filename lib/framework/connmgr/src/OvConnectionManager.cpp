#include "OvConnectionManager.h"

// ACE's service handlers allocate themselves through their own operator new
// (a char array) and free through the matching operator delete; g++ sees
// only the array delete once both are inlined and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sstream>
#include <string>
#include <vector>

#include <ace/Acceptor.h>
#include <ace/Connector.h>
#include <ace/Guard_T.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SSL/SSL_Context.h>
#include <ace/SSL/SSL_SOCK_Acceptor.h>
#include <ace/SSL/SSL_SOCK_Connector.h>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "OvConfigElement.h"
#include "OvConnectionAcceptor.h"
#include "OvConnectionConnector.h"
#include "OvConnectionSetupState.h"
#include "OvConnectionT.h"
#include "OvConnectionThrottleConfigListener.h"
#include "OvHTTPProxyConnector.h"
#include "OvException.h"
#include "OvFatal.h"
#include "OvLog.h"
#include "OvMessageChannel.h"
#include "OvNetworkStatusFunctor.h"
#include "OvPeerLimits.h"
#include "OvPlatformMonitorAgent.h"
#include "OvPlatformNetwork.h"
#include "OvProtoChannelBase.h"
#include "OvProxyConnector.h"
#include "OvServerAddr.h"
#include "OvStringInetAddr.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvTimeUtil.h"
#include "OvUtf8.h"

OvLogger* OvConnectionManager::s_plog = ovGetLogger(L"framework.connection.manager");

namespace {

ACE_Thread_Mutex s_connectionManagerCreationLock;

std::string utf8(const OvString& text)
{
    std::string out;
    toUtf8(text, out);
    return out;
}

bool isIpAddress(const std::string& host)
{
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The OpenSSL error queue as text (emptied), for log lines.
OvString sslErrors()
{
    OvString text;
    char buffer[256];
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.empty() ? L"" : L"; ") + ovWiden(buffer);
    }
    return text;
}

OvString addressText(const ACE_INET_Addr& address)
{
    char host[INET6_ADDRSTRLEN + 1] = {};
    address.get_host_addr(host, sizeof host);
    return ovWiden(host) + L":" + std::to_wstring(address.get_port_number());
}

} // namespace

using PlainConnection = OvConnectionT<ACE_SOCK_Stream>;
using SslConnection = OvConnectionT<ACE_SSL_SOCK_Stream>;

class OvConnectionManager::Acceptors {
public:
    OvConnectionAcceptor<ACE_SOCK_Stream, ACE_SOCK_Acceptor> plain;
    OvConnectionAcceptor<ACE_SSL_SOCK_Stream, ACE_SSL_SOCK_Acceptor> ssl;
    bool plainOpen = false;
    bool sslOpen = false;
};

namespace {

// The handshake of an SSL stream whose TCP stream is already connected (a
// tunnel through the proxy); the SSL connector keeps it to itself.
class SslHandshake : public ACE_SSL_SOCK_Connector {
public:
    int run(ACE_SSL_SOCK_Stream& stream, const ACE_Time_Value* timeout) { return ssl_connect(stream, timeout); }
};

// Whether a host accepts a TCP connection: told once, then the socket closes.
class OvTestConnection : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH> {
public:
    explicit OvTestConnection(std::unique_ptr<OvNetworkStatusFunctor> functor = nullptr)
        : m_functor(std::move(functor))
    {
    }

    int open(void*) override
    {
        report(true);
        return -1; // closes the socket at once
    }

    // The connect time-out expired.
    int handle_timeout(const ACE_Time_Value&, const void*) override { return -1; }

    // Every way the handler ends comes here (failed connect, the close after
    // open, the time-out); it deletes the handler.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override
    {
        report(false);
        return ACE_Svc_Handler::handle_close(handle, mask);
    }

    void report(bool connected)
    {
        if (m_reported || !m_functor)
            return;
        m_reported = true;
        (*m_functor)(connected);
    }

private:
    std::unique_ptr<OvNetworkStatusFunctor> m_functor;
    bool m_reported = false;
};

} // namespace

class OvConnectionManager::Connectors {
public:
    OvConnectionConnector<ACE_SOCK_Stream, ACE_SOCK_Connector> plain;
    OvConnectionConnector<ACE_SSL_SOCK_Stream, ACE_SSL_SOCK_Connector> ssl;
    ACE_Connector<OvTestConnection, ACE_SOCK_Connector> test;
    std::unique_ptr<OvProxyConnector> plainProxy;
    std::unique_ptr<OvProxyConnector> sslProxy;
    bool plainOpen = false;
    bool sslOpen = false;
    bool testOpen = false;

    // Marks every connector to be opened again, on the reactor running
    // then; touches no reactor (the one they know may be gone).
    void forgetReactor() { plainOpen = sslOpen = testOpen = false; }
    // Cancels the connects still pending on the reactor the connectors were
    // opened on, which must still run. Not under the manager lock: it takes
    // the reactor's lock.
    void close()
    {
        plain.close();
        ssl.close();
        test.close();
    }
    // Waits for the openings already running on the event loop, which a
    // close does not stop and which report to the manager.
    void awaitOpenings()
    {
        plain.awaitOpenings();
        ssl.awaitOpenings();
    }
};

OvConnectionManager& OvConnectionManager::instance()
{
    static OvConnectionManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_connectionManagerCreationLock);
    if (!s_instance) {
        s_instance = new OvConnectionManager(); // kept until process exit
        // From now on new connections' throttles follow this manager.
        OvThrottleConfigSource::setProcessWide(s_instance);
    }
    return *s_instance;
}

OvConnectionManager::OvConnectionManager(bool registerListener)
    : OvConfigListener(L"OvConnectionManager", registerListener), OvLifecycleListener(L"OvConnectionManager"),
      m_acceptors(std::make_unique<Acceptors>()), m_shared(100), m_connectors(std::make_unique<Connectors>())
{
    m_shared.max_load_factor(1.0f);
    // The HTTP proxy connector of this library unless another is installed.
    m_proxyConnectorFactory = [this] { return std::make_unique<OvHTTPProxyConnector>(this); };
}

OvConnectionManager::~OvConnectionManager()
{
    stop();
    std::unique_ptr<OvTaskGroup> connects;
    {
        ACE_Guard<ACE_Thread_Mutex> teardown(m_teardownLock);
        connects = std::move(m_connectGroup);
    }
    // A connect under way ends within its time-out.
    connects.reset();
    if (m_connectTasks)
        m_connectTasks->stop();
    // Teardowns queued by the closes above finish before the threads go; once
    // the manager is no longer installed, later ones run elsewhere.
    if (m_teardownGroup)
        m_teardownGroup->waitForAllTasks();
    if (m_installed) {
        OvChannelConnector::install(m_previousConnector);
        OvConnectionSupervisor::install(m_previousSupervisor);
    }
    std::unique_ptr<OvTaskGroup> group;
    {
        ACE_Guard<ACE_Thread_Mutex> teardown(m_teardownLock);
        group = std::move(m_teardownGroup);
    }
    if (group) {
        group->waitForAllTasks();
        group.reset();
    }
    if (m_teardownTasks)
        m_teardownTasks->stop();
    if (m_detectorTasks)
        m_detectorTasks->stop();
    m_connectors.reset();
    if (m_trustStore)
        X509_STORE_free(m_trustStore);
}

// --- configuration ---------------------------------------------------------

void OvConnectionManager::configure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    configureListen(root);
    if (const OvConfigElement* proxy = root.getChild(L"proxy")) {
        const int32_t timeout = proxy->getIntAttribute(L"connect_timeout", false, kDefaultConnectTimeout);
        if (timeout <= 0)
            OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"invalid connect_timeout", L"proxy")));
        setConnectTimeout(static_cast<unsigned>(timeout));
        const int32_t port = proxy->getIntAttribute(L"port", false, 0);
        const OvString host = proxy->getAttribute(L"host", false);
        if (port != 0 && !host.empty()) {
            const OvString user = proxy->getAttribute(L"username", false);
            const OvString password = proxy->getAttribute(L"password", false);
            const OvString domain = proxy->getAttribute(L"domain", false);
            setProxy(host, static_cast<uint16_t>(port), &user, &password, &domain);
        }
    }
    configureSsl(root);
    if (const OvConfigElement* throttle = root.getChild(L"upload_throttle")) {
        const int32_t utilization = throttle->getIntAttribute(L"utilization", false, 75);
        const int32_t reset = throttle->getIntAttribute(L"reset", false, 15000);
        const int32_t burst = throttle->getIntAttribute(L"burst", false, 5000);
        // Negative values would turn into huge unsigned ones.
        if (utilization < 0 || reset < 0 || burst < 0 ||
            !setUploadThrottle(static_cast<unsigned>(utilization), static_cast<unsigned>(reset),
                               static_cast<unsigned>(burst)))
            OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"invalid upload throttle args", L"default")));
    }
}

void OvConnectionManager::reconfigure(const OvConfigElement&) {}

void OvConnectionManager::configureListen(const OvConfigElement& root)
{
    std::vector<const OvConfigElement*> elements;
    root.getChildren(L"listen", elements, false);
    for (const OvConfigElement* listen : elements) {
        const int32_t port = listen->getIntAttribute(L"port", false, 0);
        const bool ssl = listen->getBoolAttribute(L"ssl", false, false);
        if (port == 0)
            continue;
        if (port < 0 || port > 65535)
            OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"invalid listen port", L"default")));
        ACE_INET_Addr& address = ssl ? m_sslListenAddr : m_plainListenAddr;
        const OvString host = listen->getAttribute(L"address", false);
        int failed;
        if (!host.empty()) {
            failed = address.set(static_cast<u_short>(port), utf8(host).c_str());
        } else {
            OV_LOG(s_plog, 6, L"No address specified.  Listening on default address.");
            failed = address.set(static_cast<u_short>(port), static_cast<ACE_UINT32>(INADDR_ANY));
        }
        if (failed != 0)
            OV_THROW(OvInvalidConfigException(
                ovInvalidConfigMessage(L"invalid listen address " + host, L"default")));
        m_backoffReconnect = listen->getBoolAttribute(L"backoff_reconnect", false, false);
        (ssl ? m_sslListenConfigured : m_plainListenConfigured) = true;
    }
}

void OvConnectionManager::configureSsl(const OvConfigElement& root)
{
    const OvConfigElement* ssl = root.getChild(L"ssl");
    if (!ssl)
        return;
    const OvString cert = ssl->getAttribute(L"cert", false);
    const OvString key = ssl->getAttribute(L"key", false);
    const OvString cacerts = ssl->getAttribute(L"cacerts", false);
    if (!cert.empty() && !key.empty()) {
        OV_LOG(s_plog, 6, L"Loading SSL certificate (for listen) " << cert << L", private key " << key << L".");
        loadCertificateAndKey(cert, key);
    }
    if (!cacerts.empty()) {
        OV_LOG(s_plog, 6, L"Loading trusted CA certificate store (for remote_volume or sync_manager) " << cacerts);
        loadTrustedCAs(cacerts);
    }
    // Servers are verified unless the configuration says otherwise in so
    // many words; strict_client only confirms the default.
    setVerifyPeer(ssl->getBoolAttribute(L"verify_peer", false, true));
    if (ssl->getBoolAttribute(L"strict_client", false, false))
        configureSslContext(ACE_SSL_Context::instance());
}

// --- proxy -----------------------------------------------------------------

void OvConnectionManager::setProxy(const OvString& host, uint16_t port, const OvString* userName,
                                   const OvString* password, const OvString* domain)
{
    Guard guard(m_lock);
    if (userName)
        m_proxyUserName = *userName;
    if (password)
        m_proxyPassword = *password;
    if (domain)
        m_proxyDomain = *domain;
    OV_LOG(s_plog, 6, L"Configuring with proxy " << host << L":" << port << L", username '" << m_proxyUserName
                                                 << L", domain '" << m_proxyDomain << L"' and password (not shown)");
    m_proxyConfigured = true;
    m_proxyHost = host;
    m_proxyPort = port;
    m_startWithProxy = true;
}

bool OvConnectionManager::isProxyConfigured()
{
    Guard guard(m_lock);
    return m_proxyConfigured;
}

bool OvConnectionManager::getStartWithProxy()
{
    Guard guard(m_lock);
    return m_startWithProxy;
}

OvString OvConnectionManager::getProxyHost()
{
    Guard guard(m_lock);
    return m_proxyHost;
}

uint16_t OvConnectionManager::getProxyPort()
{
    Guard guard(m_lock);
    return m_proxyPort;
}

OvString OvConnectionManager::getProxyUserName()
{
    Guard guard(m_lock);
    return m_proxyUserName;
}

OvProxyCredentials OvConnectionManager::getProxyCredentials()
{
    Guard guard(m_lock);
    return OvProxyCredentials(m_proxyUserName, m_proxyPassword, m_proxyDomain);
}

void OvConnectionManager::configureProxyConnector(OvHTTPProxyConnector& connector)
{
    Guard guard(m_lock);
    connector.setProxy(m_proxyHost, m_proxyPort);
    connector.setCredentials(OvProxyCredentials(m_proxyUserName, m_proxyPassword, m_proxyDomain));
}

void OvConnectionManager::setConnectTimeout(unsigned seconds)
{
    Guard guard(m_lock);
    m_connectTimeout = seconds;
}

unsigned OvConnectionManager::getConnectTimeout()
{
    Guard guard(m_lock);
    return m_connectTimeout;
}

bool OvConnectionManager::getBackoffReconnect()
{
    Guard guard(m_lock);
    return m_backoffReconnect;
}

void OvConnectionManager::setNtlmUseSspi(bool use)
{
    Guard guard(m_lock);
    m_ntlmUseSspi = use;
}

bool OvConnectionManager::getNtlmUseSspi()
{
    Guard guard(m_lock);
    return m_ntlmUseSspi;
}

// --- upload throttle ---------------------------------------------------------

bool OvConnectionManager::setUploadThrottle(unsigned utilization, unsigned reset, unsigned burst)
{
    {
        Guard guard(m_lock);
        if (utilization > 100 || (reset != 0 && reset <= burst))
            return false;
        m_burst = burst;
        m_reset = reset;
        m_utilization = utilization;
        m_throttleConfigured = true;
        OV_LOG(s_plog, 6, L"configured upload throttle with " << L"burst=" << burst << L"ms, " << L"reset=" << reset
                                                              << L"ms, " << L"utilization=" << utilization << L"%");
    }
    notifyThrottleListeners();
    return true;
}

void OvConnectionManager::setThrottleEnabled(bool enabled)
{
    {
        Guard guard(m_lock);
        m_throttleConfigured = enabled;
    }
    notifyThrottleListeners();
}

bool OvConnectionManager::isThrottleConfigured()
{
    Guard guard(m_lock);
    return m_throttleConfigured;
}

void OvConnectionManager::getThrottleParams(unsigned& burst, unsigned& reset, unsigned& utilization)
{
    Guard guard(m_lock);
    burst = m_burst;
    reset = m_reset;
    utilization = m_utilization;
}

void OvConnectionManager::addThrottleListener(OvConnectionThrottleConfigListener* listener)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_listenerLock);
    m_throttleListeners.insert(listener);
}

void OvConnectionManager::removeThrottleListener(OvConnectionThrottleConfigListener* listener)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_listenerLock);
    m_throttleListeners.erase(listener);
}

void OvConnectionManager::notifyThrottleListeners()
{
    // The manager lock first: a throttle reloads its parameters through the
    // accessors, and connections (and so throttles, which register) are made
    // under the manager lock. Taking the listener lock alone here would take
    // the two in the other order and could deadlock with a connect.
    Guard managerGuard(m_lock);
    ACE_Guard<ACE_Thread_Mutex> guard(m_listenerLock);
    for (OvConnectionThrottleConfigListener* listener : m_throttleListeners)
        listener->throttleConfigChanged(*this);
}

// --- SSL -----------------------------------------------------------------------

void OvConnectionManager::loadCertificateAndKey(const OvString& certificateFile, const OvString& keyFile)
{
    Guard guard(m_lock);
    SSL_CTX* context = ACE_SSL_Context::instance()->context();
    configureSslContext(ACE_SSL_Context::instance());
    // The certificate file may carry intermediate CAs after the certificate.
    const bool loaded = SSL_CTX_use_certificate_chain_file(context, utf8(certificateFile).c_str()) == 1 &&
                        SSL_CTX_use_PrivateKey_file(context, utf8(keyFile).c_str(), SSL_FILETYPE_PEM) == 1;
    if (!loaded || SSL_CTX_check_private_key(context) != 1)
        OV_LOG(s_plog, 5, L"SSL certificate " << certificateFile << L" doesn't match private key " << keyFile << L"."
                                              << L" " << sslErrors());
}

void OvConnectionManager::loadTrustedCAs(const OvString& caFile)
{
    Guard guard(m_lock);
    if (!m_trustStore || m_trustStoreFailed) {
        if (m_trustStore)
            X509_STORE_free(m_trustStore);
        m_trustStore = X509_STORE_new();
    }
    if (X509_STORE_load_file(m_trustStore, utf8(caFile).c_str()) != 1) {
        m_trustStoreFailed = true;
        const OvString text = L"Failed to load trusted CA certificates from PEM file: " + caFile + L".";
        OV_LOG(s_plog, 5, text << L" " << sslErrors());
        OV_THROW(OvInvalidConfigException(text));
    }
    m_trustStoreFailed = false;
}

void OvConnectionManager::setVerifyPeer(bool verify)
{
    Guard guard(m_lock);
    if (!verify && m_verifyPeer)
        OV_LOG(s_plog, 3, L"SSL peer verification is switched off: servers are not authenticated");
    m_verifyPeer = verify;
}

bool OvConnectionManager::getVerifyPeer()
{
    Guard guard(m_lock);
    return m_verifyPeer;
}

void OvConnectionManager::configureSslContext(ACE_SSL_Context* context)
{
    SSL_CTX_set_min_proto_version(context->context(), TLS1_2_VERSION);
}

bool OvConnectionManager::prepareOutgoingSsl(SSL* ssl, const OvString& host)
{
    Guard guard(m_lock);
    SSL_set_min_proto_version(ssl, TLS1_2_VERSION);
    if (!m_verifyPeer) {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
        return true;
    }
    if (m_trustStoreFailed) {
        OV_LOG(s_plog, 5, L"Refusing SSL connection to " << host << L": the trusted CA certificates did not load");
        return false;
    }
    if (!m_trustStore) {
        m_trustStore = X509_STORE_new();
        X509_STORE_set_default_paths(m_trustStore);
    }
    const std::string name = utf8(host);
    bool ok = SSL_set1_verify_cert_store(ssl, m_trustStore) == 1;
    if (isIpAddress(name)) {
        ok = ok && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    } else {
        ok = ok && SSL_set1_host(ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
    }
    if (!ok) {
        OV_LOG(s_plog, 5, L"Refusing SSL connection to " << host << L": " << sslErrors());
        return false;
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    return true;
}

// --- listening ---------------------------------------------------------------

void OvConnectionManager::startListening()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, L"Listening for incoming connections.");
    if (!m_plainListenConfigured && !m_sslListenConfigured)
        return;
    try {
        openAcceptors();
    } catch (const OvException& e) {
        OvPlatformMonitorAgent::instance().notifyFatalEvent(L"network", L"listen failed");
        ovFatal(L"listen failed: " + e.getMessage(), 1);
    }
}

void OvConnectionManager::openAcceptors()
{
    Guard guard(m_lock);
    m_listening = true;
    if (m_plainListenConfigured && !m_acceptors->plainOpen) {
        if (m_acceptors->plain.open(m_plainListenAddr, ACE_Reactor::instance(), 0, 1, 1) == -1) {
            const int err = errno;
            OV_LOG(s_plog, 5, L"OvConnectionManager - could not open acceptor : " << OvSysException(err).getMessage());
            OV_THROW(OvSysException(err));
        }
        m_acceptors->plainOpen = true;
        ACE_INET_Addr bound;
        m_acceptors->plain.acceptor().get_local_addr(bound);
        OV_LOG(s_plog, 6, L"Listening on  " << addressText(bound));
    }
    if (m_sslListenConfigured && !m_acceptors->sslOpen) {
        if (m_acceptors->ssl.open(m_sslListenAddr, ACE_Reactor::instance(), 0, 1, 1) == -1) {
            const int err = errno;
            OV_LOG(s_plog, 5,
                   L"OvConnectionManager - could not open SSL acceptor : " << OvSysException(err).getMessage());
            OV_THROW(OvSysException(err));
        }
        m_acceptors->sslOpen = true;
        ACE_INET_Addr bound;
        m_acceptors->ssl.acceptor().get_local_addr(bound);
        OV_LOG(s_plog, 6, L"Listening (SSL) on  " << addressText(bound));
    }
}

bool OvConnectionManager::isListening()
{
    Guard guard(m_lock);
    return m_listening;
}

bool OvConnectionManager::isOwnAcceptor(const void* acceptor)
{
    return acceptor == &m_acceptors->plain || acceptor == &m_acceptors->ssl;
}

uint16_t OvConnectionManager::getPlainListenPort()
{
    Guard guard(m_lock);
    ACE_INET_Addr bound;
    if (!m_acceptors->plainOpen || m_acceptors->plain.acceptor().get_local_addr(bound) == -1)
        return 0;
    return bound.get_port_number();
}

uint16_t OvConnectionManager::getSslListenPort()
{
    Guard guard(m_lock);
    ACE_INET_Addr bound;
    if (!m_acceptors->sslOpen || m_acceptors->ssl.acceptor().get_local_addr(bound) == -1)
        return 0;
    return bound.get_port_number();
}

// --- connections ---------------------------------------------------------------

namespace {

OvString pointerText(const void* p)
{
    std::wostringstream out;
    out << p;
    return out.str();
}

bool systemResolve(const OvString& host, uint16_t port, ACE_INET_Addr& out)
{
    return out.set(static_cast<u_short>(port), utf8(host).c_str()) == 0;
}

} // namespace

// Runs one connection's teardown on the manager's thread, under the watchdog.
class OvConnectionManager::TeardownTask : public OvTask {
public:
    TeardownTask(OvConnectionManager& manager, OvConnection* connection)
        : OvTask(0, manager.m_teardownTasks.get()), m_manager(manager), m_connection(connection)
    {
    }
    void execute() override { m_manager.runTeardown(m_connection); }

private:
    OvConnectionManager& m_manager;
    OvConnection* m_connection;
};

// Fires when a teardown has not returned in time: a lock cycle or a callback
// that never ends holds the manager's only teardown thread, and every later
// connection would wait behind it for good.
class OvConnectionManager::TeardownTimeoutTask : public OvTask {
public:
    TeardownTimeoutTask(OvTaskManager* manager, const ACE_Time_Value& delay) : OvTask(0, manager, delay) {}
    void execute() override
    {
        OV_LOG(OvConnectionManager::s_plog, 5, L"deadlock detected in teardown.  aborting");
        ovFatal(L"deadlock detected in teardown.  aborting", kDeadlockExitCode);
    }
};

size_t OvConnectionManager::SharedKeyHash::operator()(const SharedKey& key) const
{
    return std::hash<OvString>()(key.text) * 2 + (key.ssl ? 1 : 0);
}

void OvConnectionManager::start()
{
    Guard guard(m_lock);
    m_stopped = false;
    // The connectors are opened on the event loop's reactor by the first
    // connection of their class. The event loop may have been closed and
    // started again since the last start, and its reactor with it: a
    // connector still pointing at the old one would use freed memory.
    m_connectors->forgetReactor();
    m_plainConnectorOpen = false;
    if (m_started)
        return;
    m_teardownTasks = std::make_unique<OvThreadTaskManager>(L"OvConnectionManager", nullptr);
    m_teardownTasks->setNumThreads(1);
    m_teardownTasks->start();
    m_connectTasks = std::make_unique<OvThreadTaskManager>(L"OvConnectionManagerConnect", nullptr);
    m_connectTasks->setNumThreads(kConnectThreads);
    m_connectTasks->start();
    {
        ACE_Guard<ACE_Thread_Mutex> teardown(m_teardownLock);
        m_teardownGroup = std::make_unique<OvTaskGroup>(m_teardownTasks.get(), true, true);
        m_teardownGroup->start();
        m_connectGroup = std::make_unique<OvTaskGroup>(m_connectTasks.get(), true, false);
        m_connectGroup->start();
    }
    if (m_deadlockDetection) {
        m_detectorTasks = std::make_unique<OvThreadTaskManager>(L"OvConnectionManagerDeadlockDetector", nullptr);
        m_detectorTasks->setNumThreads(1);
        m_detectorTasks->start();
    }
    m_started = true;
    if (!m_installed) {
        m_previousConnector = OvChannelConnector::install(this);
        m_previousSupervisor = OvConnectionSupervisor::install(this);
        m_installed = true;
    }
}

void OvConnectionManager::stop()
{
    std::vector<std::pair<OvString, OvConnectionRef>> shared;
    std::vector<OvConnectionRef> unshared;
    bool closePlainAcceptor = false;
    bool closeSslAcceptor = false;
    {
        Guard guard(m_lock);
        OV_LOG(s_plog, 8, L"Closing down.");
        m_stopped = true;
        closePlainAcceptor = m_acceptors->plainOpen;
        closeSslAcceptor = m_acceptors->sslOpen;
        m_acceptors->plainOpen = m_acceptors->sslOpen = false;
        m_listening = false;
        for (auto& entry : m_shared)
            shared.emplace_back(entry.first.text, std::move(entry.second));
        m_shared.clear();
        for (auto& entry : m_unshared)
            unshared.push_back(std::move(entry.second));
        m_unshared.clear();
    }
    // Acceptors and connections are closed without the manager lock: closing
    // waits for the event loop, whose threads may be waiting for the manager
    // lock meanwhile. Acceptors belong to the event loop: they close before
    // it ends.
    if (closePlainAcceptor)
        m_acceptors->plain.close();
    if (closeSslAcceptor)
        m_acceptors->ssl.close();
    for (auto& entry : shared) {
        OV_LOG(s_plog, 8, L"Removing connection to " << entry.first << L" from table");
        entry.second->close(0);
    }
    for (OvConnectionRef& connection : unshared) {
        OV_LOG(s_plog, 8, L"Closing unshared connection: " << pointerText(connection.get()));
        connection->close(0);
    }
    shared.clear();
    unshared.clear();
    // The event loop ends after this stop and may be started again with a
    // new reactor: the connectors let go of this one now, while it runs,
    // and the next start opens them on the new one.
    bool closeConnectors = false;
    {
        Guard guard(m_lock);
        closeConnectors = m_connectors->plainOpen || m_connectors->sslOpen || m_connectors->testOpen;
        m_connectors->forgetReactor();
        m_plainConnectorOpen = false;
    }
    if (closeConnectors)
        m_connectors->close();
    m_connectors->awaitOpenings();
    {
        // Delayed connects not begun yet are dropped with their connections.
        ACE_Guard<ACE_Thread_Mutex> teardown(m_teardownLock);
        if (m_connectGroup)
            m_connectGroup->cancelPendingTasks(false);
    }
    // A teardown touches the event loop, which stops after the manager: the
    // teardowns just scheduled run before stop returns.
    OvTaskGroup* group = nullptr;
    {
        ACE_Guard<ACE_Thread_Mutex> teardown(m_teardownLock);
        group = m_teardownGroup.get();
    }
    if (group && !m_teardownTasks->isWorkerThread()) {
        // A connection closed by its peer just now may be on its way into
        // the group: stop's own close of it then returned at once.
        OvConnection::awaitTeardownHandOvers();
        group->waitForAllTasks();
    }
    // The channels those teardowns closed end on the shared thread task
    // manager, which stops after this manager, holding their connections
    // until then.
    if (!OvThreadTaskManager::instance()->isWorkerThread())
        OvMessageChannel::awaitAllTeardowns();
}

OvConnection* OvConnectionManager::makeConnection(const OvServerAddr& address)
{
    OvConnection* connection = nullptr;
    if (address.useSsl()) {
        auto* ssl = new SslConnection();
        ssl->reactor(ACE_Reactor::instance());
        connection = ssl;
    } else {
        auto* plain = new PlainConnection();
        plain->reactor(ACE_Reactor::instance());
        connection = plain;
    }
    connection->setPeer(address.getHost(), address.getPort());
    // Every connection made here is one we initiate. Its protocol channel
    // must know that before the connect: a proxy that refuses our account
    // fails the connect before the connection ever opens, and only the
    // initiating side tells its login of that refusal when the loss comes.
    if (OvProtoChannelBase* proto = connection->getProtoChannel())
        proto->setInitiator(true);
    return connection;
}

bool OvConnectionManager::isSsl(const OvConnection& connection)
{
    return dynamic_cast<const SslConnection*>(&connection) != nullptr;
}

void OvConnectionManager::connectChannel(const OvServerAddr& address, OvMessageChannel& channel, bool shared,
                                         int delaySeconds, OvLoginHandler* loginOverride)
{
    OvConnectionRef connection;
    {
        Guard guard(m_lock);
        bool created = false;
        if (shared) {
            const SharedKey key{address.getText(), address.useSsl()};
            auto found = m_shared.find(key);
            if (found != m_shared.end()) {
                connection = found->second;
                OV_LOG(s_plog, 8, L"Found existing shared connection: " << pointerText(connection.get())
                                                                         << L" with key " << address.getText());
            } else {
                // The connection's own first reference is released by its
                // teardown; the table holds one more until then.
                connection = OvConnectionRef(makeConnection(address));
                m_shared.emplace(key, connection);
                created = true;
                OV_LOG(s_plog, 8, L"Adding shared connection: " << pointerText(connection.get()) << L" with key "
                                                                 << address.getText());
            }
        } else {
            connection = OvConnectionRef(makeConnection(address));
            m_unshared.emplace(connection.get(), connection);
            created = true;
            OV_LOG(s_plog, 8, L"Adding unshared connection: " << pointerText(connection.get()));
        }
        channel.setConnection(connection.get());
        connection->addChannel(&channel);
        if (!created)
            return; // the protocol channel opens the channel once logged in
        auto state = std::make_unique<OvConnectionSetupState>();
        OV_LOG(s_plog, 6, L"Adding setup state " << pointerText(state.get()) << L" to connection "
                                                 << pointerText(connection.get()));
        connection->setSetupState(std::move(state));
        if (m_versionIncompatible) {
            OV_LOG(s_plog, 8, L"ignoring connect request due to previous incompatible version error");
            return;
        }
        if (loginOverride) {
            if (OvProtoChannelBase* proto = connection->getProtoChannel())
                proto->setLoginHandler(loginOverride);
        }
    }
    // Timers and connects reach the event loop: not under the manager lock.
    if (delaySeconds > 0) {
        connection->scheduleDelayedConnect(delaySeconds);
        return;
    }
    OV_LOG(s_plog, 6, L"Initiating connection: " << pointerText(connection.get()));
    initiateConnection(*connection);
}

OvConnection* OvConnectionManager::replaceConnection(OvConnection& lost, const OvServerAddr& address,
                                                     OvMessageChannel& channel, bool shared)
{
    Guard guard(m_lock);
    // Stopping closes every connection: one lost in the set-up is not
    // replaced then, where the stop would never close the new one.
    if (m_stopped) {
        OV_LOG(s_plog, 8, L"Not replacing connection " << pointerText(&lost) << L": stopped");
        return nullptr;
    }
    const bool ssl = isSsl(lost);
    OvConnectionRef replacement(makeConnection(OvServerAddr(address.getHost(), address.getPort(), ssl)));
    if (shared) {
        // The lost connection has left the table in its teardown; another
        // request may have entered a new one for the address meanwhile, and
        // that one stays where it is.
        m_shared.emplace(SharedKey{address.getText(), ssl}, replacement);
    } else {
        m_unshared.emplace(replacement.get(), replacement);
    }
    OV_LOG(s_plog, 8, L"Replacing connection " << pointerText(&lost) << L" by " << pointerText(replacement.get()));
    channel.setConnection(replacement.get());
    replacement->addChannel(&channel);
    replacement->setSetupState(lost.extractSetupState());
    // The new connection logs in as the lost one would have.
    OvProtoChannelBase* lostProto = lost.getProtoChannel();
    OvProtoChannelBase* proto = replacement->getProtoChannel();
    if (lostProto && proto && lostProto->getLoginHandler())
        proto->setLoginHandler(lostProto->getLoginHandler());
    return replacement.get();
}

// A connect moved off the thread that asked for it (an event-loop thread, or
// the teardown thread retrying a lost connection): it holds the connection
// until it has run.
class OvConnectionManager::ConnectTask : public OvTask {
public:
    ConnectTask(OvConnectionManager& manager, OvTaskManager* tasks, OvConnection* connection, Route route)
        : OvTask(0, tasks), m_manager(manager), m_connection(connection), m_route(route)
    {
    }
    void execute() override
    {
        if (m_connection->isClosing())
            return;
        if (m_route == Route::LastSuccess)
            m_manager.initiateConnection(*m_connection);
        else
            m_manager.connectByRoute(*m_connection, m_route == Route::Proxy);
    }

private:
    OvConnectionManager& m_manager;
    OvConnectionRef m_connection;
    Route m_route;
};

bool OvConnectionManager::queueConnect(OvConnection& connection, Route route)
{
    ACE_Guard<ACE_Thread_Mutex> teardown(m_teardownLock);
    if (!m_connectGroup)
        return false;
    OV_LOG(s_plog, 8, L"Connect to " << connection.getPeerText() << L" runs on a connect thread");
    m_connectGroup->addTask(new ConnectTask(*this, m_connectTasks.get(), &connection, route));
    return true;
}

void OvConnectionManager::initiateConnection(OvConnection* connection)
{
    // The timer fired on an event-loop thread, on the client its only one:
    // resolving the host name may wait for a name server, an SSL connect
    // for the handshake and a connect through the proxy for the proxy's
    // answers, each for long, and every other connection would wait too.
    if (!queueConnect(*connection, Route::LastSuccess))
        initiateConnection(*connection);
}

void OvConnectionManager::initiateConnection(OvConnection& connection)
{
    bool throughProxy = false;
    {
        Guard guard(m_lock);
        if (m_proxyConfigured) {
            OV_LOG(s_plog, 8, L"initiateConnection: m_bStartWithProxy = " << m_startWithProxy);
            throughProxy = m_startWithProxy;
        } else {
            OV_LOG(s_plog, 8, L"initiateConnection: not using proxy");
        }
    }
    connectByRoute(connection, throughProxy);
}

void OvConnectionManager::initiateConnection(OvConnection& connection, bool throughProxy)
{
    // A retry, asked for on the manager's only teardown thread: a connect
    // that waited there (name server, SSL handshake, proxy) would hold up
    // every other teardown meanwhile.
    if (!queueConnect(connection, throughProxy ? Route::Proxy : Route::Direct))
        connectByRoute(connection, throughProxy);
}

void OvConnectionManager::connectByRoute(OvConnection& connection, bool throughProxy)
{
    // A failed connect closes the connection, whose teardown may run at once
    // on the manager's thread: the connection must outlive this call.
    OvConnectionRef hold(&connection);
    OV_LOG(s_plog, 8, L"Initiating connection to " << connection.getPeerText()
                                                   << (throughProxy ? L" (proxy)" : L" (direct)"));
    const bool ssl = isSsl(connection);
    {
        Guard guard(m_lock);
        openConnectors(ssl);
    }
    {
        OvConnection::SetupStateAccess access = connection.getSetupState();
        if (OvConnectionSetupState* state = access.get())
            state->m_throughProxy = throughProxy;
    }
    if (throughProxy)
        connectThroughProxy(connection, ssl);
    else
        connectDirect(connection, ssl);
}

void OvConnectionManager::openConnectors(bool ssl)
{
    Connectors& connectors = *m_connectors;
    if (ssl ? connectors.sslOpen : connectors.plainOpen)
        return;
    const int opened = ssl ? connectors.ssl.open(ACE_Reactor::instance(), ACE_NONBLOCK)
                           : connectors.plain.open(ACE_Reactor::instance(), ACE_NONBLOCK);
    if (opened == -1) {
        const int err = errno;
        OV_LOG(s_plog, 5, (ssl ? L"initiateConnection (SSL) - could not open connector: "
                                : L"initiateConnection - could not open connector: ")
                              << OvSysException(err).getMessage());
        OV_THROW(OvSysException(err));
    }
    // The proxy's connector of this class; a new one for every opening.
    std::unique_ptr<OvProxyConnector>& proxy = ssl ? connectors.sslProxy : connectors.plainProxy;
    proxy = m_proxyConnectorFactory ? m_proxyConnectorFactory() : nullptr;
    (ssl ? connectors.sslOpen : connectors.plainOpen) = true;
    if (!ssl)
        m_plainConnectorOpen = true;
}

void OvConnectionManager::connectDirect(OvConnection& connection, bool ssl)
{
    Resolver resolver;
    {
        Guard guard(m_lock);
        resolver = m_resolver ? m_resolver : systemResolve;
    }
    auto target = std::make_unique<ACE_INET_Addr>();
    if (!resolver(connection.getPeerHost(), static_cast<uint16_t>(connection.getPeerPort()), *target)) {
        connectFailed(connection, 0, L"cannot resolve " + connection.getPeerHost());
        return;
    }
    int result = 0;
    if (ssl) {
        auto* sslConnection = static_cast<SslConnection*>(&connection);
        if (!prepareOutgoingSsl(sslConnection->peer().ssl(), connection.getPeerHost())) {
            connectFailed(connection, 0, L"SSL connection refused before connecting");
            return;
        }
        // Connect and handshake complete inside the call.
        const ACE_Synch_Options options(ACE_Synch_Options::USE_TIMEOUT,
                                        ACE_Time_Value(static_cast<time_t>(getConnectTimeout())));
        result = m_connectors->ssl.connect(sslConnection, *target, options);
        if (result == -1) {
            const int err = errno;
            const long verify = SSL_get_verify_result(sslConnection->peer().ssl());
            OvString detail = sslErrors();
            if (verify != X509_V_OK)
                detail = L"certificate verification failed: " + ovWiden(X509_verify_cert_error_string(verify)) +
                         (detail.empty() ? L"" : L"; " + detail);
            connectFailed(connection, err, detail);
        }
        return;
    }
    // The result arrives at the connection's open or close.
    auto* plainConnection = static_cast<PlainConnection*>(&connection);
    result = m_connectors->plain.connect(plainConnection, *target, ACE_Synch_Options::asynch);
    if (result == -1 && errno != EWOULDBLOCK && errno != EINPROGRESS)
        connectFailed(connection, errno, OvString());
}

void OvConnectionManager::connectThroughProxy(OvConnection& connection, bool ssl)
{
    OvProxyConnector* proxy = nullptr;
    {
        Guard guard(m_lock);
        proxy = (ssl ? m_connectors->sslProxy : m_connectors->plainProxy).get();
        if (proxy)
            proxy->setProxy(m_proxyHost, m_proxyPort, m_proxyUserName, m_proxyPassword, m_proxyDomain);
    }
    if (!proxy) {
        connectFailed(connection, ENOTSUP, L"no proxy connector installed");
        return;
    }
    const OvStringInetAddr target(connection.getPeerHost(), static_cast<uint16_t>(connection.getPeerPort()));
    const ACE_Time_Value timeout(static_cast<time_t>(getConnectTimeout()));
    ACE_SOCK_Stream& stream = ssl ? static_cast<SslConnection&>(connection).peer().peer()
                                  : static_cast<PlainConnection&>(connection).peer();
    int result = proxy->connect(stream, target, &timeout);
    const int err = errno;
    if (result == -1 && (err == OvProxyConnector::kCredentialsRefused ||
                         err == OvProxyConnector::kNtlmCredentialsRefused)) {
        OV_LOG(s_plog, 8, L"Proxy authorization failure");
        OvConnection::SetupStateAccess access = connection.getSetupState();
        if (OvConnectionSetupState* state = access.get()) {
            state->m_proxyAuthorizationFailed = true;
            state->m_proxyAuthScheme = err == OvProxyConnector::kNtlmCredentialsRefused
                                           ? OvConnectionSetupState::PROXY_AUTH_NTLM
                                           : OvConnectionSetupState::PROXY_AUTH_BASIC;
        }
        if (err == OvProxyConnector::kNtlmCredentialsRefused)
            OV_LOG(s_plog, 8, L"Proxy wants NTLM");
    }
    if (result == 0)
        result = activate(connection, ssl, proxy);
    if (result == -1)
        connectFailed(connection, err, OvString());
}

int OvConnectionManager::activate(OvConnection& connection, bool ssl, void* connector)
{
    if (ssl) {
        auto& sslConnection = static_cast<SslConnection&>(connection);
        ACE_SSL_SOCK_Stream& stream = sslConnection.peer();
        if (!prepareOutgoingSsl(stream.ssl(), connection.getPeerHost()))
            return -1;
        stream.set_handle(stream.peer().get_handle());
        const ACE_Time_Value timeout(static_cast<time_t>(getConnectTimeout()));
        SslHandshake handshake;
        if (handshake.run(stream, &timeout) == -1)
            return -1;
        return sslConnection.open(connector);
    }
    return static_cast<PlainConnection&>(connection).open(connector);
}

void OvConnectionManager::connectFailed(OvConnection& connection, int err, const OvString& detail)
{
    OvString text = err ? OvSysException(err).getMessage() : OvString();
    if (!detail.empty())
        text += text.empty() ? detail : L" (" + detail + L")";
    OV_LOG(s_plog, 5, L"initiateConnection - could not connect: " << text << L" - " << connection.getPeerText());
    connection.close(0);
}

void OvConnectionManager::reportSuccess(OvConnection* connection)
{
    OV_LOG(s_plog, 6, L"Reporting successful connection: " << pointerText(connection));
    Guard guard(m_lock);
    if (m_counted.insert(connection).second)
        m_connectionMetrics.connectionOpened();
    std::unique_ptr<OvConnectionSetupState> state = connection->extractSetupState();
    if (!state) {
        OV_LOG(s_plog, 5, L"connection setup state not found");
        return;
    }
    if (state->m_throughProxy) {
        OV_LOG(s_plog, 8, L"Successfully established a connection via proxy");
        m_startWithProxy = true;
    } else {
        OV_LOG(s_plog, 8, L"Successfully established a direct connection");
        m_startWithProxy = false;
    }
}

bool OvConnectionManager::addNewConnection(OvConnection* connection)
{
    Guard guard(m_lock);
    // An accept still under way when stop closed the acceptors: entered now,
    // the connection would outlive the stop that was to close it.
    if (!m_listening) {
        OV_LOG(s_plog, 6, L"addNewConnection refused: not listening");
        return false;
    }
    const SharedKey key{connection->getPeerText(), isSsl(*connection)};
    if (m_shared.count(key)) {
        OV_LOG(s_plog, 5, L"addNewConnection failed - connection already in table.");
        return false;
    }
    const OvPeerLimits::Values limits = OvPeerLimits::get();
    const OvString& host = connection->getPeerHost();
    const auto sameHost = m_acceptedPerHost.find(host);
    const uint32_t fromHost = sameHost == m_acceptedPerHost.end() ? 0 : sameHost->second;
    const bool tooMany = m_acceptedHosts.size() >= limits.maxConnections;
    if (tooMany || fromHost >= limits.maxConnectionsPerAddress) {
        const OvString reason = tooMany ? OvString(L"Too many connections to this service")
                                        : L"Too many connections from " + host;
        connection->setRefusal(reason);
        // A flood of refusals is reported once a minute.
        ++m_refusalsUnreported;
        const int64_t now = currentTimeMillis();
        if (m_lastRefusalReportMs == 0 || now - m_lastRefusalReportMs >= 60000) {
            OV_LOG(s_plog, 5, L"Refusing connection from " << connection->getPeerText() << L": " << reason << L" ("
                                                           << m_refusalsUnreported
                                                           << L" refusal(s) since the last report)");
            m_lastRefusalReportMs = now;
            m_refusalsUnreported = 0;
        }
        return false;
    }
    m_acceptedHosts.emplace(connection, host);
    ++m_acceptedPerHost[host];
    m_shared.emplace(key, OvConnectionRef(connection));
    if (m_counted.insert(connection).second)
        m_connectionMetrics.connectionOpened();
    return true;
}

void OvConnectionManager::removeConnection(OvConnection* connection)
{
    OvConnectionRef released; // let go of after the lock
    Guard guard(m_lock);
    if (m_counted.erase(connection))
        m_connectionMetrics.connectionClosed();
    if (auto accepted = m_acceptedHosts.find(connection); accepted != m_acceptedHosts.end()) {
        auto count = m_acceptedPerHost.find(accepted->second);
        if (count != m_acceptedPerHost.end() && --count->second == 0)
            m_acceptedPerHost.erase(count);
        m_acceptedHosts.erase(accepted);
    }
    const SharedKey key{connection->getPeerText(), isSsl(*connection)};
    auto shared = m_shared.find(key);
    if (shared != m_shared.end() && shared->second.get() == connection) {
        OV_LOG(s_plog, 8, L"Removing connection to " << key.text << L" from table");
        released = std::move(shared->second);
        m_shared.erase(shared);
        return;
    }
    auto unshared = m_unshared.find(connection);
    if (unshared != m_unshared.end()) {
        OV_LOG(s_plog, 8, L"Removing unshared connection: " << pointerText(connection));
        released = std::move(unshared->second);
        m_unshared.erase(unshared);
        return;
    }
    // After stop emptied the tables a late teardown finds nothing, which is
    // expected; while running a missing connection is a fault.
    OV_LOG(s_plog, m_stopped ? 8 : 5, L"removeConnection: " << key.text << L" not found");
}

void OvConnectionManager::socketClosed(OvConnection*)
{
    m_acceptors->plain.resumeAccepting();
    m_acceptors->ssl.resumeAccepting();
}

void OvConnectionManager::scheduleTeardown(OvConnection* connection)
{
    // Called from the event loop while it holds its own lock (a close inside
    // a callback): the manager lock, which is held while the event loop is
    // called, must not be taken here.
    // A connect still in progress would otherwise open the connection after
    // its teardown has freed it.
    if (m_plainConnectorOpen.load() && !isSsl(*connection))
        m_connectors->plain.cancel(static_cast<PlainConnection*>(connection));
    ACE_Guard<ACE_Thread_Mutex> guard(m_teardownLock);
    if (!m_teardownGroup) {
        // Not started: the net layer's own teardown thread serves.
        OvConnectionSupervisor::scheduleTeardown(connection);
        return;
    }
    m_teardownGroup->addTask(new TeardownTask(*this, connection));
}

void OvConnectionManager::runTeardown(OvConnection* connection)
{
    std::unique_ptr<OvTaskGroup> watchdog;
    ACE_Time_Value timeout;
    {
        Guard guard(m_lock);
        if (m_deadlockDetection && m_detectorTasks) {
            watchdog = std::make_unique<OvTaskGroup>(m_detectorTasks.get(), true, true);
            timeout = m_teardownTimeout;
        }
    }
    if (watchdog) {
        watchdog->start();
        watchdog->addTask(new TeardownTimeoutTask(m_detectorTasks.get(), timeout));
    }
    connection->tearDown(); // may free the connection
    if (watchdog)
        watchdog->stop(); // cancels the time-out
}

void OvConnectionManager::setVersionIncompatible()
{
    Guard guard(m_lock);
    m_versionIncompatible = true;
}

bool OvConnectionManager::isVersionIncompatible()
{
    Guard guard(m_lock);
    return m_versionIncompatible;
}

bool OvConnectionManager::isNetworkAvailable()
{
    Guard guard(m_lock);
    return ovplatform::isNetworkAlive();
}

void OvConnectionManager::testConnection(std::unique_ptr<OvNetworkStatusFunctor> functor, int timeoutSeconds,
                                         int port, const std::string& host)
{
    ACE_INET_Addr target;
    if (target.set(static_cast<u_short>(port), host.c_str(), 1, AF_INET) != 0) {
        OV_LOG(s_plog, 6, L"Failed to establish test connection.");
        (*functor)(false);
        return;
    }
    {
        Guard guard(m_lock);
        if (!m_connectors->testOpen) {
            if (m_connectors->test.open(ACE_Reactor::instance(), ACE_NONBLOCK) == -1) {
                const int err = errno;
                OV_LOG(s_plog, 5, L"testConnection - could not open connector: " << OvSysException(err).getMessage());
                (*functor)(false);
                OV_THROW(OvSysException(err));
            }
            m_connectors->testOpen = true;
        }
    }
    // The functor is told from the handler's hooks, without the manager lock.
    auto* handler = new OvTestConnection(std::move(functor));
    ACE_Synch_Options options = ACE_Synch_Options::asynch;
    if (timeoutSeconds >= 0)
        options.set(ACE_Synch_Options::USE_REACTOR | ACE_Synch_Options::USE_TIMEOUT, ACE_Time_Value(timeoutSeconds),
                    nullptr);
    // A call that fails at once has closed the handler, which told the
    // functor and freed itself.
    if (m_connectors->test.connect(handler, target, options) == -1 && errno != EWOULDBLOCK && errno != EINPROGRESS)
        OV_LOG(s_plog, 6, L"Failed to establish test connection.");
}

void OvConnectionManager::setDeadlockDetection(bool on)
{
    Guard guard(m_lock);
    m_deadlockDetection = on;
}

void OvConnectionManager::setTeardownTimeout(const ACE_Time_Value& timeout)
{
    Guard guard(m_lock);
    m_teardownTimeout = timeout;
}

void OvConnectionManager::setResolver(Resolver resolver)
{
    Guard guard(m_lock);
    m_resolver = std::move(resolver);
}

void OvConnectionManager::setProxyConnectorFactory(ProxyConnectorFactory factory)
{
    Guard guard(m_lock);
    m_proxyConnectorFactory = std::move(factory);
}

size_t OvConnectionManager::getSharedConnectionCount()
{
    Guard guard(m_lock);
    return m_shared.size();
}

size_t OvConnectionManager::getUnsharedConnectionCount()
{
    Guard guard(m_lock);
    return m_unshared.size();
}
