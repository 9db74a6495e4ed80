// The process-wide owner of every connection of the core and of the
// connection layer's configuration. A channel hands it a server address; it
// finds or makes the connection (shared ones by host, port and SSL flag, or a
// private one), attaches the channel and connects, directly or through the
// configured HTTP proxy, remembering which route last worked. It enters
// accepted connections, tears closing ones down one at a time on its own
// thread ("OvConnectionManager") under a watchdog
// ("OvConnectionManagerDeadlockDetector") that ends the process when a
// teardown hangs, and answers whether the network is up and whether a host
// accepts a connection. From start it is the installed channel connector and
// connection supervisor of the net layer. Its configuration: listen
// addresses, HTTP proxy, SSL certificate, key and trusted CAs, and the upload
// throttle; it opens the listening sockets (OvListenForConnections).
//
// SSL: outgoing connections verify the server's certificate against the
// trusted CAs and its host name unless verification is explicitly switched
// off; TLS 1.2 is the lowest version spoken either way.
//
// Threads: connectChannel and testConnection run on the caller's thread
// (SSL and proxy connects block it); reportSuccess, addNewConnection and
// removeConnection on event-loop threads; teardowns on the manager's thread.
// Once the manager has started, a delayed connect (whose timer fires on an
// event-loop thread) and a retry of a connection lost in its set-up (asked
// for on the teardown thread) run on the manager's connect threads: name
// resolution, SSL handshakes and proxy exchanges may each wait for long.
//
// Locks, in order: the manager lock, then a connection's setup-state lock;
// the manager lock, then the throttle-listener lock, then a throttle's own
// lock (connections, whose throttles register as listeners, are made under
// the manager lock, and the throttles are notified with both held and read
// the parameters through the recursive manager lock); the teardown lock on
// its own. The manager lock is never held while connecting, closing or
// scheduling timers (the event loop's threads take it while they hold the
// event loop's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <ace/Time_Value.h>

#include "OvChannelConnector.h"
#include "OvConfigListener.h"
#include "OvConnectionMetrics.h"
#include "OvConnectionRef.h"
#include "OvConnectionSupervisor.h"
#include "OvLifecycleListener.h"
#include "OvNetworkMetricAggregator.h"
#include "OvProxyCredentials.h"
#include "OvString.h"
#include "OvThrottleConfigSource.h"

class ACE_SSL_Context;
class OvConnectionThrottleConfigListener;
class OvHTTPProxyConnector;
class OvLogger;
class OvNetworkStatusFunctor;
class OvProxyConnector;
class OvServerAddr;
class OvThreadTaskManager;
class OvTaskGroup;
typedef struct ssl_st SSL;
typedef struct x509_store_st X509_STORE;

