#include "OvDatastoreImpl.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "OvAuthInfoImpl.h"
#include "OvClientFileStart.h"
#include "OvClientStatus.h"
#include "OvConfigElement.h"
#include "OvConfigManager.h"
#include "OvConfigUserLoader.h"
#include "OvConnectionListener.h"
#include "OvConnectionManager.h"
#include "OvDatastoreAuthHandler.h"
#include "OvEventLoop.h"
#include "OvException.h"
#include "OvFsDb.h"
#include "OvFsManager.h"
#include "OvFsSyncStorageProvider.h"
#include "OvLifecycleManager.h"
#include "OvLifecycleRegistration.h"
#include "OvLog.h"
#include "OvLoginInfo.h"
#include "OvManualAuthHandlerImpl.h"
#include "OvLoginManager.h"
#include "OvLoginResult.h"
#include "OvManualAuthHandler.h"
#include "OvNetworkCheck.h"
#include "OvNetworkProbe.h"
#include "OvNetworkStatusFunctor.h"
#include "OvPath.h"
#include "OvPhotosStatusManager.h"
#include "OvPlatformFile.h"
#include "OvPlatformEventTypes.h"
#include "OvProtoChannel.h"
#include "OvProtocolManager.h"
#include "OvServerAddr.h"
#include "OvSessionImpl.h"
#include "OvSessionListener.h"
#include "OvSyncManager.h"
#include "OvThreadTaskManager.h"
#include "OvTask.h"
#include "OvTaskNotificationPolicy.h"
#include "OvUpdateManager.h"
#include "OvVersion.h"
#include "OvVolumeBootstrapChannel.h"

namespace OVIMPL {

namespace {

constexpr unsigned kThrottleBurstMs = 5000;
constexpr unsigned kThrottleResetMs = 15000;

// A one-off call on a task group; the group owns and frees it.
class DatastoreCallTask : public OvTask {
public:
    DatastoreCallTask(OvTaskGroup& group, const ACE_Time_Value& delay, std::function<void()> call)
        : OvTask(0, group.getManager(), delay), m_call(std::move(call))
    {
    }
    void execute() override { m_call(); }

private:
    std::function<void()> m_call;
};

void addDatastoreCall(OvTaskGroup& group, std::chrono::milliseconds delay, std::function<void()> call)
{
    ACE_Time_Value due;
    due.msec(static_cast<long>(delay.count()));
    group.addTask(new DatastoreCallTask(group, due, std::move(call)));
}

// The network check's view of the connection manager.
class ConnectionManagerProbe : public OvNetworkProbe {
public:
    bool isNetworkAvailable() override { return OvConnectionManager::instance().isNetworkAvailable(); }
    void testConnection(std::function<void(bool)> done, int timeoutSeconds, int port, const std::string& host) override
    {
        OvConnectionManager::instance().testConnection(std::make_unique<ProxyRequiredFunctor>(std::move(done)),
                                                       timeoutSeconds, port, host);
    }

private:
    class ProxyRequiredFunctor : public OvNetworkStatusFunctor {
    public:
        explicit ProxyRequiredFunctor(std::function<void(bool)> done) : m_done(std::move(done)) {}
        void operator()(bool connected) override { m_done(connected); }

