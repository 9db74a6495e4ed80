// The login manager's saved login in the local volume: an OvDatastoreLoginInfo
// at the login-info identifier of the root bucket, read and written through a
// superuser session pinned to the open local volume that holds it. Installed
// in the login manager at start-up; any thread may call it.
#pragma once

#include <memory>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvSavedLoginStore.h"

class OvDatastoreSession;
class OvLogger;

class OvLocalSavedLoginStore : public OvSavedLoginStore {
public:
    OvLocalSavedLoginStore() = default;
    ~OvLocalSavedLoginStore() override;

    bool openSession() override;
    bool hasSession() override;
    void closeSession() override;
    // A record of another type at the identifier is a failure, as any other
    // the volume reports.
    bool load(OvLoginInfo& out) override;
    // Updates the stored object when there is one, so that its datastore
    // fields carry on; otherwise saves a new one.
    void save(const OvLoginInfo& login) override;
    // On an event-loop thread the work goes to one process-wide serial task
    // group on the shared thread task manager (so it runs once that manager
    // is started); elsewhere it runs at once.
    void runWhereTheVolumeMayBlock(std::function<void()> work) override;

    static OvLogger* s_plog;

private:
    class Use;

    // Guards the session pointer and the count of calls running on it (a
    // leaf: no call is made under it). A load or save runs on a copy of the
    // pointer with the count raised; closeSession waits for the count to
    // fall before it lets the session go, because the volume manager
    // deletes the volume right after it: a call still running there would
    // use a freed volume.
    ACE_Thread_Mutex m_lock;
    ACE_Condition<ACE_Thread_Mutex> m_idle{m_lock};
    int m_running = 0;
    std::shared_ptr<OvDatastoreSession> m_session;
};