class OvConnectionManager : public OvConfigListener,
                            public OvLifecycleListener,
                            public OvChannelConnector,
                            public OvConnectionSupervisor,
                            public OvThrottleConfigSource {
public:
    // How long a teardown may take before the watchdog ends the process, and
    // the exit code it ends it with.
    static constexpr int kTeardownTimeoutSeconds = 120;
    // Threads for delayed connects and retries, which must not wait on an
    // event-loop thread or the teardown thread.
    static constexpr int kConnectThreads = 2;
    static constexpr int kDeadlockExitCode = 3;

    using ProxyConnectorFactory = std::function<std::unique_ptr<OvProxyConnector>()>;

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
    // Starts the teardown thread (and the watchdog's, when deadlock detection
    // is on) and installs the manager as the net layer's channel connector
    // and connection supervisor. Every start opens the connectors anew, on
    // the event loop's reactor of that time (the event loop may have been
    // closed and started again since the last one).
    void start() override;
    // Closes every connection in the tables and empties them; the acceptors
    // close too, and the connectors let go of the event loop's reactor. A
    // connection lost in its set-up is not retried from then on. The
    // threads run on until destruction, for the teardowns.
    void stop() override;
    void cleanup() override {}

    // --- connections (OvChannelConnector, OvConnectionSupervisor) -------------
    void connectChannel(const OvServerAddr& address, OvMessageChannel& channel, bool shared, int delaySeconds,
                        OvLoginHandler* loginOverride) override;
    OvConnection* replaceConnection(OvConnection& lost, const OvServerAddr& address, OvMessageChannel& channel,
                                    bool shared) override;
    // Connects by the route the last success took (through the proxy first
    // once one is configured), on the caller's thread.
    void initiateConnection(OvConnection& connection);
    // Connects by the given route (a retry): on a connect thread once
    // started, else on the caller's. Throws OvSysException when a connector
    // cannot be opened; a connect that fails closes the connection, which
    // hands the failure to its channels' retry policy.
    void initiateConnection(OvConnection& connection, bool throughProxy) override;
    bool isBackoffReconnect() override { return getBackoffReconnect(); }
    bool isOwnAcceptor(const void* acceptor) override;
    // False when a connection for the same peer and socket class is entered,
    // once the manager has stopped listening, or when the accepted
    // connections open already reach the limit in all or from the peer's
    // address (OvPeerLimits; the peer is told).
    bool addNewConnection(OvConnection* connection) override;
    // A socket closed: accepting goes on if it paused for lack of
    // descriptors. Takes no manager lock.
    void socketClosed(OvConnection* connection) override;
    // Learns the route from the connection's setup state, which it drops.
    void reportSuccess(OvConnection* connection) override;
    void removeConnection(OvConnection* connection) override;
    void scheduleTeardown(OvConnection* connection) override;
    // The delayed-connect timer fired (on an event-loop thread).
    void initiateConnection(OvConnection* connection) override;
    // From now on connect requests enter their connection but do not connect.
    void setVersionIncompatible() override;
    bool isVersionIncompatible();

    // An interface is up with an address, not the loopback, and there is a
    // default route (ovplatform::isNetworkAlive).
    bool isNetworkAvailable();
    // Tells the functor (owned from now on) once whether host accepts a TCP
    // connection on port within timeoutSeconds (negative: no limit).
    void testConnection(std::unique_ptr<OvNetworkStatusFunctor> functor, int timeoutSeconds, int port,
                        const std::string& host);

    // The watchdog over teardowns; on unless switched off (before start).
    void setDeadlockDetection(bool on);
    // How long a teardown may take (kTeardownTimeoutSeconds unless set).
    void setTeardownTimeout(const ACE_Time_Value& timeout);
    // Turns a host name and port into an address; false when it cannot.
    // The system's resolver unless replaced (tests hold a connect there).
    using Resolver = std::function<bool(const OvString& host, uint16_t port, ACE_INET_Addr& out)>;
    void setResolver(Resolver resolver);
    // Makes the proxy connectors; until one is installed, connecting through
    // the proxy fails (and the retry goes direct).
    void setProxyConnectorFactory(ProxyConnectorFactory factory);
    // Connections in the shared and in the unshared table.
    size_t getSharedConnectionCount();
    size_t getUnsharedConnectionCount();

    // Proxy. userName, password and domain are kept when not given.
    void setProxy(const OvString& host, uint16_t port, const OvString* userName = nullptr,
                  const OvString* password = nullptr, const OvString* domain = nullptr);
    bool isProxyConfigured() override;
    bool getStartWithProxy();
    OvString getProxyHost();
    uint16_t getProxyPort();
    OvString getProxyUserName();
    OvProxyCredentials getProxyCredentials();
    // Copies host, port and account into a proxy connector before a connect.
    void configureProxyConnector(OvHTTPProxyConnector& connector);
    // The bound on a connect that blocks the caller (SSL handshake, proxy
    // tunnel): a server or proxy that accepts TCP and never answers must not
    // hold the caller's thread for good. Seconds, "connect_timeout" of the
    // proxy section.
    static constexpr unsigned kDefaultConnectTimeout = 30;
    void setConnectTimeout(unsigned seconds);
    unsigned getConnectTimeout();
    bool getBackoffReconnect();
    void setNtlmUseSspi(bool use);
    bool getNtlmUseSspi();

    // Upload throttle. False (and nothing stored) for a utilization above
    // 100 or a reset that is neither 0 nor greater than the burst.
    bool setUploadThrottle(unsigned utilization, unsigned reset, unsigned burst);
    void setThrottleEnabled(bool enabled);
    bool isThrottleConfigured() override;
    void getThrottleParams(unsigned& burst, unsigned& reset, unsigned& utilization) override;
    void addThrottleListener(OvConnectionThrottleConfigListener* listener) override;
    void removeThrottleListener(OvConnectionThrottleConfigListener* listener) override;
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
    // The ports the acceptors are bound to (0 when not listening).
    uint16_t getPlainListenPort();
    uint16_t getSslListenPort();

    static OvLogger* s_plog;

private:
    class Acceptors;
    class Connectors;
    class TeardownTask;
    class TeardownTimeoutTask;
    class ConnectTask;
    // The route of a connect: the last success's, or a given one.
    enum class Route { LastSuccess, Direct, Proxy };
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    // Shared connections are told apart by their address text and their
    // socket class: an SSL request must never be handed a plain connection.
    struct SharedKey {
        OvString text;
        bool ssl;
        bool operator==(const SharedKey& other) const { return ssl == other.ssl && text == other.text; }
    };
    struct SharedKeyHash {
        size_t operator()(const SharedKey& key) const;
    };

    // A new connection of the class the flag selects, its peer set.
    static OvConnection* makeConnection(const OvServerAddr& address);
    static bool isSsl(const OvConnection& connection);
    // Opens the connectors of the connection's class once. Manager lock held.
    void openConnectors(bool ssl);
    // Hands the connect to a connect thread; false when not started.
    bool queueConnect(OvConnection& connection, Route route);
    // Connects by the route on the calling thread.
    void connectByRoute(OvConnection& connection, bool throughProxy);
    void connectDirect(OvConnection& connection, bool ssl);
    void connectThroughProxy(OvConnection& connection, bool ssl);
    // Opens a connection whose stream a proxy connector has connected.
    int activate(OvConnection& connection, bool ssl, void* connector);
    void connectFailed(OvConnection& connection, int err, const OvString& detail);
    void runTeardown(OvConnection* connection);
    void teardownDone();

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
    unsigned m_connectTimeout = kDefaultConnectTimeout;

    bool m_throttleConfigured = false;
    unsigned m_utilization = 0;
    unsigned m_burst = 0;
    unsigned m_reset = 0;
    ACE_Thread_Mutex m_listenerLock;
    std::set<OvConnectionThrottleConfigListener*> m_throttleListeners;

    bool m_verifyPeer = true;
    bool m_trustStoreFailed = false;
    X509_STORE* m_trustStore = nullptr; // owned

    std::unordered_map<SharedKey, OvConnectionRef, SharedKeyHash> m_shared;
    std::map<OvConnection*, OvConnectionRef> m_unshared;
    // Connections counted open, so each is counted closed once.
    std::set<OvConnection*> m_counted;
    // Accepted connections entered and not yet removed, by peer host.
    std::map<OvConnection*, OvString> m_acceptedHosts;
    std::unordered_map<OvString, uint32_t> m_acceptedPerHost;
    int64_t m_lastRefusalReportMs = 0;
    uint64_t m_refusalsUnreported = 0;
    bool m_versionIncompatible = false;
    std::unique_ptr<Connectors> m_connectors;
    ProxyConnectorFactory m_proxyConnectorFactory;
    Resolver m_resolver;

    bool m_started = false;
    // Between stop and the next start: the tables were emptied, so the
    // teardowns still to come find their connections gone, as expected.
    bool m_stopped = false;
    bool m_deadlockDetection = true;
    ACE_Time_Value m_teardownTimeout{kTeardownTimeoutSeconds};
    std::unique_ptr<OvThreadTaskManager> m_teardownTasks;
    // Guards the teardown group, which event-loop threads reach without the
    // manager lock; a leaf.
    ACE_Thread_Mutex m_teardownLock;
    std::unique_ptr<OvTaskGroup> m_teardownGroup;
    // Delayed connects and retries (teardown lock, like the teardown
    // group).
    std::unique_ptr<OvThreadTaskManager> m_connectTasks;
    std::unique_ptr<OvTaskGroup> m_connectGroup;
    std::atomic<bool> m_plainConnectorOpen{false};
    std::unique_ptr<OvThreadTaskManager> m_detectorTasks;
    // What start replaced, put back at destruction.
    OvChannelConnector* m_previousConnector = nullptr;
    OvConnectionSupervisor* m_previousSupervisor = nullptr;
    bool m_installed = false;

    OvConnectionMetrics m_connectionMetrics;
    OvNetworkMetricAggregator m_networkMetrics;
};
