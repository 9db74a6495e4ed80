// The client's view of the core's process-wide services: the settings it
// collects before connect, the start it runs on its task thread, and the
// sync switches. Internal to the library: the embedding program sees the
// client only.
#pragma once

#include "OvSdkVersion.h"

namespace OV {

class OvAuthHandler;
class OvConnectionListener;
class OvSessionListener;

class OvDatastore {
public:
    virtual ~OvDatastore() = default;

    // Not owned; filled before the start, never while it runs.
    virtual void addListener(OvSessionListener* listener) = 0;
    virtual void addConnectionListener(OvConnectionListener* listener) = 0;

    // 0 Berkeley DB databases, 1 in-memory databases.
    virtual void setStartMode(int mode) = 0;
    virtual void requestManualSync() = 0;
    virtual void startSync() = 0;
    virtual void stopSync() = 0;
    virtual void setSslCertificate(bool verifyPeer, const wchar_t* caFile) = 0;
    virtual void setBandwidthLimit(int percent) = 0;
    // Takes effect at once.
    virtual void setThrottleEnabled(bool enabled) = 0;
    virtual void setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds) = 0;
    virtual void setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                          const wchar_t* domain) = 0;

    // Builds and starts the core; its outcome reaches the connection
    // listeners (a code) and the session listeners (sessionCreated).
    virtual void start(const wchar_t* dataDirectory, const wchar_t* host, int port, bool useSsl,
                       const wchar_t* agentName, OvVersion agentVersion, const wchar_t* agentHostInfo,
                       OvAuthHandler* authHandler) = 0;
    // Stops and cleans up the services when they run.
    virtual void shutdown() = 0;
};

} // namespace OV
