// The login manager's saved login in the local volume: an OvDatastoreLoginInfo
// at the login-info identifier of the root bucket, read and written through a
// superuser session pinned to the open local volume that holds it. Installed
// in the login manager at start-up; any thread may call it.
#pragma once

#include <memory>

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

    static OvLogger* s_plog;

private:
    std::shared_ptr<OvDatastoreSession> session();

    // Guards the session pointer only; volume calls run on a copy of it, so
    // a close meanwhile never pulls the session from under them.
    ACE_Thread_Mutex m_lock;
    std::shared_ptr<OvDatastoreSession> m_session;
};
