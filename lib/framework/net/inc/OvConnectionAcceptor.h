// Accepts incoming connections on the event loop: ACE's acceptor with its
// accepting, activating and closing steps made safe against a close on
// another thread.
//
// Closing waits for an accept under way and no connection is made once the
// acceptor is closed: ACE's accepting loop would otherwise go on polling the
// closed listening socket, which reports ready, and make a connection for
// nobody after its owner had already closed and counted every connection.
// A connection it could not accept into is closed, so that its teardown
// frees it. The acceptor holds the connection while it opens it and, should
// the opening fail, while ACE closes it: a close from another thread may tear
// it down meanwhile, and the teardown's release must not free it under them.
//
// Lock: the accept lock is held for a whole accepting callback (the
// connection's open and the supervisor's locks inside) and while closing.
#pragma once

#include <ace/Acceptor.h>
#include <ace/Guard_T.h>
#include <ace/OS_NS_errno.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvConnectionRef.h"
#include "OvConnectionT.h"

template <class Stream, class PeerAcceptor>
class OvConnectionAcceptor : public ACE_Acceptor<OvConnectionT<Stream>, PeerAcceptor> {
public:
    using Connection = OvConnectionT<Stream>;
    using Base = ACE_Acceptor<Connection, PeerAcceptor>;

    // ACE's destructor would close without the accept lock.
    ~OvConnectionAcceptor() override { handle_close(); }

    int handle_input(ACE_HANDLE listener) override
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_acceptLock);
        // Closed while this callback waited for the lock.
        if (!this->reactor())
            return 0;
        return Base::handle_input(listener);
    }

    int handle_close(ACE_HANDLE handle = ACE_INVALID_HANDLE,
                     ACE_Reactor_Mask mask = ACE_Event_Handler::ALL_EVENTS_MASK) override
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_acceptLock);
        return Base::handle_close(handle, mask);
    }

protected:
    int accept_svc_handler(Connection* connection) override
    {
        // No handle needs its event association reset: that is for event
        // loops over Windows events only.
        if (this->acceptor().accept(connection->peer(), nullptr, nullptr, true, false) == -1) {
            ACE_Errno_Guard error(errno);
            connection->close(CLOSE_DURING_NEW_CONNECTION);
            return -1;
        }
        return 0;
    }

    int activate_svc_handler(Connection* connection) override
    {
        OvConnectionRef hold(connection);
        return Base::activate_svc_handler(connection);
    }

private:
    ACE_Recursive_Thread_Mutex m_acceptLock;
};
