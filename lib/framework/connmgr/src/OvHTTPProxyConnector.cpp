/*
 * Opens a TCP connection to an HTTP proxy and has it set up a tunnel to the target with CONNECT,
 * so the caller gets a stream ready for its own protocol. The full connect turns the time-out into
 * one deadline, connects, and hands over to negotiate, which reads the reply and feeds it to an
 * OvHTTPProxyHelper that decides what happens next. When the proxy closes after a challenge, the
 * stream is connected again and the request repeated under the same deadline. Failures of the
 * exchange reach the caller in errno as kErrorBase plus the helper's result.
 */
#include "OvHTTPProxyConnector.h"

#include <cerrno>

#include <sys/socket.h>

#include <ace/ACE.h>
#include <ace/Flag_Manip.h>

#include "OvConnectionManager.h"
#include "OvHTTPProxyHelper.h"
#include "OvLog.h"
#include "OvStringInetAddr.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection.proxy");

const int kExchangeFailed = OvHTTPProxyHelper::kErrorBase + OvHTTPProxyHelper::FAILED;

ACE_Time_Value remaining(OvHTTPProxyConnector::Clock::time_point deadline)
{
    const auto left = deadline - OvHTTPProxyConnector::Clock::now();
    // Past the deadline this gives zero, not a negative time, so the next wait polls once and
    // returns.
    if (left <= OvHTTPProxyConnector::Clock::duration::zero())
        return ACE_Time_Value::zero;
    ACE_Time_Value value;
    value.set(std::chrono::duration<double>(left).count());
    return value;
}

// Restores the socket's blocking mode on every way out, keeping errno.
class NonBlockingScope {
public:
    explicit NonBlockingScope(ACE_SOCK_Stream& stream) : m_stream(stream)
    {
        // The mode found here is that of the first socket. The stream is held by reference, so the
        // destructor applies it to whichever socket a reconnect has put there.
        m_wasNonBlocking = ACE_BIT_ENABLED(ACE::get_flags(stream.get_handle()), ACE_NONBLOCK);
        stream.enable(ACE_NONBLOCK);
    }
    ~NonBlockingScope()
    {
        const int saved = errno;
        // A failed reconnect can leave the stream without a handle, and then there is nothing to
        // restore.
        if (!m_wasNonBlocking && m_stream.get_handle() != ACE_INVALID_HANDLE)
            m_stream.disable(ACE_NONBLOCK);
        errno = saved;
    }

private:
    ACE_SOCK_Stream& m_stream;
    bool m_wasNonBlocking;
};
} // namespace

OvHTTPProxyConnector::OvHTTPProxyConnector(OvConnectionManager* manager) : m_manager(manager) {}

OvConnectionManager& OvHTTPProxyConnector::getManager() const
{
    return m_manager ? *m_manager : OvConnectionManager::instance();
}

void OvHTTPProxyConnector::setProxy(const OvString& host, uint16_t port)
{
    m_proxyHost = host;
    m_proxyPort = port;
}

void OvHTTPProxyConnector::setProxy(const OvString& host, int port, const OvString& userName,
                                    const OvString& password, const OvString& domain)
{
    setProxy(host, static_cast<uint16_t>(port));
    setCredentials(OvProxyCredentials(userName, password, domain));
}

int OvHTTPProxyConnector::connect(ACE_SOCK_Stream& stream, const OvStringInetAddr& target,
                                  const ACE_Time_Value* timeout)
{
    return connect(stream, static_cast<const ACE_Addr&>(target), timeout);
}

OvHTTPProxyConnector::Clock::time_point OvHTTPProxyConnector::deadlineFor(const ACE_Time_Value* timeout) const
{
    // A zero time-out is how the socket library asks for a connect on the
    // event loop; the exchange here always runs on the caller's thread, so
    // it gets the configured bound instead of failing at once.
    const bool given = timeout && *timeout != ACE_Time_Value::zero;
    // 2 s and 500000 us give 2500000 us; the manager's value is in seconds.
    const auto limit = given ? std::chrono::microseconds(timeout->usec() + timeout->sec() * 1000000LL)
                             : std::chrono::microseconds(getManager().getConnectTimeout() * 1000000LL);
    return Clock::now() + limit;
}

