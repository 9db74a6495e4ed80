/*
 * Gathers the program's settings, has connect queue the core's start on a private pool, and passes
 * the resulting session to the listener, the modules and the update adapter. Host, port, data
 * directory, agent data and start mode wait in members until connect reads them, so a later change
 * counts only for another connect; proxy, certificate and bandwidth calls go straight to the
 * datastore facade. Handlers, listeners and modules are held as raw pointers and must stay alive
 * while the client uses them.
 */
#include "OvClientImpl.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <exception>
#include <thread>

#include "OvDatabaseManager.h"
#include "OvDatastoreImpl.h"
#include "OvException.h"
#include "OvFileCacheName.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvModule.h"
#include "OvProxyDetector.h"
#include "OvSdkStatusListener.h"
#include "OvSessionImpl.h"
#include "OvStatusEventImpl.h"
#include "OvTaskNotificationPolicy.h"
#include "OvUpdateHandlerAdapter.h"
#include "OvUpdateManager.h"
#include "OvVersion.h"

namespace OVIMPL {

namespace {

// A new array the caller frees with delete[].
wchar_t* newText(const OvString& text)
{
    auto* out = new wchar_t[text.size() + 1];
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Null becomes an empty text, so a null host or data directory makes connect return 2 or 3.
OvString copyText(const wchar_t* text) { return text ? OvString(text) : OvString(); }

// The texts come by value, so the pointers given to start stay valid until it returns, whatever
// the program sets on the client meanwhile.
void startDatastore(OvDatastoreImpl* datastore, OvString dataDirectory, OvString host, int port, bool useSsl,
                    OvString agentName, OV::OvVersion agentVersion, OvString agentHostInfo,
                    OV::OvAuthHandler* authHandler)
{
    datastore->start(dataDirectory.c_str(), host.c_str(), port, useSsl, agentName.c_str(), agentVersion,
                     agentHostInfo.c_str(), authHandler);
}

} // namespace

OvLogger* OvClientImpl::log()
{
    static OvLogger* const log = ovGetLogger(L"sdk.client");
    return log;
}

OvClientImpl::OvClientImpl(OvTaskNotificationPolicy* policy)
    : ::OvStatusListener(policy->getTaskManager()),
      m_policy(policy),
      m_connectTasks(L"ConnectTaskManager", nullptr),
      m_connectGroup(&m_connectTasks, true, false),
      m_datastore(std::make_unique<OvDatastoreImpl>(policy))
{
    // hardware_concurrency may return 0 when the count is unknown; adding one still leaves a
    // thread then, and 8 gives 9.
    m_connectTasks.setNumThreads(static_cast<int>(std::thread::hardware_concurrency()) + 1);
    m_connectTasks.start();
    m_connectGroup.start();
    m_datastore->addListener(this);
    attach();
}

OvClientImpl::~OvClientImpl()
{
    // An update check may wait in the adapter for the user's answer to its
    // prompt, for as long as the prompt stays open: the wait is given up and
    // the check ended before anything here goes, the adapter last of all.
    if (m_updateAdapter && OvUpdateManager::instance().getHandler() == m_updateAdapter.get()) {
        // The manager is process-wide, so it is stopped only while it holds this client's adapter;
        // a handler set by another client stays.
        OvUpdateManager::instance().stop();
        OvUpdateManager::instance().setHandler(nullptr);
    }
    detach();
    // The start may wait for the service or for credentials: it gives up
    // before its thread is stopped.
    m_datastore->abandonStart();
    // The queued start holds a raw pointer to the facade, so the group and then its pool are
    // stopped before the facade is deleted below.
    m_connectGroup.stop();
    m_connectTasks.stop();
    m_modules.clear();
    m_datastore.reset();
}

// Checks in a fixed order: with nothing set the result is 1, with only a handler 2, with host and
// port too 3. A result of 0 means the start was queued, not that it succeeded; the outcome reaches
// the listeners.
int OvClientImpl::connect()
{
    if (!m_authHandler)
        return 1;
    if (m_host.empty() || m_port == 0)
        return 2;
    if (m_dataDirectory.empty())
        return 3;
    m_datastore->setStartMode(m_startMode);
    // The flag is not cleared here, so each further connect asks for a sync again.
    if (m_syncOnConnect)
        m_datastore->requestManualSync();
    using StartFunction = decltype(&startDatastore);
    // Texts are passed as OvString values, not references to members; the facade and the
    // credentials handler go as plain pointers and must outlive the task.
    m_connectGroup.addTask(
        new OvInvokeTaskT<StartFunction, OvDatastoreImpl*, OvString, OvString, int, bool, OvString, OV::OvVersion,
                          OvString, OV::OvAuthHandler*>(&m_connectGroup, &startDatastore, m_datastore.get(),
                                                        m_dataDirectory, m_host, m_port, m_useSsl, m_agentName,
                                                        OV::OvVersion(m_agentMajor, m_agentMinor),
                                                        m_agentHostInfo, m_authHandler));
    return 0;
}

int OvClientImpl::checkpointDatabases()
{
    OvDatabaseManager::instance().checkpointAll();
    return 0;
}

void OvClientImpl::addModule(OV::OvModule* module)
{
    // Null is ignored; a module added while a session runs is first started with the next one.
    if (module)
        m_modules.push_back(module);
}

OV::OvVersion OvClientImpl::getVersion()
{
    const OvVersion& core = OvDatastoreImpl::coreVersion();
    return OV::OvVersion(core.getMajor(), core.getMinor());
}

wchar_t* OvClientImpl::getVersionString()
{
    const OvVersion& core = OvDatastoreImpl::coreVersion();
    // Joins five numbers with dots: 1, 2, 3, 4 and 5 would give "1.2.3.4.5".
    return newText(std::to_wstring(core.getMajor()) + L"." + std::to_wstring(core.getMinor()) + L"." +
                   std::to_wstring(core.getRevision()) + L"." + std::to_wstring(core.getBuild()) + L"." +
                   std::to_wstring(core.getBuildDate()));
}

int OvClientImpl::getLogLevel() { return log()->getEffectiveLevel(); }

void OvClientImpl::log(int level, const wchar_t* text)
{
    if (text)
        OV_LOG(log(), level, text);
}

wchar_t* OvClientImpl::getUserName() { return newText(OvLoginManager::instance().getUserName()); }

void OvClientImpl::setUpdateHandler(OV::OvUpdateHandler* handler)
{
    // The update manager may still hold the previous adapter: it stays
    // until the client goes.
    if (m_updateAdapter && OvUpdateManager::instance().getHandler() == m_updateAdapter.get())
        OvUpdateManager::instance().setHandler(nullptr);
    // The update manager learns of the new adapter only in setUpdateCheck, so the handler has to
    // be set before that call.
    m_updateAdapter = std::make_unique<OvUpdateHandlerAdapter>(handler);
}

void OvClientImpl::setUpdatePromptResult(bool accepted)
{
    if (m_updateAdapter)
        m_updateAdapter->setUserResponse(accepted);
}

void OvClientImpl::addConnectionListener(OV::OvConnectionListener* listener)
{
    m_datastore->addConnectionListener(listener);
}

void OvClientImpl::setSslCertificate(bool verifyPeer, const wchar_t* caFile)
{
    m_datastore->setSslCertificate(verifyPeer, caFile);
}

void OvClientImpl::setBandwidthLimit(int percent) { m_datastore->setBandwidthLimit(percent); }
void OvClientImpl::setThrottleEnabled(bool enabled) { m_datastore->setThrottleEnabled(enabled); }

void OvClientImpl::setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds)
{
    OvUpdateManager::instance().setHandler(m_updateAdapter.get());
    m_datastore->setUpdateCheck(versionInfoUrl, periodSeconds);
}

void OvClientImpl::setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                            const wchar_t* domain)
{
    m_datastore->setProxy(host, port, user, password, domain);
}

