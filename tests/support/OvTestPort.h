// A TCP port on 127.0.0.1 that was free a moment ago, for a service under
// test that must be told its port before it listens (0 when none is found).
#pragma once

#include <cstdint>

uint16_t ovTestFreeLoopbackPort();

// A port on 127.0.0.1 that refuses connections for as long as this object
// lives: a socket is bound to it and never listens, so no other process (a
// parallel test) can start listening there meanwhile. port() is 0 when no
// port could be bound.
class OvTestClosedLoopbackPort {
public:
    OvTestClosedLoopbackPort();
    ~OvTestClosedLoopbackPort();
    OvTestClosedLoopbackPort(const OvTestClosedLoopbackPort&) = delete;
    OvTestClosedLoopbackPort& operator=(const OvTestClosedLoopbackPort&) = delete;

    uint16_t port() const { return m_port; }
    // The bound socket, for a stand-in that accepts on it itself (-1 when
    // none could be made); it stays this object's to close.
    int fd() const { return m_fd; }

protected:
    // listen: the socket listens too (port() is 0 when it cannot).
    explicit OvTestClosedLoopbackPort(bool listen);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A port on 127.0.0.1 whose connections the kernel accepts into the listen
// backlog, with nothing behind them, for as long as this object lives: a
// host that is reachable, as a connection test sees one.
class OvTestListeningLoopbackPort : public OvTestClosedLoopbackPort {
public:
    OvTestListeningLoopbackPort() : OvTestClosedLoopbackPort(true) {}
};