int OvHTTPProxyConnector::connect(ACE_SOCK_Stream& stream, const ACE_Addr& remote, const ACE_Time_Value* timeout,
                                  const ACE_Addr& local, int reuseAddr, int flags, int perms)
{
    // The target's name goes to the proxy as text, so a plain ACE address, which has no getHost,
    // will not do.
    const OvStringInetAddr* target = dynamic_cast<const OvStringInetAddr*>(&remote);
    if (!target) {
        OV_LOG(s_plog, 5, L"connect: the target of a proxy connect must be a host name and port");
        errno = EINVAL;
        return -1;
    }
    const Clock::time_point deadline = deadlineFor(timeout);
    ACE_INET_Addr proxy;
    // Only the proxy's own name is resolved here, as IPv4; the 1 has the port converted to network
    // byte order.
    if (proxy.set(m_proxyPort, wideStringToUtf8(m_proxyHost).c_str(), 1, AF_INET) != 0)
        return -1;
    ACE_Time_Value left = remaining(deadline);
    if (m_connector.connect(stream, proxy, &left, local, reuseAddr, flags, perms) != 0)
        return -1;
    const int result =
        negotiate(stream, proxy, target->getHost(), target->getPort(), local, reuseAddr, flags, perms, deadline);
    if (result == -1) {
        // Closing may change errno, which by now holds the reason the caller is to see.
        const int saved = errno;
        stream.close();
        errno = saved;
    }
    return result;
}

int OvHTTPProxyConnector::reconnectStream(ACE_SOCK_Stream& stream, const ACE_INET_Addr& proxy,
                                          const ACE_Addr& local, int reuseAddr, int flags, int perms,
                                          Clock::time_point deadline)
{
    stream.close();
    ACE_Time_Value left = remaining(deadline);
    if (m_connector.connect(stream, proxy, &left, local, reuseAddr, flags, perms) != 0) {
        OV_LOG(s_plog, 5, L"reconnectStream - could not connect: " << utf8ToWide(ACE_OS::strerror(errno)));
        return -1;
    }
    // This is a new socket, and NonBlockingScope's constructor ran for the old one.
    stream.enable(ACE_NONBLOCK);
    return 0;
}

int OvHTTPProxyConnector::negotiate(ACE_SOCK_Stream& stream, const ACE_INET_Addr& proxy, const OvString& host,
                                    uint16_t port, const ACE_Addr& local, int reuseAddr, int flags, int perms,
                                    Clock::time_point deadline)
{
    // Every wait is bounded by the deadline, so the socket never blocks.
    NonBlockingScope nonBlocking(stream);
    OvHTTPProxyHelper helper(host, port, m_credentials, getManager());
    if (!helper.sendConnectRequest(stream)) {
        errno = kExchangeFailed;
        return -1;
    }

    std::string reply;
    char data[4096];
    while (!helper.isDone()) {
        ACE_Time_Value left = remaining(deadline);
        const int ready = ACE::handle_read_ready(stream.get_handle(), &left);
        if (ready != 1) {
            OV_LOG(s_plog, 6, L"negotiate: no reply from the proxy within the connect time-out");
            errno = kExchangeFailed;
            return -1;
        }
        // Peeking leaves the bytes in the socket until replyBytesWanted has said how many belong
        // to the reply.
        ssize_t n = ::recv(stream.get_handle(), data, sizeof(data), MSG_PEEK);
        if (n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR))
            continue;
        // A reset counts as a close: a proxy that closes while a request is still on its way can
        // cause one.
        const bool closed = n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
        if (closed) {
            const int result = helper.handleClose(reply, stream);
            // NEED_MORE from handleClose means reconnect and ask again; any other result is final.
            if (result != OvHTTPProxyHelper::NEED_MORE) {
                errno = OvHTTPProxyHelper::kErrorBase + result;
                return -1;
            }
            if (reconnectStream(stream, proxy, local, reuseAddr, flags, perms, deadline) != 0) {
                errno = kExchangeFailed;
                return -1;
            }
            // The new connection starts a new reply; leftovers of the old one would be parsed as
            // its beginning.
            reply.clear();
            if (!helper.sendConnectRequest(stream)) {
                errno = kExchangeFailed;
                return -1;
            }
            continue;
        }
        if (n < 0) {
            errno = kExchangeFailed;
            return -1;
        }
        // Take only the reply's own bytes: what the server sends through the
        // tunnel right after it stays in the socket for the connection.
        const size_t wanted = OvHTTPProxyHelper::replyBytesWanted(reply, data, static_cast<size_t>(n));
        // The peeked bytes are still in the socket, so going round again would find the same ones
        // each time.
        if (wanted == 0) {
            errno = kExchangeFailed;
            return -1;
        }
        n = ::recv(stream.get_handle(), data, wanted, 0);
        if (n <= 0)
            continue;
        reply.append(data, static_cast<size_t>(n));
        const int result = helper.handleInput(reply, stream);
        // ESTABLISHED needs no branch of its own: the helper has marked itself done, which ends
        // the loop.
        if (result == OvHTTPProxyHelper::NEED_MORE || result == OvHTTPProxyHelper::ESTABLISHED)
            continue;
        errno = OvHTTPProxyHelper::kErrorBase + result;
        return -1;
    }
    return 0;
}