    private:
        std::function<void(bool)> m_done;
    };
};

OvString textOf(const wchar_t* text) { return text ? OvString(text) : OvString(); }

bool fileExists(const OvPath& path)
{
    struct stat status {};
    return ::stat(ovToOsString(path.getPath()).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

OvLogger* OvDatastoreImpl::log()
{
    static OvLogger* const log = ovGetLogger(L"sdk.datastore");
    return log;
}

const OvVersion& OvDatastoreImpl::coreVersion()
{
    static const OvVersion version(1, 5, 0, 44676, 20090123);
    return version;
}

OvDatastoreImpl::OvDatastoreImpl(OvTaskNotificationPolicy* policy)
    : OvPlatformEventListener(policy->getTaskManager()),
      m_policy(policy),
      m_probe(std::make_unique<ConnectionManagerProbe>()),
      m_probeGroup(nullptr, true, true),
      m_notifyGroup(policy->getTaskManager(), true, true)
{
    OvLoginManager::instance().setLoginHandler(this);
    attach();
}

OvDatastoreImpl::~OvDatastoreImpl()
{
    abandonStart();
    OvLoginManager& login = OvLoginManager::instance();
    OvLoginHandler* current = login.removeLoginHandler();
    if (current && current != this)
        login.setLoginHandler(current);
    m_connectionListeners.clear();
    m_sessionListeners.clear();
    shutdown();
    m_probeGroup.stop();
    m_notifyGroup.stop();
    closeSession();
    detach();
}

void OvDatastoreImpl::closeSession()
{
    if (!m_session)
        return;
    // Closing the session waits for its queries' deliveries, which are
    // queued for the notification thread. A program deletes its client from
    // its own loop, on that very thread: there another thread closes the
    // session while this one runs the deliveries it waits for.
    if (m_policy->isBackground() || !m_policy->isNotificationThread()) {
        m_session.reset();
        return;
    }
    std::atomic<bool> closed{false};
    std::thread closer([this, &closed] {
        m_session.reset();
        closed = true;
    });
    while (!closed) {
        if (m_policy->processNotifications() == 0)
            std::this_thread::yield();
    }
    closer.join();
}

void OvDatastoreImpl::addListener(OV::OvSessionListener* listener)
{
    if (listener)
        m_sessionListeners.push_back(listener);
}

void OvDatastoreImpl::addConnectionListener(OV::OvConnectionListener* listener)
{
    if (listener)
        m_connectionListeners.push_back(listener);
}

void OvDatastoreImpl::requestManualSync() { OvSyncManager::instance().requestManualSync(); }
void OvDatastoreImpl::startSync() { OvSyncManager::instance().manualStart(); }
void OvDatastoreImpl::stopSync() { OvSyncManager::instance().stop(); }

void OvDatastoreImpl::setSslCertificate(bool verifyPeer, const wchar_t* caFile)
{
    m_sslSet = true;
    m_verifyPeer = verifyPeer;
    m_caFile = textOf(caFile);
}

void OvDatastoreImpl::setBandwidthLimit(int percent)
{
    m_bandwidthSet = true;
    m_bandwidthLimit = percent;
}

void OvDatastoreImpl::setThrottleEnabled(bool enabled)
{
    // Stored under the manager's lock; its throttle listeners hear it after.
    OvConnectionManager::instance().setThrottleEnabled(enabled);
}

void OvDatastoreImpl::setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds)
{
    m_updateCheckSet = true;
    m_updateUrl = textOf(versionInfoUrl);
    m_updatePeriod = periodSeconds;
}

void OvDatastoreImpl::setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                               const wchar_t* domain)
{
    m_proxySet = true;
    m_proxyHost = textOf(host);
    m_proxyPort = port;
    m_proxyUser = textOf(user);
    m_proxyPassword = textOf(password);
    m_proxyDomain = textOf(domain);
}

void OvDatastoreImpl::setProbeHost(const std::string& host, int port)
{
    m_probeHost = host;
    m_probePort = port;
}

void OvDatastoreImpl::abandonStart()
{
    m_abandoned = true;
    // A first start waits in its volume's bootstrap for as long as the
    // service does not answer.
    OvVolumeBootstrapChannel::cancelBootstraps();
    if (m_asking) {
        if (auto* manual = dynamic_cast<OvManualAuthHandlerImpl*>(m_authHandler))
            manual->abandonRequest(m_askTicket);
    }
}

void OvDatastoreImpl::report(int32_t code)
{
    // A program that gave its client up hears nothing more of it.
    if (m_abandoned)
        return;
    for (OV::OvConnectionListener* listener : m_connectionListeners)
        listener->connectionStatusChanged(code);
}

void OvDatastoreImpl::start(const wchar_t* dataDirectory, const wchar_t* host, int port, bool useSsl,
                            const wchar_t* agentName, OV::OvVersion agentVersion, const wchar_t* agentHostInfo,
                            OV::OvAuthHandler* authHandler)
{
    if (!dataDirectory || !host || port == 0) {
        OV_LOG(log(), 5, L"start refused: no data directory, host or port");
        report(OvClientStatus::CONFIGURATION_ERROR);
        return;
    }
    // The first start's outcome reaches the program as codes; a second one
    // would register every service's listener again and report the
    // services' refusal to initialize twice as a configuration error.
    if (m_startBegun.exchange(true)) {
        OV_LOG(log(), 6, L"start ignored: the client was started before");
        return;
    }
    m_host = host;
    m_port = port;
    m_authHandler = authHandler;
    m_abandoned = false;
    OvVolumeBootstrapChannel::allowBootstraps();
    // Any failure of the start reports a code: a program that heard nothing
    // would wait for a session for good.
    int32_t code = 0;
    try {
        code = runStart(dataDirectory, useSsl, textOf(agentName), agentVersion, textOf(agentHostInfo));
    } catch (const OvException& e) {
        OV_LOG(log(), 5, L"the start failed: " << e.getMessage());
        code = OvClientStatus::CONFIGURATION_ERROR;
    } catch (const std::exception& e) {
        OV_LOG(log(), 5, L"the start failed: " << ovFromOsString(e.what()));
        code = OvClientStatus::CONFIGURATION_ERROR;
    }
    if (code != 0)
        report(code);
}

int32_t OvDatastoreImpl::runStart(const OvString& dataDirectory, bool useSsl, const OvString& agentName,
                                  OV::OvVersion agentVersion, const OvString& agentHostInfo)
{
    registerLifecycleListeners();
    OvProtoChannel::install();
    OvLifecycleManager& lifecycle = *OvLifecycleManager::instance();
    lifecycle.addListener(&OvConfigUserLoader::instance());

    OvProtocolManager& protocol = OvProtocolManager::instance();
    protocol.setAgentName(agentName);
    protocol.setAgentVersion(OvVersion(static_cast<uint8_t>(agentVersion.major),
                                       static_cast<uint8_t>(agentVersion.minor), 0));
    protocol.setHostInfo(agentHostInfo);

    if (lifecycle.initialize() != OvLifecycleManager::DONE) {
        OV_LOG(log(), 5, L"the services did not initialize");
        return OvClientStatus::CONFIGURATION_ERROR;
    }

    const OvPath directory(dataDirectory);
    // Everything the start makes lives there: a folder that cannot be made
    // is the program's setting at fault, not a database.
    std::error_code made;
    std::filesystem::create_directories(ovToOsString(dataDirectory), made);
    if (made || !std::filesystem::is_directory(ovToOsString(dataDirectory), made)) {
        OV_LOG(log(), 5, L"the data directory " << dataDirectory << L" cannot be made");
        return OvClientStatus::CONFIGURATION_ERROR;
    }
    // It holds the saved login, the databases and the configuration: the
    // user's alone, whatever the umask made of it or of the configuration
    // the program wrote there before this start (an earlier version's too).
    // What the start adds is made inside it with the owner's modes.
    if (!ovplatform::restrictDirectoryToOwner(ovToOsString(dataDirectory)))
        OV_LOG(log(), 5, L"could not restrict the data directory " << dataDirectory << L" to its owner");
    OvConfigManager& config = OvConfigManager::instance();
    config.setProperties(L"DataDirectory=" + dataDirectory);
    OvPath overrideFile(directory);
    overrideFile.append(OvPath(L"sdk_override.conf"));
    OvPath configFile(directory);
    configFile.append(OvPath(L"sdk.conf"));
    const bool useOverride = fileExists(overrideFile);
    try {
        if (useOverride)
            config.load(overrideFile.getPath());
        else if (fileExists(configFile))
            config.load(configFile.getPath());
    } catch (const OvException& e) {
        OV_LOG(log(), 5, L"the configuration did not load: " << e.getMessage());
        return OvClientStatus::CONFIGURATION_ERROR;
    }

    applyNetworkCheckSettings(config.getRoot());
    // The login names the user in the service's own user domain, as the
    // service's user database holds it: a login in no domain is refused as
    // an unknown user. A domain set before (a configured login) stays.
    OvLoginManager& logins = OvLoginManager::instance();
    if (logins.getLoginDomain().empty())
        logins.setLoginDomain(OvDatastoreAuthHandler::kDefaultUserDomain);

    // An override configuration describes storage, volumes and databases
    // itself.
    if (!useOverride) {
        int32_t status = OvClientFileStart::registerLocalStorage(directory);
        if (status != 0) {
            OV_LOG(log(), 5, L"the data directory " << dataDirectory << L" cannot hold stored files");
            return OvClientStatus::CONFIGURATION_ERROR;
        }
        if (OvClientFileStart::setupLocalVolume(directory, m_startMode) != 0)
            return OvClientStatus::CONFIGURATION_ERROR;
        // The engine's own start needs the user's workspace, known only
        // once signed in: here its local file database is opened and the
        // engine installed, so a database it cannot use stops the start.
        if (!OvFsManager::instance()) {
            auto engine = std::make_unique<OvFsManager>(dataDirectory);
            if (!engine->getFsDb().initialize()) {
                OV_LOG(log(), 5, L"the local file database in " << dataDirectory << L" did not open");
                return OvClientStatus::LOCAL_DATABASE_ERROR;
            }
            // The versions the engine links name their local files through
            // it: without it every file found in a sync folder fails to
            // upload.
            OvFsSyncStorageProvider::install(&engine->getFsDb());
            // Never freed: the engine lives until the process ends.
            OvFsManager::setInstance(engine.release());
        }
        status = OvClientFileStart::enableFileCache(directory, m_startMode);
        if (status != 0)
            return OvClientStatus::CONFIGURATION_ERROR;
        applyNetworkSettings(useSsl);
    }

    if (lifecycle.start() != OvLifecycleManager::DONE) {
        OV_LOG(log(), 5, L"a service failed to start; no session");
        return OvClientStatus::CONFIGURATION_ERROR;
    }

    auto session = std::make_unique<OvSessionImpl>(m_policy);
    m_session = std::move(session);
    m_notifyGroup.start();
    addDatastoreCall(m_notifyGroup, std::chrono::milliseconds(0), [this] { notifySessionCreated(); });

    if (m_updateCheckSet) {
        OvUpdateManager& updates = OvUpdateManager::instance();
        updates.configure(m_updateUrl, m_updatePeriod, coreVersion(), agentName);
        updates.start();
    }
    return 0;
}

void OvDatastoreImpl::applyNetworkSettings(bool useSsl)
{
    OvConnectionManager& connections = OvConnectionManager::instance();
    if (m_sslSet) {
        connections.loadTrustedCAs(m_caFile);
        connections.setVerifyPeer(m_verifyPeer);
    }
    if (m_proxySet)
        connections.setProxy(m_proxyHost, static_cast<uint16_t>(m_proxyPort), &m_proxyUser, &m_proxyPassword,
                             &m_proxyDomain);
    if (m_bandwidthSet) {
        // The connection manager refuses a share above 100 percent; the
        // start goes on without a throttle.
        if (m_bandwidthLimit < 0 ||
            !connections.setUploadThrottle(static_cast<unsigned>(m_bandwidthLimit), kThrottleResetMs,
                                           kThrottleBurstMs))
            OV_LOG(log(), 5, L"bandwidth limit " << m_bandwidthLimit << L" refused");
    }
    OvEventLoop::instance()->setNumThreads(1);
    connections.setDeadlockDetection(false);
    OvSyncManager::instance().setSyncServer(OvServerAddr(m_host, static_cast<uint16_t>(m_port), useSsl));
}

void OvDatastoreImpl::applyNetworkCheckSettings(const OvConfigElement& root)
{
    const OvConfigElement* check = root.getChild(L"network_check");
    if (!check)
        return;
    const OvString host = check->getAttribute(L"host", false);
    if (!host.empty())
        m_probeHost = ovToOsString(host);
    const int port = check->getIntAttribute(L"port", false, m_probePort);
    if (port > 0 && port <= 65535)
        m_probePort = port;
    const int delayMs = check->getIntAttribute(L"delay_ms", false, static_cast<int>(m_probeDelay.count()));
    if (delayMs >= 0)
        m_probeDelay = std::chrono::milliseconds(delayMs);
}

void OvDatastoreImpl::notifySessionCreated()
{
    for (OV::OvSessionListener* listener : m_sessionListeners)
        listener->sessionCreated(m_session.get());
}

void OvDatastoreImpl::shutdown()
{
    OvLifecycleManager& lifecycle = *OvLifecycleManager::instance();
    // A start that failed part-way (given up in its volume's bootstrap) left
    // the services before the failing one running: their threads must not
    // outlive the client into the process's exit.
    const int state = lifecycle.getState();
    if (state != OvLifecycleManager::STARTED && state != OvLifecycleManager::FAILED)
        return;
    // The engine's thread and its start steps still under way read the
    // services below and the sessions they hold: the engine stops first.
    if (OvFsManager* engine = OvFsManager::instance())
        engine->stop();
    lifecycle.stop();
    lifecycle.cleanup();
}

bool OvDatastoreImpl::getLogin(OvLoginInfo& login, int32_t, const OvString& defaultDomain)
{
    report(OvClientStatus::AUTHENTICATION_REQUIRED);
    if (!m_authHandler)
        return false;
    OvAuthInfoImpl info;
    // The request's ticket first: an abandon meant for it ends it even
    // before its wait began, and one that comes after it returned leaves the
    // next request alone.
    auto* manual = dynamic_cast<OvManualAuthHandlerImpl*>(m_authHandler);
    m_askTicket = manual ? manual->openRequest() : 0;
    // Either this sees the start abandoned, or abandonStart sees the
    // request and ends its wait.
    m_asking = true;
    if (m_abandoned) {
        m_asking = false;
        return false;
    }
    const bool answered = m_authHandler->authRequested(&info);
    m_asking = false;
    if (!answered)
        return false;
    login.setDomain(defaultDomain);
    login.setUsername(textOf(info.getUserName()));
    login.setPassword(textOf(info.getPassword()));
    return true;
}

void OvDatastoreImpl::loginAbandoned()
{
    // The core's own handler gives the wait up; a program's handler answers
    // whenever it does, and its answer is dropped.
    if (auto* manual = dynamic_cast<OvManualAuthHandlerImpl*>(m_authHandler))
        manual->abandonRequest(m_askTicket);
}

void OvDatastoreImpl::loginResult(const OvLoginInfo&, int32_t code)
{
    switch (code) {
    case LOGIN_SUCCESS:
    case LOGIN_UNKNOWN_USER:
    case LOGIN_WRONG_HASH:
    case LOGIN_REFUSED:
    case LOGIN_UPDATE_REQUIRED:
    case LOGIN_UNVERIFIED:
        m_loginAnswered = true;
        break;
    default:
        break;
    }
    int32_t status = 0;
    if (OvClientStatus::forLoginResult(code, OvLoginManager::instance().getUserId() != -1, status))
        report(status);
}

void OvDatastoreImpl::versionIncompatible(const OvCapability& capability)
{
    m_loginAnswered = true;
    int32_t status = 0;
    if (OvClientStatus::forIncompatibleVersion(capability, status))
        report(status);
}

void OvDatastoreImpl::notifyVolBootstrapStarting()
{
    m_loginAnswered = false;
    m_probeGroup.start();
    addDatastoreCall(m_probeGroup, m_probeDelay, [this] { queueProbe(); });
}

void OvDatastoreImpl::queueProbe()
{
    m_notifyGroup.start();
    addDatastoreCall(m_notifyGroup, std::chrono::milliseconds(0), [this] { runProbe(); });
}

void OvDatastoreImpl::runProbe()
{
    if (m_loginAnswered)
        return;
    const std::string host = m_probeHost.empty() ? ovToOsString(m_host) : m_probeHost;
    OvNetworkCheck::run(*m_probe, host, [this](int32_t code) { report(code); }, m_probePort);
}

bool OvDatastoreImpl::acceptsEvent(OvPlatformEvent* event) { return dynamic_cast<OvSyncEvent*>(event) != nullptr; }

void OvDatastoreImpl::handleEvent(OvPlatformEvent* event)
{
    const auto* sync = dynamic_cast<OvSyncEvent*>(event);
    if (!sync)
        return;
    // Every event's rates reach the file module's transfer listener.
    OvPhotosStatusManager::instance().updateFromStatus(sync->getStatus());
    const bool connected = sync->getStatus().connected;
    if (connected == m_lastConnected)
        return;
    m_lastConnected = connected;
    report(connected ? OvClientStatus::CONNECTED : OvClientStatus::DISCONNECTED);
}

} // namespace OVIMPL
