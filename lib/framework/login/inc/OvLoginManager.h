// The process-wide keeper of the identity logged in on this computer: the
// current login, the user id (which is also the user's bucket number) and the
// display name. Asks the installed login handler for credentials, records
// each login result. Created on first use, kept until process exit; one
// recursive lock guards every member and is released around the handler's
// getLogin, which may wait for the user, and around every call of the saved
// login store but hasSession and runWhereTheVolumeMayBlock (whose own locks
// come after it). Nothing that reads or writes the saved login runs on an
// event-loop thread: the store moves that work to a worker.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLoginInfo.h"
#include "OvString.h"
#include "OvVersion.h"

class OvCapability;
class OvConfigElement;
class OvLogger;
class OvLoginAsk;
class OvLoginHandler;
class OvPath;
class OvSavedLoginStore;

class OvLoginManager : public OvConfigListener {
public:
    static OvLoginManager& instance();
    ~OvLoginManager() override;

    // "login_manager" (admin_hostname, do_autologin) and "agent" (version).
    void configure(const OvConfigElement& root) override;

    // The handler is not owned. remove returns the handler and clears it.
    void setLoginHandler(OvLoginHandler* handler);
    OvLoginHandler* removeLoginHandler();

    // The keeper of the saved login (installed by the datastore at start-up);
    // replaces an earlier one. A store is used only once datastore access is
    // enabled.
    void setSavedLoginStore(std::shared_ptr<OvSavedLoginStore> store);
    bool hasSavedLoginStore();
    // Closes the store's session on the local volume, if any; the next use
    // of the saved login opens it again.
    void closeLocalSession();

    // The current login when one is cached, else the handler's answer (which
    // becomes the current login); false without handler or answer. With an
    // ask, the handler is asked through it: once the asker abandons it, the
    // answer is dropped (false, nothing cached).
    bool getLoginInfo(OvLoginInfo& out, OvLoginAsk* ask = nullptr);
    // 0 success (the login becomes current and cached, and is saved: at
    // once, or on an event-loop thread by a worker of the store's soon
    // after), 4 and 8 connection failures
    // (nothing changes), anything else a refusal (the next getLoginInfo asks
    // the handler again). The handler hears every result.
    void loginResult(const OvLoginInfo& login, int32_t code);
    void versionIncompatible(const OvCapability& capability);
    void notifyVolBootstrapStarting();
    void notifyVolBootstrapDone();
    void enableDatastoreAccess();

    // The user's working identifier, the bucket under the datastore's base
    // (OvPath::getBaseDsId) named by the user id: true when a login is
    // current or the saved one could be cached; false (logging "working path
    // unavailable") with out untouched otherwise.
    bool getWorkingPath(OvPath& out);
    // The user's bucket number, -1 (logging "working path unavailable") when
    // nobody is logged in.
    int32_t getBucketId();
    // -1 / empty when unknown, each with its log line.
    int32_t getUserId();
    OvString getUserName();
    OvString getDisplayName();
    // Untouched output when no login is cached.
    void getPasswordHash(std::vector<uint8_t>& out);

    bool isLoggedIn();
    // Takes user id and display name from the current login unless a user id
    // is known already.
    void setLoggedIn();

    const OvString& getLoginDomain() const { return m_loginDomain; }
    void setLoginDomain(const OvString& domain);
    const OvString& getAdminHostName() const { return m_adminHostName; }
    bool isAutoLogin() const { return m_autoLogin; }
    const OvVersion& getAgentVersion() const { return m_agentVersion; }

    // Puts the instance, when one was made, back to the state of a new
    // process: no handler, no saved-login store (its session closed first),
    // no login or user, configuration defaults. For a program that runs many
    // independent cases in one process (the test programs do, between
    // tests); nothing may be logging in meanwhile.
    static void resetInstance();

    static OvLogger* s_plog;

private:
    OvLoginManager();
    // resetInstance's work; the store is handed out to go after the lock.
    void resetUnderLock(std::shared_ptr<OvSavedLoginStore>& store);

    bool ensureCachedLogin();
    // Both need the store's session, opened on demand once datastore access
    // is enabled; they release the lock completely around the volume call.
    // Volume failures throw OvVolumeException to the caller.
    bool getSavedLogin(OvLoginInfo& out);
    void saveCachedLogin();
    // saveCachedLogin where the store lets the volume be waited on.
    void saveCachedLoginOffEventLoop();
    bool openLocalSession();
    bool haveLocalSession();

    ACE_Recursive_Thread_Mutex m_lock;
    OvString m_loginDomain;
    OvString m_adminHostName;
    bool m_autoLogin;
    OvVersion m_agentVersion;
    OvLoginHandler* m_handler;
    // Shared so that a call running with the lock released keeps the store
    // it started with when another is installed meanwhile.
    std::shared_ptr<OvSavedLoginStore> m_savedLogins;
    bool m_loginCached;
    bool m_savedLoginInvalid;
    bool m_datastoreAccess;
    OvLoginInfo m_loginCachedInfo;
    int32_t m_userId;
    OvString m_displayName;
};
