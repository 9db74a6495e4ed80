// The process-wide owner of the connection layer's configuration: listen
// addresses, HTTP proxy, SSL certificate, key and trusted CAs, and the upload
// throttle; it opens the listening sockets. Configured by the configuration
// manager (or by the client's settings through the same calls); listening
// starts from the last lifecycle step (OvListenForConnections).
//
// SSL: outgoing connections verify the server's certificate against the
// trusted CAs and its host name unless verification is explicitly switched
// off; TLS 1.2 is the lowest version spoken either way.
//
// Locks, in order: the manager lock, then the throttle-listener lock. The
// listeners are called without the manager lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvString.h"

class ACE_SSL_Context;
class OvConnectionThrottleConfigListener;
class OvLogger;
typedef struct ssl_st SSL;
typedef struct x509_store_st X509_STORE;

class OvConnectionManager : public OvConfigListener, public OvLifecycleListener {
public:
    static OvConnectionManager& instance();

    // registerListener: false keeps a test's own manager away from the
    // configuration manager. The listening side's certificate goes into the
    // process-wide SSL context, which accepted SSL streams use.
    explicit OvConnectionManager(bool registerListener = true);
    ~OvConnectionManager() override;

    // Reads "listen", "proxy", "ssl" and "upload_throttle".
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override;

    void initialize() override {}
    void start() override {}
    void stop() override;
    void cleanup() override {}

    // Proxy. userName, password and domain are kept when not given.
    void setProxy(const OvString& host, uint16_t port, const OvString* userName = nullptr,
                  const OvString* password = nullptr, const OvString* domain = nullptr);
    bool isProxyConfigured();
    bool getStartWithProxy();
    OvString getProxyHost();
    uint16_t getProxyPort();
    OvString getProxyUserName();
    bool getBackoffReconnect();
    void setNtlmUseSspi(bool use);
    bool getNtlmUseSspi();

    // Upload throttle. False (and nothing stored) for a utilization above
    // 100 or a reset that is neither 0 nor greater than the burst.
    bool setUploadThrottle(unsigned utilization, unsigned reset, unsigned burst);
    void setThrottleEnabled(bool enabled);
    bool isThrottleConfigured();
    void getThrottleParams(unsigned& burst, unsigned& reset, unsigned& utilization);
    void addThrottleListener(OvConnectionThrottleConfigListener* listener);
    void removeThrottleListener(OvConnectionThrottleConfigListener* listener);
    void notifyThrottleListeners();

    // SSL. The listening side's certificate (a PEM chain: the certificate,
    // then any intermediate CAs) and key go into the listening context; a
    // mismatch is logged at error.
    void loadCertificateAndKey(const OvString& certificateFile, const OvString& keyFile);
    // The CAs that outgoing connections trust. A file that cannot be loaded
    // throws OvInvalidConfigException and leaves outgoing SSL connections
    // refused until a file loads: a broken trust store must never turn into
    // connecting unverified.
    void loadTrustedCAs(const OvString& caFile);
    // Verification of servers is on unless switched off; switching it off is
    // logged at warning.
    void setVerifyPeer(bool verify);
    bool getVerifyPeer();
    // Sets TLS 1.2 as the lowest version of a context.
    void configureSslContext(ACE_SSL_Context* context);
    // Prepares an outgoing SSL stream before its handshake: TLS 1.2 at least,
    // and, with verification on, the trusted CAs (the system's when none
    // was loaded), the peer's host name (or IP address) as the name the
    // certificate must carry, and the name sent for virtual hosting. False
    // when the connection must not be made (the trust store failed to load).
    bool prepareOutgoingSsl(SSL* ssl, const OvString& host);

    // Listening.
    void startListening();
    void openAcceptors();
    bool isListening();
    bool isOwnAcceptor(const void* acceptor);
    // The ports the acceptors are bound to (0 when not listening).
    uint16_t getPlainListenPort();
    uint16_t getSslListenPort();

    static OvLogger* s_plog;

private:
    class Acceptors;
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    void configureListen(const OvConfigElement& root);
    void configureSsl(const OvConfigElement& root);

    ACE_Recursive_Thread_Mutex m_lock;

    ACE_INET_Addr m_plainListenAddr;
    ACE_INET_Addr m_sslListenAddr;
    bool m_plainListenConfigured = false;
    bool m_sslListenConfigured = false;
    bool m_listening = false;
    bool m_backoffReconnect = false;
    std::unique_ptr<Acceptors> m_acceptors;

    bool m_proxyConfigured = false;
    bool m_startWithProxy = false;
    bool m_ntlmUseSspi = false;
    OvString m_proxyHost;
    uint16_t m_proxyPort = 0;
    OvString m_proxyUserName;
    OvString m_proxyPassword;
    OvString m_proxyDomain;

    bool m_throttleConfigured = false;
    unsigned m_utilization = 0;
    unsigned m_burst = 0;
    unsigned m_reset = 0;
    ACE_Thread_Mutex m_listenerLock;
    std::set<OvConnectionThrottleConfigListener*> m_throttleListeners;

    bool m_verifyPeer = true;
    bool m_trustStoreFailed = false;
    X509_STORE* m_trustStore = nullptr; // owned
};
