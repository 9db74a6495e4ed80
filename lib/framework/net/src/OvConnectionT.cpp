#include "OvConnectionT.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/Reactor.h>
#include <ace/Timer_Heap.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "OvConnectionSetupState.h"
#include "OvConnectionSupervisor.h"
#include "OvBandwidthThrottle.h"
#include "OvIncompatibleVersionException.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvCapability.h"
#include "OvMessageChannel.h"
#include "OvMessageException.h"
#include "OvPendingHandshakes.h"
#include "OvPlatformEvent.h"
#include "OvPlatformSocket.h"
#include "OvProtoChannelBase.h"
#include "OvProtocolCore.h"
#include "OvTaskGroup.h"
#include "OvURLHandle.h"

namespace {

constexpr int kSocketBufferSize = 65536;
// The receive window of an outgoing connection. A window of the send
// buffer's 64 KiB lets the server have only two payload steps in flight, so
// a download waits on the client's every read; the send buffer stays at
// 64 KiB, the size the upload throttle's drain times are measured against.
// The system caps the size at its own maximum.
constexpr int kReceiveBufferSize = 4 * 1024 * 1024;

bool wouldBlock(int err)
{
    return err == EWOULDBLOCK || err == EAGAIN;
}

OvString errorText(int err)
{
    return OvSysException(err).getMessage() + L" (" + std::to_wstring(err) + L")";
}

// Cancels the timer with the id only while it is still the handler's own
// queued timer. The event loop frees a timer's id as it takes the timer out
// to fire it, before the handler hears of it, and may give the id to any
// timer scheduled next: cancelling by id alone could then cancel another
// connection's timer, whose reference would never be released. Looked up and
// cancelled under the event loop's lock, as its own cancel does, and the
// timer queue's, which firing holds while it takes a timer out. True when
// this cancelled it.
bool cancelOwnTimer(ACE_Reactor& reactor, ACE_Event_Handler* handler, long timerId)
{
    auto* heap = dynamic_cast<ACE_Timer_Heap*>(reactor.timer_queue());
    if (!heap)
        return reactor.cancel_timer(timerId, nullptr, 1) == 1;
    ACE_Guard<ACE_Lock> loop(reactor.lock());
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(heap->mutex());
    ACE_Timer_Queue_Iterator_T<ACE_Event_Handler*>& it = heap->iter();
    for (it.first(); !it.isdone(); it.next()) {
        ACE_Timer_Node_T<ACE_Event_Handler*>* node = it.item();
        if (node->get_timer_id() == timerId)
            return node->get_type() == handler && heap->cancel(timerId, nullptr, 1) == 1;
    }
    return false;
}

// Why an SSL call failed, for log lines: the OpenSSL error queue (emptied),
// else the socket's error.
OvString sslFailureText(int sslError, int err)
{
    std::string text;
    char buffer[256];
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    if (!text.empty())
        return ovWiden(text.c_str());
    if (sslError == SSL_ERROR_SYSCALL)
        return err != 0 ? errorText(err) : OvString(L"the peer closed the connection");
    if (sslError == SSL_ERROR_ZERO_RETURN)
        return L"the peer closed the connection";
    return L"SSL error " + std::to_wstring(sslError);
}

// The peer speaks a protocol we cannot: whoever shows the login is told.
void reportIncompatibleProtocol()
{
    OvCapability capability;
    capability.setKey(L"orvantide.protocol");
    capability.setUpdateStatus(OvCapability::MANDATORY);
    OvLoginManager::instance().versionIncompatible(capability);
}

} // namespace

template <class Stream>
OvConnectionT<Stream>::OvConnectionT() : OvConnectionT(nullptr)
{
}

template <class Stream>
OvConnectionT<Stream>::OvConnectionT(std::unique_ptr<OvProtoChannelBase> protoChannel)
    : OvConnection(std::move(protoChannel))
{
    this->reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
    ovplatform::ignoreBrokenPipe();
}

template <class Stream>
OvConnectionT<Stream>::~OvConnectionT()
{
    // Teardown has taken the handler off the event loop and cancelled its
    // timers; the reactor itself may be gone by now, so ACE's own shutdown
    // must not reach for it.
    this->reactor(nullptr);
}

template <class Stream>
ssize_t OvConnectionT<Stream>::receive(void* bytes, size_t n)
{
    if (m_streamClosed) {
        errno = ENOTCONN;
        return -1;
    }
    if constexpr (std::is_same_v<Stream, ACE_SSL_SOCK_Stream>) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_streamLock);
        return this->peer().recv(bytes, n);
    } else {
        return this->peer().recv(bytes, n);
    }
}