bool OvClientImpl::detectProxy(wchar_t*& host, int& port)
{
    try {
        OvProxyDetector detector;
        OvString proxy;
        if (!detector.getProxyForUrl(proxy))
            return false;
        OvString found;
        int foundPort = 0;
        if (!parseHostPort(found, proxy, foundPort) || found.empty() || foundPort <= 0)
            return false;
        // Both outputs are written only after every check has passed, so on false they keep the
        // caller's values; on true the caller frees host.
        host = newText(found);
        port = foundPort;
        return true;
    } catch (const std::exception& e) {
        OV_LOG(log(), 5, L"proxy detection unavailable: " << ovFromOsString(e.what()));
        return false;
    }
}

void OvClientImpl::setConnectionParams(const wchar_t* host, int port, bool useSsl, const wchar_t* clientName,
                                       int versionMajor, int versionMinor, const wchar_t* osName)
{
    m_host = copyText(host);
    m_port = port;
    m_useSsl = useSsl;
    m_agentName = copyText(clientName);
    m_agentMajor = versionMajor;
    m_agentMinor = versionMinor;
    m_agentHostInfo = copyText(osName);
}

void OvClientImpl::setDataDirectory(const wchar_t* path) { m_dataDirectory = copyText(path); }
void OvClientImpl::startSync() { m_datastore->startSync(); }
void OvClientImpl::stopSync() { m_datastore->stopSync(); }

void OvClientImpl::setCacheSizes(int64_t small, int64_t large, int64_t mapped)
{
    OvFileCacheName::setCacheSizes(small, large, mapped);
}

void OvClientImpl::sessionCreated(OV::OvSession* session)
{
    // The program's listener hears of the session before any module starts on it; modules then
    // start in the order they were added.
    if (m_sessionListener)
        m_sessionListener->sessionCreated(session);
    for (OV::OvModule* module : m_modules)
        module->start(session);
    // Only the core's own session type carries a datastore session; for another type the adapter
    // is left as it was.
    if (auto* impl = dynamic_cast<OvSessionImpl*>(session)) {
        if (m_updateAdapter)
            m_updateAdapter->setSession(&impl->getDatastoreSession());
    }
}

void OvClientImpl::sessionEnded(OV::OvSession* session)
{
    // Modules stop before the program's listener is told, so none is still running on the session
    // when the program lets go of it.
    for (OV::OvModule* module : m_modules)
        module->stop();
    if (m_sessionListener)
        m_sessionListener->sessionEnded(session);
    // The adapter points into the session, so that pointer is dropped before this returns.
    if (m_updateAdapter)
        m_updateAdapter->setSession(nullptr);
}

void OvClientImpl::statusChanged(::OvStatusEvent* event)
{
    if (!m_statusListener || !event)
        return;
    const OvStatusEventImpl view(event);
    m_statusListener->statusChanged(&view);
}

} // namespace OVIMPL
