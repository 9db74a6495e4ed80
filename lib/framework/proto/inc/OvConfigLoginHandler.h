// A fixed login from the configuration file ("login" with domain, username
// and password), for processes that log in without a person: at start it
// installs itself in the login manager, which then hands these credentials to
// every connection. Hears login results and keeps the last code. Created on
// first use, kept until process exit.
#pragma once

#include <cstdint>

#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"

class OvLogger;

class OvConfigLoginHandler : public OvLoginHandler, public OvConfigListener, public OvLifecycleListener {
public:
    static OvConfigLoginHandler& instance();

    // "login": domain, username, password, all required. The password stays
    // clear until a connection learns the user's salt.
    void configure(const OvConfigElement& root) override;

    bool getLogin(OvLoginInfo& login, int32_t reserved, const OvString& defaultDomain) override;
    void loginResult(const OvLoginInfo& login, int32_t code) override;
    void versionIncompatible(const OvCapability&) override {}

    void initialize() override {}
    // When configured: the login domain goes to the login manager, and the
    // handler is installed there.
    void start() override;
    void stop() override {}
    // Closes the login manager's session on the local volume, which must
    // not outlive the volumes.
    void cleanup() override;

    int32_t getLastStatus();
    bool isConfigured();
    // When the instance was made: unconfigured again, with no result heard
    // (OvLoginManager::resetInstance takes it out of the login manager). For
    // a program that runs many independent cases in one process (the test
    // programs, between tests).
    static void resetInstance();

    static OvLogger* s_plog;

private:
    OvConfigLoginHandler();

    ACE_Thread_Mutex m_lock;
    OvLoginInfo m_login;
    int32_t m_lastStatus = 4;
    bool m_configured = false;
};
