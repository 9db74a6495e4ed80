// A connection on the event loop: an ACE service handler over a plain
// (ACE_SOCK_Stream) or an SSL (ACE_SSL_SOCK_Stream) socket stream. Acceptors
// and connectors create it; the reactor calls open, handle_input,
// handle_output, handle_timeout and handle_close on its threads, several of
// which may serve one connection at once, so every callback takes the lock of
// what it touches. The handler's reference count is the connection's.
//
// The count is kept here, in a standard atomic, rather than in the event
// handler's own counter: the last release frees the connection on whichever
// thread makes it, so every earlier release must be ordered before that
// delete (acquire-release). The event loop counts through the same two
// virtual functions.
#pragma once

#include <atomic>
#include <memory>

#include <ace/SOCK_Stream.h>
#include <ace/SSL/SSL_SOCK_Stream.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>
#include <ace/Thread_Mutex.h>

#include "OvConnection.h"

class OvPendingHandshakes;

template <class Stream>
class OvConnectionT : public OvConnection, public ACE_Svc_Handler<Stream, ACE_NULL_SYNCH> {
public:
    using Handler = ACE_Svc_Handler<Stream, ACE_NULL_SYNCH>;

    // The protocol channel comes from the installed factory.
    OvConnectionT();
    explicit OvConnectionT(std::unique_ptr<OvProtoChannelBase> protoChannel);
    ~OvConnectionT() override;

    // --- event-loop callbacks ---------------------------------------------
    // arg: the acceptor or connector that made the socket.
    int open(void* arg) override;
    int handle_input(ACE_HANDLE handle) override;
    int handle_output(ACE_HANDLE handle) override;
    int handle_timeout(const ACE_Time_Value& now, const void* act) override;
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;
    // The socket this connection has open now, or none. An SSL stream keeps
    // a handle of its own, which its own close leaves set whenever the SSL
    // shutdown did not end cleanly (a peer that closed first, a failed
    // handshake): that number may be another connection's socket by then,
    // and the event loop, which finds a handler's registration by the
    // handle, would take that connection off instead of this one.
    ACE_HANDLE get_handle() const override;

    // --- incoming SSL handshake -------------------------------------------
    // An accepted SSL connection shakes hands on the event loop before it is
    // opened: each step runs when the socket is ready and never waits, so a
    // silent or slow peer holds no thread. The handshake ends in pending's
    // finish (handed on, or closed), or when it takes longer than an
    // accepted connection may stay silent. False when it could not start
    // (the caller closes the connection).
    bool beginAcceptHandshake(std::shared_ptr<OvPendingHandshakes> pending);

    // --- OvConnection ---------------------------------------------------
    void addReference() override;
    void removeReference() override;
    // The event handler's counting, which the event loop uses too; the last
    // release deletes the connection.
    ACE_Event_Handler::Reference_Count add_reference() override;
    ACE_Event_Handler::Reference_Count remove_reference() override;
    void cancelTimer(long timerId) override;
    long scheduleTimer(const ACE_Time_Value& delay, int type) override;
    void tearDown() override;
    int purgeMsgQ(bool fromOutputCallback, Guard& guard) override;
    uint32_t purgeBuffer(bool& wouldBlock, bool& error) override;
    // Every close, whether ACE or this system asks for it, ends here.
    int close(u_long flags) override;

    using OvConnection::flush;

private:
    void continueInput() override;
    ssize_t receive(void* bytes, size_t n);
    ssize_t send(const void* bytes, size_t n);
    void closeStream();
    static void closeSocket(ACE_SOCK_Stream& socket);
    // Takes the handler off the event loop without a handle_close callback.
    // The epoll loop keeps an entry per descriptor; one whose interest is
    // empty (input paused, no output waiting) is already out of the kernel's
    // set, and the loop's own removal then fails before it drops the entry.
    // Such an entry is given interest back and removed again: left behind,
    // it would hold a reference to this connection for good, and the next
    // connection on the same descriptor number would be merged into it and
    // never served.
    void leaveEventLoop(ACE_Reactor& loop);
    // Ends write interest, output lock held. A write callback never returns
    // -1 to do it: the loop would then drop a handler left with no interest
    // (input paused) altogether, and every later wake-up or resumed read on
    // it would fail. Taken here, under the lock that queues and writes, a
    // wake-up asked for by a sending thread is also never cleared behind its
    // back.
    void endWriteInterest();
    // One step of the incoming handshake (the socket was ready), or its
    // time-out; 1 when no handshake is under way, else the callback's result.
    int continueHandshake(bool timedOut);

    // An SSL stream is one state machine for both directions: its reads and
    // writes, which run under different locks on different threads, must
    // not overlap. Held only for the one call; unused for plain sockets.
    ACE_Thread_Mutex m_streamLock;
    // Set by the teardown under the input and output locks, which every read
    // and write holds: once the socket is closed its descriptor number may
    // belong to another connection, and nothing may touch it again.
    bool m_streamClosed = false;
    // While an incoming handshake is under way (input lock): where it ends,
    // and its time-out timer; then whether it failed.
    std::shared_ptr<OvPendingHandshakes> m_handshake;
    long m_handshakeTimerId = -1;
    bool m_handshakeFailed = false;
    // Set before the connection leaves the event loop for good (its close or
    // its teardown). Output that blocks from then on cannot ask the loop for
    // a write callback any more (the loop no longer knows the socket), and
    // needs none: the connection is going.
    std::atomic<bool> m_leavingLoop{false};
    // Starts at the one reference the teardown releases.
    std::atomic<ACE_Event_Handler::Reference_Count> m_refCount{1};
};

extern template class OvConnectionT<ACE_SOCK_Stream>;
extern template class OvConnectionT<ACE_SSL_SOCK_Stream>;
