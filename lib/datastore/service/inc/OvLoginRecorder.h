// Keeps each user's login history (per agent name and host: first and last
// login, count) on a proxy server. The accepting protocol channel reports
// every successful login; recordLogin only queues, and one thread of the
// recorder's own writes the records in order, so two logins of one user
// never race on the record. On any other server type it stays inert. One
// instance per process, created on first use and kept until process exit;
// start and stop come from the lifecycle thread. m_lock guards the running
// state and is held while a recording is queued.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Thread_Mutex.h>

#include "OvLifecycleListener.h"
#include "OvLoginRecording.h"
#include "OvString.h"

class OvDatastoreSession;
class OvLogger;
class OvTaskGroup;
class OvThreadTaskManager;

class OvLoginRecorder : public OvLifecycleListener, public OvLoginRecording {
public:
    static OvLoginRecorder& instance();
    ~OvLoginRecorder() override;

    // Queues one recording; nothing when not running. Returns at once.
    void recordLogin(uint32_t userId, const OvString& agentName, const OvString& agentHostInfo) override;

    void initialize() override {}
    // Runs only when the volume manager's server type is "proxy".
    void start() override;
    // Drops the recordings still queued and stops the thread.
    void stop() override;
    void cleanup() override {}

    bool isRunning();
    // Returns once every recording queued so far has been written (at once
    // when not running). Not while another thread stops the recorder.
    void waitForRecordings();

    static OvLogger* s_plog;

private:
    OvLoginRecorder();

    ACE_Thread_Mutex m_lock;
    bool m_running = false;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    std::unique_ptr<OvDatastoreSession> m_session;
};