template <class Stream>
ssize_t OvConnectionT<Stream>::send(const void* bytes, size_t n)
{
    if (m_streamClosed) {
        errno = ENOTCONN;
        return -1;
    }
    if constexpr (std::is_same_v<Stream, ACE_SSL_SOCK_Stream>) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_streamLock);
        return this->peer().send(bytes, n);
    } else {
        return this->peer().send(bytes, n);
    }
}

template <class Stream>
ACE_HANDLE OvConnectionT<Stream>::get_handle() const
{
    if constexpr (std::is_same_v<Stream, ACE_SSL_SOCK_Stream>)
        return this->peer().peer().get_handle();
    else
        return Handler::get_handle();
}

template <class Stream>
void OvConnectionT<Stream>::closeStream()
{
    m_streamClosed = true;
    if constexpr (std::is_same_v<Stream, ACE_SSL_SOCK_Stream>) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_streamLock);
        ACE_SSL_SOCK_Stream& stream = this->peer();
        const ACE_HANDLE socket = stream.peer().get_handle();
        // A handshake that never finished gets no shutdown alert (the
        // shutdown would only fail). The alert is all we send: whether it
        // went out or not, the socket closes below.
        if (socket != ACE_INVALID_HANDLE && stream.ssl() && SSL_is_init_finished(stream.ssl()))
            (void)SSL_shutdown(stream.ssl());
        // Both the SSL stream and the socket under it forget the number
        // before it is given back (see closeSocket): the service handler's
        // destructor then finds nothing to shut down again, and no alert
        // is written to, or read from, whatever socket has that number next.
        stream.set_handle(ACE_INVALID_HANDLE);
        closeSocket(stream.peer());
    } else {
        closeSocket(this->peer());
    }
}

// The number is forgotten before the socket is closed, never after: from
// the close on, the number may be handed to the next socket opened, and
// another thread that read it from this stream in between (a late close
// leaving the event loop, which the loop looks up by number) would act on
// that other connection's registration instead.
template <class Stream>
void OvConnectionT<Stream>::closeSocket(ACE_SOCK_Stream& socket)
{
    const ACE_HANDLE handle = socket.get_handle();
    if (handle == ACE_INVALID_HANDLE)
        return;
    socket.set_handle(ACE_INVALID_HANDLE);
    // What the stream's own close does, in the safe order.
    ACE_OS::shutdown(handle, ACE_SHUTDOWN_WRITE);
    ACE_OS::closesocket(handle);
}

