// The program's session on the signed-in user's datastore: a datastore
// session on the notification policy's task manager (so listeners made on it
// call back on the program's notification thread), and the user's names and
// id as the login manager knew them when the session was made.
#pragma once

#include <cstdint>
#include <memory>

#include "OvSession.h"
#include "OvString.h"

class OvDatastoreSession;
class OvLogger;

namespace OVIMPL {

class OvTaskNotificationPolicy;

class OvSessionImpl : public OV::OvSession {
public:
    static OvLogger* log();

    // Opens the datastore session at the user's working path (none when
    // nobody is signed in) with the local-session role. The policy is not
    // owned and must outlive the session.
    explicit OvSessionImpl(OvTaskNotificationPolicy* policy);
    // Closes the datastore session, then deletes it.
    ~OvSessionImpl() override;
    OvSessionImpl(const OvSessionImpl&) = delete;
    OvSessionImpl& operator=(const OvSessionImpl&) = delete;

    bool saveRecord(OV::OvRecord* record) override;
    bool removeRecord(const wchar_t* path) override;
    OV::OvThreadNotificationPolicy* getNotificationPolicy() override;
    wchar_t* signString(const wchar_t* text) override;
    const wchar_t* getUserName() override { return m_userName.c_str(); }
    const wchar_t* getDisplayName() override { return m_displayName.c_str(); }
    int getUserId() override { return m_userId; }

    OvDatastoreSession& getDatastoreSession() { return *m_session; }

private:
    std::unique_ptr<OvDatastoreSession> m_session;
    OvTaskNotificationPolicy* m_policy;
    OvString m_userName;
    OvString m_displayName;
    int32_t m_userId = -1;
};

} // namespace OVIMPL
