// The accepted SSL connections whose handshake is still under way on the
// event loop, for the acceptor that accepted them. A finished handshake hands
// its connection on through the acceptor's activation; a failed one, or every
// one still pending when the acceptor closes, is closed. Whoever takes a
// connection out of the table decides its fate, so each is handed on or
// closed exactly once, and nothing is handed on once the acceptor has closed.
//
// Shared between the acceptor and its handshaking connections: a handshake
// that ends on an event-loop thread just as the acceptor goes away still
// finds the table, which then only closes the connection.
//
// Lock: the table's lock is held while a connection is activated (its open
// takes the connection's input lock and the supervisor's locks inside); it is
// taken after the acceptor's accept lock and never under a connection's lock.
#pragma once

#include <functional>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvConnectionRef.h"

class OvConnection;

class OvPendingHandshakes {
public:
    // Hands a connection whose handshake succeeded to its acceptor; runs
    // only before close.
    using Activate = std::function<void(OvConnection*)>;

    explicit OvPendingHandshakes(Activate activate);

    // False once closed: the connection is then the caller's to close.
    bool add(OvConnection* connection);
    // The connection's handshake ended: activated when it succeeded and the
    // acceptor is still open, else closed. Nothing when the table no longer
    // holds the connection (the acceptor closed it already).
    void finish(OvConnection* connection, bool succeeded);
    // Abandons every handshake still under way (their connections are
    // closed) and accepts none any more.
    void close();

private:
    // Takes the connection out of the table; false when it was not there.
    bool take(OvConnection* connection);

    ACE_Thread_Mutex m_lock;
    bool m_closed = false;
    std::vector<OvConnectionRef> m_pending;
    Activate m_activate;
};
