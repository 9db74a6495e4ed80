// A TCP relay on 127.0.0.1 in front of a port of the same host, for a test
// that must stop a client's traffic at a chosen byte rather than race it:
// each connection it accepts is joined to a new connection to the target,
// and bytes pass both ways as they come. holdAfter(n) lets n more bytes
// pass toward the target (over all connections) and then none, however fast
// the client sends; cut() ends the connections open then, dropping what they
// held, as a killed client's connections end, and lets new ones pass freely.
//
//     OvTestTcpRelay relay(server.port());   // the client connects to relay.port()
//     relay.holdAfter(1 << 20);
//     ... start the transfer ...
//     ASSERT_TRUE(relay.waitHeld());
//     client.kill();
//     relay.cut();
//
// One thread of its own moves the bytes; the destructor ends it and closes
// every connection.
#pragma once

#include <cstdint>
#include <memory>

class OvTestTcpRelay {
public:
    // Throws std::runtime_error when it cannot listen.
    explicit OvTestTcpRelay(uint16_t targetPort);
    ~OvTestTcpRelay();
    OvTestTcpRelay(const OvTestTcpRelay&) = delete;
    OvTestTcpRelay& operator=(const OvTestTcpRelay&) = delete;

    uint16_t port() const;
    // From now on, bytes more toward the target pass, then none until cut().
    void holdAfter(int64_t bytes);
    // Waits (up to the test patience) until the hold has let its bytes pass
    // and stops more; false on time-out.
    bool waitHeld();
    // Bytes passed toward the target since the relay started.
    int64_t bytesToTarget() const;
    // Closes every connection open now without passing on what it holds,
    // and lifts the hold for the connections that come after.
    void cut();
    // Connections accepted from now on pass nothing toward the target (the
    // ones open now go on as before) until released: a client whose channels
    // connect as needed keeps those it has and waits on the new ones.
    void holdNewConnections();
    void releaseHeldConnections();
    // From now on, each connection passes at most bytes more toward the
    // client, then none until releaseReplies(): a reply larger than that
    // stops part way on its own connection while the others' pass whole.
    void holdRepliesAfter(int64_t bytes);
    // Waits (up to the test patience) until a connection has reached the
    // reply hold; false on time-out.
    bool waitRepliesHeld();
    void releaseReplies();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
