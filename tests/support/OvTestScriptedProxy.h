// A small HTTP proxy stand-in on 127.0.0.1 that plays scripted replies, for
// proxy behaviour a real proxy cannot be made to show (replies in pieces,
// lower-case headers, NTLM challenges, closing at a chosen point). It accepts
// connections one after another; each plays its script: for every step it
// reads one request (up to its blank line) unless told not to, then sends the
// reply pieces with a short pause between them so that they arrive in
// separate reads, then either closes or goes on. After its last step a
// connection stays open until the client closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OvTestScriptedProxy {
public:
    struct Step {
        std::vector<std::string> replyPieces;
        bool closeAfter = false;
        bool readRequest = true;
    };
    using Script = std::vector<Step>;

    // One script per connection, in the order connections arrive.
    explicit OvTestScriptedProxy(std::vector<Script> connections);
    // Ends the fixture's thread (also when connections never came).
    ~OvTestScriptedProxy();
    OvTestScriptedProxy(const OvTestScriptedProxy&) = delete;
    OvTestScriptedProxy& operator=(const OvTestScriptedProxy&) = delete;

    uint16_t port() const;
    // The requests read so far, in order, over all connections.
    std::vector<std::string> requests() const;
    // Waits (generously) until every script has been played to its end.
    bool waitDone();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
