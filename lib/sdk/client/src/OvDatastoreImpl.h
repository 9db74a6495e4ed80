// The core's start and stop on behalf of the client, and the core's login
// handler: it asks the program's authentication handler for credentials and
// turns login results, version verdicts, sync events and the network check
// into the connection codes of OvClientStatus, reported synchronously on the
// reporting thread to every connection listener in order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OvDatastore.h"
#include "OvLoginHandler.h"
#include "OvPlatformEventListener.h"
#include "OvString.h"
#include "OvTaskGroup.h"

class OvConfigElement;
class OvLogger;
class OvNetworkProbe;
class OvVersion;

namespace OVIMPL {

class OvSessionImpl;
class OvTaskNotificationPolicy;

class OvDatastoreImpl : public OV::OvDatastore, public OvLoginHandler, public OvPlatformEventListener {
public:
    static OvLogger* log();
    // The core's own version, as the client reports it.
    static const OvVersion& coreVersion();
    // How long after a volume bootstrap starts an unanswered login makes the
    // network check run.
    static constexpr std::chrono::milliseconds kProbeDelay{20000};

    // The policy (not owned) must outlive the facade; its task manager runs
    // sync events, the session-created notice and the network check.
    explicit OvDatastoreImpl(OvTaskNotificationPolicy* policy);
    ~OvDatastoreImpl() override;
    OvDatastoreImpl(const OvDatastoreImpl&) = delete;
    OvDatastoreImpl& operator=(const OvDatastoreImpl&) = delete;

    void addListener(OV::OvSessionListener* listener) override;
    void addConnectionListener(OV::OvConnectionListener* listener) override;
    void setStartMode(int mode) override { m_startMode = mode; }
    void requestManualSync() override;
    void startSync() override;
    void stopSync() override;
    void setSslCertificate(bool verifyPeer, const wchar_t* caFile) override;
    void setBandwidthLimit(int percent) override;
    void setThrottleEnabled(bool enabled) override;
    void setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds) override;
    void setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                  const wchar_t* domain) override;
    void start(const wchar_t* dataDirectory, const wchar_t* host, int port, bool useSsl, const wchar_t* agentName,
               OV::OvVersion agentVersion, const wchar_t* agentHostInfo, OV::OvAuthHandler* authHandler) override;
    void shutdown() override;

    // Gives a start in progress up: a wait for the service's volume id or
    // for the program's credentials ends, and nothing is reported from then
    // on. The client calls it before it stops the start's thread; the
    // destructor calls it too.
    void abandonStart();

    // The public web host (and port) the network check tries directly;
    // empty: the service's host. Before start; the configuration's
    // "network_check" element (host, port, delay_ms) overrides both.
    void setProbeHost(const std::string& host, int port);
    // Before start; tests shorten the wait.
    void setProbeDelay(std::chrono::milliseconds delay) { m_probeDelay = delay; }
    // The session of the last successful start, or null.
    OvSessionImpl* getSession() const { return m_session.get(); }

    // OvLoginHandler
    bool getLogin(OvLoginInfo& login, int32_t reserved, const OvString& defaultDomain) override;
    void loginAbandoned() override;
    void loginResult(const OvLoginInfo& login, int32_t code) override;
    void versionIncompatible(const OvCapability& capability) override;
    void notifyVolBootstrapStarting() override;
    void notifyVolBootstrapDone() override {}

    // OvPlatformEventListener
    bool acceptsEvent(OvPlatformEvent* event) override;
    void handleEvent(OvPlatformEvent* event) override;

private:
    void report(int32_t code);
    // The start's steps; a code to report (0: none).
    int32_t runStart(const OvString& dataDirectory, bool useSsl, const OvString& agentName,
                     OV::OvVersion agentVersion, const OvString& agentHostInfo);
    void applyNetworkSettings(bool useSsl);
    void applyNetworkCheckSettings(const OvConfigElement& root);
    void queueProbe();
    void runProbe();
    void notifySessionCreated();
    // Deletes the session, from the notification thread too.
    void closeSession();

    std::unique_ptr<OvSessionImpl> m_session;
    OvTaskNotificationPolicy* m_policy;
    int m_startMode = 0;
    OvString m_host;
    int m_port = 0;
    bool m_sslSet = false;
    bool m_verifyPeer = false;
    OvString m_caFile;
    bool m_bandwidthSet = false;
    int m_bandwidthLimit = 0;
    bool m_updateCheckSet = false;
    OvString m_updateUrl;
    int m_updatePeriod = 0;
    bool m_proxySet = false;
    OvString m_proxyHost;
    int m_proxyPort = 0;
    OvString m_proxyUser;
    OvString m_proxyPassword;
    OvString m_proxyDomain;
    std::string m_probeHost;
    int m_probePort = 443;
    std::chrono::milliseconds m_probeDelay = kProbeDelay;
    std::unique_ptr<OvNetworkProbe> m_probe;
    OvTaskGroup m_probeGroup;
    std::atomic<bool> m_loginAnswered{false};
    OV::OvAuthHandler* m_authHandler = nullptr;
    // The auth handler is being asked now (getLogin).
    std::atomic<bool> m_asking{false};
    // The manual handler's ticket of the request asked last.
    std::atomic<uint64_t> m_askTicket{0};
    std::atomic<bool> m_abandoned{false};
    // A start got past its settings: the services are the process's and
    // start once, so a later start (a second connect) changes nothing.
    std::atomic<bool> m_startBegun{false};
    bool m_lastConnected = false;
    OvTaskGroup m_notifyGroup;
    std::vector<OV::OvConnectionListener*> m_connectionListeners;
    std::vector<OV::OvSessionListener*> m_sessionListeners;
};

} // namespace OVIMPL
