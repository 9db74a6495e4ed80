// An SSL connector whose TCP stream is opened by an inner connector (the
// HTTP proxy connector): the tunnel is set up first, then the SSL handshake
// runs over it within what is left of the time-out. The server's certificate
// is checked as for direct SSL connections (OvConnectionManager::
// prepareOutgoingSsl). The connection manager installs and replaces the inner
// connector; this object owns it.
#pragma once

#include <cerrno>
#include <memory>

#include <ace/SSL/SSL_SOCK_Connector.h>
#include <ace/SSL/SSL_SOCK_Stream.h>

#include "OvConnectionManager.h"
#include "OvStringInetAddr.h"

template <class INNER>
class OvSSLConnector : public ACE_SSL_SOCK_Connector {
public:
    typedef ACE_Addr PEER_ADDR;
    typedef ACE_SSL_SOCK_Stream PEER_STREAM;

    void setInner(std::unique_ptr<INNER> inner) { m_inner = std::move(inner); }
    INNER* getInner() const { return m_inner.get(); }

    int connect(ACE_SSL_SOCK_Stream& stream, const ACE_Addr& remote, const ACE_Time_Value* timeout = nullptr,
                const ACE_Addr& local = ACE_Addr::sap_any, int reuseAddr = 0, int flags = 0, int perms = 0)
    {
        const OvStringInetAddr* target = dynamic_cast<const OvStringInetAddr*>(&remote);
        if (!m_inner || !target) {
            errno = EINVAL;
            return -1;
        }
        const auto deadline = m_inner->deadlineFor(timeout);
        if (m_inner->connect(stream.peer(), remote, timeout, local, reuseAddr, flags, perms) != 0)
            return -1;
        stream.set_handle(stream.peer().get_handle());
        if (!m_inner->getManager().prepareOutgoingSsl(stream.ssl(), target->getHost())) {
            closeStream(stream);
            errno = EACCES;
            return -1;
        }
        const auto left = deadline - INNER::Clock::now();
        ACE_Time_Value rest;
        rest.set(left.count() > 0 ? std::chrono::duration<double>(left).count() : 0.0);
        if (this->ssl_connect(stream, &rest) != 0) {
            const int saved = errno;
            closeStream(stream);
            errno = saved;
            return -1;
        }
        return 0;
    }

private:
    // The SSL stream's close leaves its socket open (or its handle set) when
    // the shutdown fails, as it does in the middle of a handshake.
    static void closeStream(ACE_SSL_SOCK_Stream& stream)
    {
        if (stream.close() != 0) {
            stream.peer().close();
            stream.set_handle(ACE_INVALID_HANDLE);
        }
    }

public:

private:
    std::unique_ptr<INNER> m_inner;
};
