// The embedding program's client: it keeps the settings given before
// connect, queues the core's start on its own "ConnectTaskManager" thread,
// owns the datastore facade and starts the program's modules with each
// session the facade creates. Core status events reach the program's status
// listener on the notification thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvClient.h"
#include "OvSessionListener.h"
#include "OvStatusListener.h"
#include "OvString.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"

class OvLogger;

namespace OVIMPL {

class OvDatastoreImpl;
class OvTaskNotificationPolicy;
class OvUpdateHandlerAdapter;

class OvClientImpl : public OV::OvClient, public OV::OvSessionListener, public ::OvStatusListener {
public:
    static OvLogger* log();

    // The policy (not owned) must outlive the client.
    explicit OvClientImpl(OvTaskNotificationPolicy* policy);
    ~OvClientImpl() override;
    OvClientImpl(const OvClientImpl&) = delete;
    OvClientImpl& operator=(const OvClientImpl&) = delete;

    int connect() override;
    int checkpointDatabases() override;
    void addModule(OV::OvModule* module) override;
    OV::OvVersion getVersion() override;
    wchar_t* getVersionString() override;
    int getLogLevel() override;
    void log(int level, const wchar_t* text) override;
    wchar_t* getUserName() override;
    void setAuthHandler(OV::OvAuthHandler* handler) override { m_authHandler = handler; }
    void setUpdateHandler(OV::OvUpdateHandler* handler) override;
    void setUpdatePromptResult(bool accepted) override;
    void setSessionListener(OV::OvSessionListener* listener) override { m_sessionListener = listener; }
    void addConnectionListener(OV::OvConnectionListener* listener) override;
    void setStatusListener(OV::OvStatusListener* listener) override { m_statusListener = listener; }
    void setSslCertificate(bool verifyPeer, const wchar_t* caFile) override;
    void setBandwidthLimit(int percent) override;
    void setThrottleEnabled(bool enabled) override;
    void setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds) override;
    void setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                  const wchar_t* domain) override;
    bool detectProxy(wchar_t*& host, int& port) override;
    void setConnectionParams(const wchar_t* host, int port, bool useSsl, const wchar_t* clientName,
                             int versionMajor, int versionMinor, const wchar_t* osName) override;
    void setDataDirectory(const wchar_t* path) override;
    void setStartMode(int mode) override { m_startMode = mode; }
    void requestSyncOnConnect() override { m_syncOnConnect = true; }
    void startSync() override;
    void stopSync() override;
    void setCacheSizes(int64_t small, int64_t large, int64_t mapped) override;

    // OV::OvSessionListener, called by the facade on the notification thread.
    void sessionCreated(OV::OvSession* session) override;
    void sessionEnded(OV::OvSession* session) override;
    // ::OvStatusListener, on the notification thread: the program's listener
    // reads the event through a view valid for the call.
    void statusChanged(::OvStatusEvent* event) override;

    OvDatastoreImpl& getDatastore() { return *m_datastore; }

private:
    OvTaskNotificationPolicy* m_policy;
    OvThreadTaskManager m_connectTasks;
    OvTaskGroup m_connectGroup;
    OV::OvAuthHandler* m_authHandler = nullptr;
    std::unique_ptr<OvUpdateHandlerAdapter> m_updateAdapter;
    OvString m_host;
    int m_port = 0;
    bool m_useSsl = false;
    OvString m_agentName;
    int m_agentMajor = 0;
    int m_agentMinor = 0;
    OvString m_agentHostInfo;
    OvString m_dataDirectory;
    int m_startMode = 0;
    bool m_syncOnConnect = false;
    std::unique_ptr<OvDatastoreImpl> m_datastore;
    std::vector<OV::OvModule*> m_modules;
    OV::OvSessionListener* m_sessionListener = nullptr;
    OV::OvStatusListener* m_statusListener = nullptr;
};

} // namespace OVIMPL
