// One request for credentials that its asker may give up while the login
// handler is still answering (a person may take as long as they like, and a
// connection that went away must not wait for them). Shared between the
// asker and the thread that waits in the handler; its lock is a leaf:
// nothing is called under it.
#pragma once

#include <cstdint>
#include <mutex>

#include "OvString.h"

class OvLoginHandler;
class OvLoginInfo;

class OvLoginAsk {
public:
    OvLoginAsk() = default;
    OvLoginAsk(const OvLoginAsk&) = delete;
    OvLoginAsk& operator=(const OvLoginAsk&) = delete;

    // The handler's getLogin, unless the ask was abandoned before. False when
    // it supplied nothing or when the ask was abandoned meanwhile: its
    // answer is then dropped.
    bool ask(OvLoginHandler& handler, OvLoginInfo& login, int32_t reserved, const OvString& defaultDomain);
    // Gives the ask up, once: a handler still answering it is told
    // (OvLoginHandler::loginAbandoned, on the calling thread), and whatever
    // it answers is dropped. True when a handler was answering it (and was
    // told).
    bool abandon();
    bool isAbandoned();

private:
    std::mutex m_lock;
    bool m_abandoned = false;
    // The handler while its getLogin runs.
    OvLoginHandler* m_answering = nullptr;
};