template <class Stream>
int OvConnectionT<Stream>::open(void* arg)
{
    OvConnectionRef hold(this);
    OvConnectionSupervisor& supervisor = OvConnectionSupervisor::instance();
    Stream& stream = this->peer();
    // Whatever made the socket, it is read and written without blocking.
    stream.enable(ACE_NONBLOCK);
    int one = 1;
    if (stream.set_option(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == -1) {
        OV_CONN_LOG(5, L"open() - could not set TCP_NODELAY socket option: " << errorText(errno));
        return -1;
    }
    ACE_INET_Addr remote;
    if (stream.get_remote_addr(remote) == -1) {
        OV_CONN_LOG(5, L"open() - could not get remote address: " << errorText(errno));
        return -1;
    }
    const bool incoming = supervisor.isOwnAcceptor(arg);
    if (incoming) {
        char host[INET6_ADDRSTRLEN + 1] = {};
        if (!remote.get_host_addr(host, sizeof host)) {
            OV_CONN_LOG(5, L"open() - could not get remote ip address");
            return -1;
        }
        setPeer(ovWiden(host), remote.get_port_number());
        OV_CONN_LOG(6, L"Received incoming connection");
        if (!supervisor.addNewConnection(this)) {
            markNotEntered();
            OV_CONN_LOG(5, L"Could not add incoming connection to Connection Manager.  Closing connection.");
            // A refusal for a limit is told to the peer; the message is
            // small enough for the fresh socket's buffer.
            if (!m_refusal.empty()) {
                try {
                    sendProtoError(OvMessageException::kPeerLimit, m_refusal);
                } catch (const OvException&) {
                    // logged where it was thrown; the connection closes anyway
                }
            }
            return -1;
        }
    } else {
        OV_CONN_LOG(6, L"Opened connection");
        int size = kSocketBufferSize;
        if (stream.set_option(SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == -1)
            OV_CONN_LOG(5, L"Failed to set send buffer size");
        size = kReceiveBufferSize;
        if (stream.set_option(SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == -1)
            OV_CONN_LOG(5, L"Failed to set receive buffer size");
    }
    int sendBuffer = 0;
    int length = sizeof sendBuffer;
    if (stream.get_option(SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length) == -1) {
        OV_CONN_LOG(5, L"open() - could get send buffer size: " << errorText(errno));
        return -1;
    }
    m_throttle->setSocketBufParams(static_cast<uint32_t>(sendBuffer), static_cast<uint32_t>(sendBuffer) / 2);
    {
        // Held until the protocol channel knows of the opening: input, or a
        // teardown after a read failed at once, waits for it, so the
        // greeting task is never added behind the teardown's back.
        Guard input(m_inputLock);
        // Closed while it was being opened (an accepted connection is
        // handed out before this point): the teardown may have run already,
        // and a registration now would outlive it and keep the connection
        // on the event loop for good.
        if (m_streamClosed || isClosing()) {
            OV_CONN_LOG(6, L"open - closed while opening");
            return -1;
        }
        if (this->reactor()->register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
            OV_CONN_LOG(5, L"open - couldn't register for read events: " << errorText(errno));
            return -1;
        }
        rescheduleIdleTimer();
        if (m_protoChannel)
            m_protoChannel->connectionOpened(!incoming, *this);
    }
    if (!incoming)
        supervisor.reportSuccess(this);
    return 0;
}

template <class Stream>
bool OvConnectionT<Stream>::beginAcceptHandshake(std::shared_ptr<OvPendingHandshakes> pending)
{
    if constexpr (!std::is_same_v<Stream, ACE_SSL_SOCK_Stream>) {
        return false;
    } else {
        OvConnectionRef hold(this);
        ACE_SSL_SOCK_Stream& stream = this->peer();
        if (stream.enable(ACE_NONBLOCK) == -1) {
            OV_CONN_LOG(5, L"SSL handshake - could not make the socket non-blocking: " << errorText(errno));
            return false;
        }
        ACE_INET_Addr remote;
        char host[INET6_ADDRSTRLEN + 1] = {};
        if (stream.get_remote_addr(remote) == 0 && remote.get_host_addr(host, sizeof host))
            setPeer(ovWiden(host), remote.get_port_number());
        SSL_set_accept_state(stream.ssl());
        // A peer that never finishes its handshake is dropped when an opened
        // connection that sends nothing would be: after its idle time-out,
        // else after the time output may make no progress.
        ACE_Time_Value limit = m_protoChannel ? m_protoChannel->getAcceptIdleTimeout() : ACE_Time_Value::zero;
        if (limit == ACE_Time_Value::zero)
            limit.msec(static_cast<long>(m_writeTimeoutMs));
        Guard input(m_inputLock);
        m_handshake = std::move(pending);
        if (this->reactor()->register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
            OV_CONN_LOG(5, L"SSL handshake - couldn't register for read events: " << errorText(errno));
            m_handshake.reset();
            return false;
        }
        try {
            m_handshakeTimerId = scheduleTimer(limit, TIMER_TIMEOUT | kHandshakeFlag);
        } catch (const OvException&) {
            m_handshake.reset();
            return false;
        }
        OV_CONN_LOG(8, L"SSL handshake started, time-out " << limit.sec() << L" seconds");
        return true;
    }
}

template <class Stream>
int OvConnectionT<Stream>::continueHandshake(bool timedOut)
{
    if constexpr (!std::is_same_v<Stream, ACE_SSL_SOCK_Stream>) {
        return 1;
    } else {
        OvConnectionRef hold(this);
        std::shared_ptr<OvPendingHandshakes> pending;
        long timer = -1;
        bool succeeded = false;
        {
            Guard input(m_inputLock);
            // Failed or timed out while this callback waited: nothing of the
            // stream may be read as if it were open.
            if (m_handshakeFailed)
                return -1;
            if (!m_handshake)
                return 1;
            if (timedOut) {
                // Cancelled meanwhile: the canceller released the timer.
                if (m_handshakeTimerId == -1)
                    return 0;
                OV_CONN_LOG(6, L"SSL handshake timed out");
            } else if (m_streamClosed) {
                return -1; // abandoned: the teardown has closed the socket
            } else {
                int result = 0;
                int sslError = SSL_ERROR_NONE;
                int err = 0;
                {
                    ACE_Guard<ACE_Thread_Mutex> guard(m_streamLock);
                    ERR_clear_error();
                    errno = 0;
                    result = SSL_accept(this->peer().ssl());
                    if (result != 1) {
                        sslError = SSL_get_error(this->peer().ssl(), result);
                        err = errno;
                    }
                }
                if (result == 1) {
                    succeeded = true;
                    OV_CONN_LOG(8, L"SSL handshake completed");
                } else if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                    // Wait for what the handshake waits for, and only that.
                    const ACE_Reactor_Mask mask = sslError == SSL_ERROR_WANT_READ ? ACE_Event_Handler::READ_MASK
                                                                                   : ACE_Event_Handler::WRITE_MASK;
                    if (this->reactor()->mask_ops(this, mask, ACE_Reactor::SET_MASK) != -1)
                        return 0;
                    OV_CONN_LOG(5, L"SSL handshake - could not wait for the socket: " << errorText(errno));
                } else {
                    OV_CONN_LOG(6, L"SSL handshake failed: " << sslFailureText(sslError, err));
                }
            }
            if (succeeded &&
                this->reactor()->mask_ops(this, ACE_Event_Handler::READ_MASK, ACE_Reactor::SET_MASK) == -1) {
                OV_CONN_LOG(5, L"SSL handshake - could not wait for input: " << errorText(errno));
                succeeded = false;
            }
            m_handshakeFailed = !succeeded;
            pending = std::move(m_handshake);
            timer = m_handshakeTimerId;
            m_handshakeTimerId = -1;
        }
        // Released here when the timer fired, else cancelled (which releases
        // it too, also when it has just fired).
        if (timer != -1) {
            if (timedOut)
                removeReference();
            else
                cancelTimer(timer);
        }
        // Handed on (opened) or closed, with no lock of this connection held.
        pending->finish(this, succeeded);
        return succeeded ? 0 : -1;
    }
}

template <class Stream>
int OvConnectionT<Stream>::handle_input(ACE_HANDLE)
{
    if constexpr (std::is_same_v<Stream, ACE_SSL_SOCK_Stream>) {
        if (const int handshake = continueHandshake(false); handshake != 1)
            return handshake;
    }
    uint32_t status = 1;
    OvString text = L"An unknown error occurred.";
    bool failed = false;
    uint64_t received = 0; // published once the input lock is released
    const bool accepting = m_protoChannel && !m_protoChannel->isInitiator();
    {
        Guard guard(m_inputLock);
        try {
            // What a pause left unread in the buffer goes first.
            processInputBuf();
            for (;;) {
                if (m_inputPaused || m_closeBegun.load(std::memory_order_acquire))
                    break;
                const uint32_t room = m_inWrite.getWriteChunk(kReadSize);
                const ssize_t n = receive(m_inWrite.getPosition(), room);
                if (n > 0) {
                    // Before the messages are handled: whoever hears of them
                    // finds the idle time counting from them already.
                    noteInput();
                    m_inWrite.commitWrite(static_cast<uint32_t>(n));
                    OV_CONN_LOG(8, L"handle_input: read " << n << L" bytes");
                    received += static_cast<uint64_t>(n);
                    processInputBuf();
                    continue;
                }
                const int err = errno;
                if (n < 0 && err == EINTR)
                    continue;
                if (n < 0 && wouldBlock(err))
                    break;
                failed = true;
                if (n < 0) {
                    OV_CONN_LOG(6, L"handle_input: read failed - " << errorText(err));
                    status = 8;
                    text = L"Read failed.";
                } else {
                    OV_CONN_LOG(8, L"handle_input: connection closed by peer");
                    status = 9;
                    text = L"The connection was closed when reading.";
                }
                break;
            }
        } catch (const OvMessageException& e) {
            OV_CONN_LOG(5, L"handle_input - message exception reading incoming message: " << e.getText());
            failed = true;
            status = static_cast<uint32_t>(e.getCode());
            text = e.getText();
            if (e.getCode() == OvMessageException::kProtocolError)
                reportIncompatibleProtocol();
        } catch (const OvIncompatibleVersionException& e) {
            OV_CONN_LOG(5, L"handle_input - incompatible version: type " << e.getType() << L", version "
                                                                         << e.getFound() << L", required version "
                                                                         << e.getRequired());
            failed = true;
            status = 2;
            text = L"Received version is incompatible";
            reportIncompatibleProtocol();
            if (!accepting)
                OvConnectionSupervisor::instance().setVersionIncompatible();
        } catch (const OvException& e) {
            OV_CONN_LOG(5, e.getTypeName() << L": " << e.getMessage());
            failed = true;
            status = 7;
            text = e.getMessage();
        } catch (...) {
            OV_CONN_LOG(5, L"handle_input - exception reading incoming message");
            failed = true;
            status = 7;
            text = L"An error occurred while processing.";
        }
        // Paused: no more read callbacks until continueInput asks again.
        if (m_inputPaused && !failed && !m_streamClosed &&
            this->reactor()->mask_ops(this, ACE_Event_Handler::READ_MASK, ACE_Reactor::CLR_MASK) == -1)
            OV_CONN_LOG(5, L"handle_input: could not stop reading - " << errorText(errno));
    }
    if (received > 0)
        publishNetworkEvent(static_cast<uint32_t>(std::min<uint64_t>(received, UINT32_MAX)), true);
    if (failed) {
        try {
            if (accepting)
                sendProtoError(status, text);
        } catch (const OvException&) {
            // Already logged where it was thrown; nothing may leave a
            // reactor callback, and the connection ends either way.
        }
        close(0);
        return -1;
    }
    return 0;
}

template <class Stream>
int OvConnectionT<Stream>::handle_output(ACE_HANDLE)
{
    if constexpr (std::is_same_v<Stream, ACE_SSL_SOCK_Stream>) {
        if (const int handshake = continueHandshake(false); handshake != 1)
            return handshake;
    }
    Guard guard(m_outputLock);
    if (m_throttle->notifyIOReady(*this, guard)) {
        OV_CONN_LOG(8, L"handle_output: throttling");
        // The throttle's timer writes on when it fires; until it has, no one
        // else asks for write callbacks.
        Guard again(m_outputLock);
        if (m_throttle->isThrottling())
            endWriteInterest();
        return 0;
    }
    OV_CONN_LOG(8, L"handle_output: purging queue");
    purgeMsgQ(true, guard);
    // Done, failed (closed) or more to write: the write interest is already
    // what it should be.
    return 0;
}

template <class Stream>
void OvConnectionT<Stream>::endWriteInterest()
{
    // A closed stream's descriptor number may be another connection's.
    if (m_streamClosed || m_leavingLoop.load())
        return;
    if (this->reactor()->cancel_wakeup(this, ACE_Event_Handler::WRITE_MASK) == -1)
        OV_CONN_LOG(6, L"could not end write callbacks: " << errorText(errno));
}

template <class Stream>
int OvConnectionT<Stream>::purgeMsgQ(bool fromOutputCallback, Guard& guard)
{
    bool blocked = false;
    bool error = false;
    const uint32_t written = bufferAndSendData(blocked, error);
    long watchdog = -1;
    if (!blocked && !error) {
        watchdog = m_writeTimerId;
        m_writeTimerId = -1;
    }
    // Asked for under the output lock, which the teardown holds while it
    // closes the stream: the event loop finds the registration by the
    // socket's number, which after the close is none, or another
    // connection's. A stream closed meanwhile needs no more output.
    int wakeupError = 0;
    if (blocked && !fromOutputCallback && !m_streamClosed &&
        this->reactor()->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK) == -1)
        wakeupError = errno;
    if (!blocked && !error && fromOutputCallback)
        endWriteInterest();
    OutputEvents events = takeOutputEvents();
    guard.release();
    publishOutputEvents(std::move(events));
    if (error) {
        close(0);
        return -1;
    }
    if (!blocked) {
        if (watchdog != -1)
            cancelTimer(watchdog);
        return -1;
    }
    if (written > 0)
        scheduleWriteTimer();
    if (wakeupError && m_leavingLoop.load()) {
        OV_CONN_LOG(8, L"purgeMsgQ: output left unsent, the connection is leaving the event loop");
        wakeupError = 0;
    }
    if (wakeupError) {
        // Whoever queued the output (any thread) carries on; without write
        // callbacks the rest could never be written, so the connection ends.
        OV_CONN_LOG(5, L"purgeMsgQ: could not register for write callbacks - " << errorText(wakeupError));
        close(0);
        return -1;
    }
    return 0;
}

template <class Stream>
uint32_t OvConnectionT<Stream>::purgeBuffer(bool& wouldBlockOut, bool& error)
{
    wouldBlockOut = false;
    error = false;
    const uint64_t waiting = m_outRead.getAvailable();
    uint64_t written = 0;
    while (written < waiting) {
        const uint32_t chunk = m_outRead.getReadChunk(static_cast<uint32_t>(std::min<uint64_t>(waiting - written, UINT32_MAX)));
        const ssize_t n = send(m_outRead.getPosition(), chunk);
        if (n > 0) {
            m_outRead.skip(static_cast<uint32_t>(n));
            written += static_cast<uint64_t>(n);
            continue;
        }
        const int err = errno;
        if (n < 0 && err == EINTR)
            continue;
        if (n < 0 && wouldBlock(err)) {
            OV_CONN_LOG(8, L"purgeBuffer: EWOULDBLOCK (wrote " << written << L" of " << waiting << L" bytes)");
            m_throttle->notifyIOBlocked();
            wouldBlockOut = true;
        } else {
            OV_CONN_LOG(6, L"purgeBuffer: write failed - " << errorText(err));
            error = true;
        }
        break;
    }
    if (!wouldBlockOut && !error)
        OV_CONN_LOG(8, L"purgeBuffer: wrote " << written << L" bytes");
    m_outputEvents.bytesWritten += written; // published once the output lock is released
    return static_cast<uint32_t>(written);
}

template <class Stream>
int OvConnectionT<Stream>::handle_timeout(const ACE_Time_Value&, const void* act)
{
    const int marked = static_cast<int>(reinterpret_cast<intptr_t>(act));
    const int type = marked & kTimerTypeMask;
    OV_CONN_LOG(8, L"received timer event with type " << type);
    switch (type) {
    case TIMER_DELAYED_CONNECT: {
        if (takeTimerId(m_delayedConnectLock, m_delayedConnectTimerId) == -1)
            break; // cancelled meanwhile: the canceller released the timer
        {
            Guard guard(m_closeLock);
            if (m_closing) {
                OV_CONN_LOG(6, L"Skipping delayed connect for " << static_cast<const void*>(this)
                                                                << L" because the connection is closing.");
            } else {
                OV_CONN_LOG(8, L"Re-initiating connection from timeout.");
                OV_CONN_LOG(6, L"Handling delayed connect for connection " << static_cast<const void*>(this));
                OvConnectionSupervisor::instance().initiateConnection(this);
            }
        }
        removeReference();
        break;
    }
    case TIMER_HEARTBEAT:
        handleHeartbeatTimer();
        break;
    case TIMER_THROTTLED_WRITE:
        handleThrottledWriteTimer();
        break;
    case TIMER_LOGIN_DEADLINE:
        handleLoginDeadline();
        break;
    case TIMER_RESUME_INPUT:
        continueInput();
        removeReference();
        break;
    case TIMER_TIMEOUT:
        // Returning -1 here would make the reactor cancel every other timer
        // of this handler behind our back, and the references those timers
        // hold would never be released: the connection would never be freed.
        // close() already takes the handler off the event loop.
        if (marked & kHandshakeFlag) {
            continueHandshake(true);
            break;
        }
        // A watchdog or idle timer that times the connection out has had its
        // id taken: its reference is released here, after the time-out, and
        // not by a cancel, which finds nothing to release once a teardown
        // has cancelled this connection's timers.
        if (marked & (kWatchdogFlag | kIdleFlag)) {
            if ((marked & kWatchdogFlag) ? handleWriteWatchdog() : handleIdleTimer(marked))
                break;
            handleTimeout();
            removeReference(); // the fired timer's
            break;
        }
        handleTimeout();
        break;
    default:
        OV_CONN_LOG(5, L"bad timer type: " << type);
        break;
    }
    return 0;
}

template <class Stream>
void OvConnectionT<Stream>::continueInput()
{
    {
        Guard guard(m_inputLock);
        if (!m_inputPaused || m_streamClosed)
            return;
        m_inputPaused = false;
        OV_CONN_LOG(8, L"input resumed");
        if (this->reactor()->mask_ops(this, ACE_Event_Handler::READ_MASK, ACE_Reactor::ADD_MASK) == -1) {
            OV_CONN_LOG(5, L"continueInput: could not read again - " << errorText(errno));
            close(0);
            return;
        }
    }
    // The bytes buffered while paused wait for no socket event.
    handle_input(get_handle());
}

template <class Stream>
int OvConnectionT<Stream>::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask)
{
    int current = -1;
    {
        // A connection already closing may have given its socket's number
        // back: nothing is looked up by it (see close).
        Guard guard(m_closeLock);
        if (m_closing)
            return -1;
        if (this->reactor())
            current = this->reactor()->mask_ops(this, 0, ACE_Reactor::GET_MASK);
    }
    OV_CONN_LOG(8, L"handle_close (" << static_cast<const void*>(this) << L") with mask " << mask << L" : curMask "
                                     << current);
    if (mask == ACE_Event_Handler::ALL_EVENTS_MASK && current <= 0)
        scheduleTeardown();
    return -1;
}

