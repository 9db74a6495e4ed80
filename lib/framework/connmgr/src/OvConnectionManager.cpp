#include "OvConnectionManager.h"

#include <string>
#include <vector>

#include <ace/Acceptor.h>
#include <ace/Guard_T.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SSL/SSL_Context.h>
#include <ace/SSL/SSL_SOCK_Acceptor.h>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "OvConfigElement.h"
#include "OvConnectionT.h"
#include "OvConnectionThrottleConfigListener.h"
#include "OvException.h"
#include "OvFatal.h"
#include "OvLog.h"
#include "OvPlatformMonitorAgent.h"
#include "OvUtf8.h"

OvLogger* OvConnectionManager::s_plog = ovGetLogger(L"framework.connection.manager");

namespace {

ACE_Thread_Mutex s_creationLock;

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

class OvConnectionManager::Acceptors {
public:
    ACE_Acceptor<OvConnectionT<ACE_SOCK_Stream>, ACE_SOCK_Acceptor> plain;
    ACE_Acceptor<OvConnectionT<ACE_SSL_SOCK_Stream>, ACE_SSL_SOCK_Acceptor> ssl;
    bool plainOpen = false;
    bool sslOpen = false;
};

OvConnectionManager& OvConnectionManager::instance()
{
    static OvConnectionManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_creationLock);
    if (!s_instance)
        s_instance = new OvConnectionManager(); // kept until process exit
    return *s_instance;
}

OvConnectionManager::OvConnectionManager(bool registerListener)
    : OvConfigListener(L"OvConnectionManager", registerListener), OvLifecycleListener(L"OvConnectionManager"),
      m_acceptors(std::make_unique<Acceptors>())
{
}

OvConnectionManager::~OvConnectionManager()
{
    stop();
    if (m_trustStore)
        X509_STORE_free(m_trustStore);
}

void OvConnectionManager::stop()
{
    Guard guard(m_lock);
    // Acceptors belong to the event loop: close them before it ends.
    if (m_acceptors->plainOpen)
        m_acceptors->plain.close();
    if (m_acceptors->sslOpen)
        m_acceptors->ssl.close();
    m_acceptors->plainOpen = m_acceptors->sslOpen = false;
    m_listening = false;
}

// --- configuration ---------------------------------------------------------

void OvConnectionManager::configure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    configureListen(root);
    if (const OvConfigElement* proxy = root.getChild(L"proxy")) {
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
