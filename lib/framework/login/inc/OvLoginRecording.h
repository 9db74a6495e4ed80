// Where the accepting end of a connection reports each successful login, so
// that a service above the protocol layer can keep a per-user history of the
// agents it logged in with. The protocol channel sits below the datastore
// that keeps that history, so the service implements this and installs
// itself; with nothing installed, logins are simply not recorded.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvLoginRecording {
public:
    virtual ~OvLoginRecording() = default;

    // Called on the authentication path of the accepting end (a task or
    // event-loop thread) with the channel's handler lock held: it must only
    // queue the work and return at once, and never call back into the
    // protocol channel.
    virtual void recordLogin(uint32_t userId, const OvString& agentName, const OvString& agentHostInfo) = 0;

    // The installed recorder, not owned (null removes it); returns the one it
    // replaces. The recorder must stay alive until it is removed.
    static OvLoginRecording* install(OvLoginRecording* recorder);
    static OvLoginRecording* installed();
};