template <class Stream>
void OvConnectionT<Stream>::addReference()
{
    const long count = this->add_reference();
    OV_CONN_LOG(8, L"addReference: new count = " << count);
}

template <class Stream>
void OvConnectionT<Stream>::removeReference()
{
    // The last release deletes the connection: log before, from a copy.
    const bool logging = OV_LOG_ENABLED(s_plog, 8);
    const OvString peer = logging ? m_peerText : OvString();
    const void* self = this;
    const long count = this->remove_reference();
    if (logging)
        OV_LOG(s_plog, 8, peer << L" (" << self << L") - removeReference: new count = " << count);
}

template <class Stream>
ACE_Event_Handler::Reference_Count OvConnectionT<Stream>::add_reference()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class Stream>
ACE_Event_Handler::Reference_Count OvConnectionT<Stream>::remove_reference()
{
    const ACE_Event_Handler::Reference_Count count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

template <class Stream>
void OvConnectionT<Stream>::cancelTimer(long timerId)
{
    OV_CONN_LOG(8, L"cancel timer with tid " << timerId);
    {
        Guard guard(m_timerLock);
        if (!m_bCanScheduleTimer) {
            OV_CONN_LOG(8, L"cancelTimer: m_bCanScheduleTimer=false");
            return;
        }
        if (!cancelOwnTimer(*this->reactor(), this, timerId))
            OV_CONN_LOG(5, L" - cancel_timer - timer not found");
    }
    removeReference();
}

template <class Stream>
long OvConnectionT<Stream>::scheduleTimer(const ACE_Time_Value& delay, int type)
{
    int err = 0;
    {
        Guard guard(m_timerLock);
        if (!m_bCanScheduleTimer) {
            OV_CONN_LOG(8, L"scheduleTimer: m_bCanScheduleTimer=false");
            return -1;
        }
        addReference();
        const long id =
            this->reactor()->schedule_timer(this, reinterpret_cast<const void*>(static_cast<intptr_t>(type)), delay);
        if (id != -1) {
            OV_CONN_LOG(8, L"Scheduled timer of type " << (type & kTimerTypeMask) << L" with id " << id << L" and tvDelay "
                                                       << delay.msec());
            return id;
        }
        err = errno;
        OV_CONN_LOG(5, L"Error: schedule_timer: " << err);
    }
    removeReference();
    OV_THROW_L(s_plog, OvSysException(err));
}

template <class Stream>
void OvConnectionT<Stream>::tearDown()
{
    OV_CONN_LOG(8, L"Teardown " << static_cast<const void*>(this));
    OvTaskGroup* tasks = m_protoChannel ? m_protoChannel->getTaskGroup() : nullptr;
    if (tasks)
        tasks->stop();
    if (!isNotEntered())
        OvConnectionSupervisor::instance().removeConnection(this);
    std::vector<OvMessageChannel*> channels;
    {
        // Each channel taken out of the table waits in its close until it
        // has heard of the loss, so none goes away before; the loss is
        // handled without the table's lock, as retries and reconnects take
        // the connection manager's and other connections' locks.
        Guard guard(m_channelTableLock);
        channels = m_channels;
        for (OvMessageChannel* channel : channels)
            channel->beginLoss();
    }
    for (OvMessageChannel* channel : channels) {
        OV_CONN_LOG(8, L"Teardown " << static_cast<const void*>(this) << L" - notifyConnectionClose");
        channel->handleLostConnection();
    }
    if (m_protoChannel) {
        OV_CONN_LOG(8, L"Teardown " << static_cast<const void*>(this) << L" - notify proto ConnectionClose");
        m_protoChannel->handleLostConnection();
    }
    OV_CONN_LOG(8, L" - clear tidWrite");
    if (const long id = takeTimerId(m_outputLock, m_writeTimerId); id != -1) {
        OV_CONN_LOG(8, L" - cancel tidWrite");
        cancelTimer(id);
    }
    OV_CONN_LOG(8, L" - clear tidIdle");
    if (const long id = takeTimerId(m_idleLock, m_idleTimerId); id != -1) {
        OV_CONN_LOG(8, L" - cancel tidIdle");
        cancelTimer(id);
    }
    OV_CONN_LOG(8, L" - clear tidDelayConnec");
    if (const long id = takeTimerId(m_delayedConnectLock, m_delayedConnectTimerId); id != -1) {
        OV_CONN_LOG(8, L" - cancel tidDelayConnec");
        cancelTimer(id);
    }
    bool hadSocket = false;
    std::vector<std::unique_ptr<OvURLHandle>> sources;
    {
        // The peer learns of the end now, not when the last holder lets go;
        // an input callback still running finishes first, and no write can
        // be under way meanwhile.
        Guard input(m_inputLock);
        // A close that came while the connection was being opened found it
        // not registered yet, and the opening may have registered it since:
        // off the event loop before the socket goes, whose descriptor number
        // may belong to another connection next. Usually already removed.
        if (ACE_Reactor* loop = this->reactor())
            leaveEventLoop(*loop);
        Guard output(m_outputLock);
        hadSocket = get_handle() != ACE_INVALID_HANDLE;
        closeStream();
        // Released after the locks: a read-ahead still filling one of them
        // stops now rather than when the last holder lets the connection go.
        sources = takePayloadSources();
    }
    sources.clear();
    // An accept that failed had no descriptor to give back.
    if (hadSocket)
        OvConnectionSupervisor::instance().socketClosed(this);
    // Input handled while the teardown began may have given the protocol
    // channel tasks after its group stopped (looking up a user's salt,
    // checking an answer). The stopped group would keep them
    // queued for good, each holding this connection, which then could never
    // be freed. With the stream closed no input is handled any more, so no
    // task can come after these.
    if (tasks)
        tasks->cancelPendingTasks(true);
    int cancelled = 0;
    {
        Guard guard(m_timerLock);
        m_bCanScheduleTimer = false;
        cancelled = this->reactor() ? this->reactor()->cancel_timer(this, 1) : 0;
        OV_CONN_LOG(8, L"tearDown: " << static_cast<const void*>(this) << L" cancelled " << cancelled << L" timers");
    }
    for (int i = 0; i < cancelled; ++i)
        removeReference();
    removeReference(); // the connection's own, from construction
}

template <class Stream>
int OvConnectionT<Stream>::close(u_long flags)
{
    OV_CONN_LOG(6, L"Closing connection with flags " << flags);
    {
        Guard guard(m_setupStateLock);
        if (m_setupState) {
            if (m_setupState->m_throughProxy)
                m_setupState->m_proxyAttemptFailed = true;
            else
                m_setupState->m_directAttemptFailed = true;
        }
    }
    // A connection already on its way down leaves its event loop in its
    // teardown, and that loop may be gone by now (a refused login closes
    // the connection again from a task that can run after the owner closed
    // it and shut its event loop down): nothing to remove here.
    // A connection never opened may have no event loop: its acceptor was
    // closed while it was being made. Off the loop first, in one step under
    // the loop's lock, and only then handed to the teardown: the epoll loop
    // calls a handle_close with its lock released and drops its entry after
    // it returns, so a teardown started from there could close the socket
    // while the entry still stood, and the next connection given the same
    // descriptor number would be merged into the stale entry.
    {
        // Under the close lock, so that no close leaves the loop once the
        // teardown has been asked for: the loop finds a registration by the
        // socket's number, which the teardown gives back, and a late close
        // would then remove whichever connection has it next.
        Guard guard(m_closeLock);
        if (m_closing)
            return -1;
        if (ACE_Reactor* loop = this->reactor())
            leaveEventLoop(*loop);
    }
    scheduleTeardown();
    return -1;
}

template <class Stream>
void OvConnectionT<Stream>::leaveEventLoop(ACE_Reactor& loop)
{
    constexpr ACE_Reactor_Mask kAll = ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL;
    m_leavingLoop = true;
    if (loop.remove_handler(this, kAll) == 0)
        return;
    ACE_Event_Handler* registered = nullptr;
    if (loop.handler(get_handle(), ACE_Event_Handler::NULL_MASK, &registered) == -1 || registered != this)
        return; // not registered (any more): nothing to remove
    if (loop.mask_ops(this, ACE_Event_Handler::READ_MASK, ACE_Reactor::ADD_MASK) == -1 ||
        loop.remove_handler(this, kAll) == -1)
        OV_CONN_LOG(5, L"could not leave the event loop: " << errorText(errno));
}

template class OvConnectionT<ACE_SOCK_Stream>;
template class OvConnectionT<ACE_SSL_SOCK_Stream>;
