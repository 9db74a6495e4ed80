// Implemented by the embedding program: told when the core made a session for
// the signed-in user and when it ended. Called on the notification policy's
// thread. The session belongs to the core; the program keeps no pointer to it
// past sessionEnded.
#pragma once

namespace OV {

class OvSession;

class OvSessionListener {
public:
    virtual ~OvSessionListener() = default;
    virtual void sessionCreated(OvSession* session) = 0;
    virtual void sessionEnded(OvSession* session) = 0;
};

} // namespace OV
