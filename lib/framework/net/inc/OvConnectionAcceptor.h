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
// The listening socket queues as many connections as the system allows, so
// a burst of connects is taken in without handshakes retried by the peers.
// When an accept fails for lack of descriptors the acceptor stops accepting
// (the waiting connections stay queued in the system) until a connection
// closes (resumeAccepting) or a second has passed, and says so in the log
// at most once a minute: the listening socket stays ready while nothing can
// be accepted, and polling it would only spin and log.
//
// Lock: the accept lock is held for a whole accepting callback (the
// connection's open and the supervisor's locks inside), while pausing and
// resuming (the event loop's lock inside) and while closing; the pending
// handshakes' lock comes after it.
#pragma once

#include <atomic>
#include <cerrno>
#include <memory>
#include <type_traits>

#include <ace/Acceptor.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/Guard_T.h>
#include <ace/OS_NS_errno.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/SOCK_Acceptor.h>

#include "OvConnectionRef.h"
#include "OvConnectionT.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPendingHandshakes.h"
#include "OvTimeUtil.h"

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

    // The system's own cap applies to a larger backlog.
    static constexpr int kBacklog = 65535;
    // How long accepting stays paused when no connection closes meanwhile.
    static constexpr int kPauseSeconds = 1;
    static constexpr int64_t kPauseReportMs = 60000;

    int open(const typename PeerAcceptor::PEER_ADDR& address, ACE_Reactor* reactor, int flags = 0,
             int useSelect = 1, int reuseAddress = 1) override
    {
        if (Base::open(address, reactor, flags, useSelect, reuseAddress) == -1)
            return -1;
        // ACE listens with a backlog of five.
        if (ACE_OS::listen(this->acceptor().get_handle(), kBacklog) == -1) {
            ACE_Errno_Guard error(errno);
            Base::handle_close();
            return -1;
        }
        return 0;
    }

    // A descriptor may be free again: accepting goes on if it was paused.
    void resumeAccepting()
    {
        if (!m_paused.load())
            return;
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_acceptLock);
        if (!m_paused.load() || !this->reactor())
            return;
        m_paused = false;
        if (m_pauseTimer != -1) {
            this->reactor()->cancel_timer(m_pauseTimer);
            m_pauseTimer = -1;
        }
        this->reactor()->schedule_wakeup(this, ACE_Event_Handler::ACCEPT_MASK);
    }
    bool isPaused() const { return m_paused.load(); }

    int handle_timeout(const ACE_Time_Value&, const void*) override
    {
        {
            ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_acceptLock);
            m_pauseTimer = -1; // fired: nothing to cancel
        }
        resumeAccepting();
        return 0;
    }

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
        if (this->reactor() && m_pauseTimer != -1) {
            this->reactor()->cancel_timer(m_pauseTimer);
            m_pauseTimer = -1;
        }
        m_paused = false;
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
            const int err = errno;
            connection->markNotEntered();
            connection->close(CLOSE_DURING_NEW_CONNECTION);
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                pauseAccepting(err);
            return -1;
        }
        return 0;
    }

    // Accept lock held (inside the accepting callback).
    void pauseAccepting(int err)
    {
        if (m_paused.load() || !this->reactor())
            return;
        this->reactor()->cancel_wakeup(this, ACE_Event_Handler::ACCEPT_MASK);
        m_paused = true;
        m_pauseTimer = this->reactor()->schedule_timer(this, nullptr, ACE_Time_Value(kPauseSeconds));
        ++m_pausesUnreported;
        const int64_t now = currentTimeMillis();
        if (m_lastReportMs == 0 || now - m_lastReportMs >= kPauseReportMs) {
            OV_LOG(OvConnection::s_plog, 5,
                   L"Cannot accept connections: " << OvSysException(err).getMessage()
                                                  << L"; accepting paused until a connection closes ("
                                                  << m_pausesUnreported << L" pause(s) since the last report)");
            m_lastReportMs = now;
            m_pausesUnreported = 0;
        }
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
    // Under the accept lock (read without it to make resuming cheap).
    std::atomic<bool> m_paused{false};
    long m_pauseTimer = -1;
    int64_t m_lastReportMs = 0;
    uint64_t m_pausesUnreported = 0;
    // SSL only; shared with the connections shaking hands.
    std::shared_ptr<OvPendingHandshakes> m_handshakes;
};
