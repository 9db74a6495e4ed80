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
// An SSL acceptor only accepts the TCP connection in its callback: the
// handshake then runs on the event loop, step by step as the socket becomes
// ready (OvConnectionT::beginAcceptHandshake), and the connection is opened
// once it has completed. A peer that connects and says nothing, or trickles
// its handshake, holds no event-loop thread. Closing the acceptor abandons
// (closes) the handshakes still under way.
//
// Lock: the accept lock is held for a whole accepting callback (the
// connection's open and the supervisor's locks inside) and while closing;
// the pending handshakes' lock comes after it.
#pragma once

#include <memory>
#include <type_traits>

#include <ace/Acceptor.h>
#include <ace/Guard_T.h>
#include <ace/OS_NS_errno.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/SOCK_Acceptor.h>

#include "OvConnectionRef.h"
#include "OvConnectionT.h"
#include "OvPendingHandshakes.h"

template <class Stream, class PeerAcceptor>
class OvConnectionAcceptor : public ACE_Acceptor<OvConnectionT<Stream>, PeerAcceptor> {
public:
    using Connection = OvConnectionT<Stream>;
    using Base = ACE_Acceptor<Connection, PeerAcceptor>;
    static constexpr bool kSsl = std::is_same_v<Stream, ACE_SSL_SOCK_Stream>;

    OvConnectionAcceptor()
    {
        if constexpr (kSsl)
            m_handshakes = std::make_shared<OvPendingHandshakes>([this](OvConnection* connection) {
                Base::activate_svc_handler(static_cast<Connection*>(connection));
            });
    }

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
        const int result = Base::handle_close(handle, mask);
        if (m_handshakes)
            m_handshakes->close();
        return result;
    }

protected:
    int accept_svc_handler(Connection* connection) override
    {
        // No handle needs its event association reset: that is for event
        // loops over Windows events only.
        int accepted = 0;
        if constexpr (kSsl) {
            // The TCP connection only; its handshake runs on the event loop.
            ACE_SOCK_Acceptor listener;
            listener.set_handle(this->acceptor().get_handle());
            ACE_SOCK_Stream tcp;
            accepted = listener.accept(tcp, nullptr, nullptr, true, false);
            listener.set_handle(ACE_INVALID_HANDLE);
            if (accepted != -1)
                connection->peer().set_handle(tcp.get_handle());
        } else {
            accepted = this->acceptor().accept(connection->peer(), nullptr, nullptr, true, false);
        }
        if (accepted == -1) {
            ACE_Errno_Guard error(errno);
            connection->close(CLOSE_DURING_NEW_CONNECTION);
            return -1;
        }
        return 0;
    }

    int activate_svc_handler(Connection* connection) override
    {
        OvConnectionRef hold(connection);
        if constexpr (kSsl) {
            if (!m_handshakes->add(connection)) {
                connection->close(CLOSE_DURING_NEW_CONNECTION);
                return -1;
            }
            if (!connection->beginAcceptHandshake(m_handshakes)) {
                m_handshakes->finish(connection, false);
                return -1;
            }
            return 0;
        } else {
            return Base::activate_svc_handler(connection);
        }
    }

private:
    ACE_Recursive_Thread_Mutex m_acceptLock;
    // SSL only; shared with the connections shaking hands.
    std::shared_ptr<OvPendingHandshakes> m_handshakes;
};
