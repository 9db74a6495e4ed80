// The embedding program's handle on the whole core: it takes every setting
// before connect, starts the core on its own task thread and hands sessions,
// status snapshots and connection states to the program's listeners. Made by
// the factory; the program deletes it before its notification policy and
// modules. One client per process: the core's services are process-wide.
#pragma once

#include <cstdint>

#include "OvSdkVersion.h"

namespace OV {

class OvAuthHandler;
class OvConnectionListener;
class OvModule;
class OvSessionListener;
class OvStatusListener;
class OvUpdateHandler;

class OvClient {
public:
    virtual ~OvClient() = default;

    // Checks the settings and queues the core's start: 0 queued, 1 no
    // authentication handler, 2 no host or port, 3 no data directory (checked
    // in that order; nothing is queued unless 0). The start's outcome arrives
    // as connection states and sessionCreated.
    virtual int connect() = 0;
    // Checkpoints every open database; 0.
    virtual int checkpointDatabases() = 0;
    // Appends a module (not owned), started with each session created after.
    virtual void addModule(OvModule* module) = 0;
    virtual OvVersion getVersion() = 0;
    // major.minor.revision.build.date: a new array the caller frees with delete[].
    virtual wchar_t* getVersionString() = 0;
    virtual int getLogLevel() = 0;
    // Writes the line into the core's log when level is at most the current level.
    virtual void log(int level, const wchar_t* text) = 0;
    // The signed-in user's name, empty when none: a new array (delete[]).
    virtual wchar_t* getUserName() = 0;

    // The program's objects below stay owned by the program and must outlive
    // the client; all are given before connect.
    virtual void setAuthHandler(OvAuthHandler* handler) = 0;
    virtual void setUpdateHandler(OvUpdateHandler* handler) = 0;
    // The answer to the last updateRequired prompt, from any thread.
    virtual void setUpdatePromptResult(bool accepted) = 0;
    virtual void setSessionListener(OvSessionListener* listener) = 0;
    virtual void addConnectionListener(OvConnectionListener* listener) = 0;
    virtual void setStatusListener(OvStatusListener* listener) = 0;

    // Settings: texts are copied; they take effect when the core starts.
    virtual void setSslCertificate(bool verifyPeer, const wchar_t* caFile) = 0;
    // Percent of the measured bandwidth, 1 to 100.
    virtual void setBandwidthLimit(int percent) = 0;
    // Takes effect at once.
    virtual void setThrottleEnabled(bool enabled) = 0;
    virtual void setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds) = 0;
    virtual void setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                          const wchar_t* domain) = 0;
    // True with host a new array (delete[]) and port when a proxy was found.
    virtual bool detectProxy(wchar_t*& host, int& port) = 0;
    virtual void setConnectionParams(const wchar_t* host, int port, bool useSsl, const wchar_t* clientName,
                                     int versionMajor, int versionMinor, const wchar_t* osName) = 0;
    virtual void setDataDirectory(const wchar_t* path) = 0;
    // 0 Berkeley DB databases, 1 in-memory databases.
    virtual void setStartMode(int mode) = 0;
    virtual void requestSyncOnConnect() = 0;
    virtual void startSync() = 0;
    virtual void stopSync() = 0;
    // File-cache sizes in bytes; a 0 keeps the core's size.
    virtual void setCacheSizes(int64_t small, int64_t large, int64_t mapped) = 0;
};

} // namespace OV
