#include "OvTestLoopback.h"

#include <chrono>
#include <stdexcept>

#include <ace/Acceptor.h>
#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SSL/SSL_SOCK_Acceptor.h>
#include <ace/SSL/SSL_SOCK_Connector.h>

#include "OvConnectionAcceptor.h"
#include "OvConnectionT.h"
#include "OvEventLoop.h"
#include "OvMessageChannel.h"
#include "OvTestCertificate.h"
#include "OvTestProtoChannel.h"
#include "OvThreadTaskManager.h"

namespace {

// Accepting and connecting side for one stream type; the client end is an OvConnectionT of that
// same stream.
template <class Stream, class PeerAcceptor, class PeerConnector>
struct Ends {
    using Connection = OvConnectionT<Stream>;
    OvConnectionAcceptor<Stream, PeerAcceptor> acceptor;
    ACE_Connector<Connection, PeerConnector> connector;
};

using PlainEnds = Ends<ACE_SOCK_Stream, ACE_SOCK_Acceptor, ACE_SOCK_Connector>;
using SslEnds = Ends<ACE_SSL_SOCK_Stream, ACE_SSL_SOCK_Acceptor, ACE_SSL_SOCK_Connector>;

template <class E>
uint16_t listen(E& ends, OvTestSupervisor& supervisor)
{
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide. The number picked is known only after open() and is read back from the socket.
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    if (ends.acceptor.open(any, ACE_Reactor::instance()) == -1)
        throw std::runtime_error("test listener: cannot listen");
    supervisor.addAcceptor(&ends.acceptor);
    ACE_INET_Addr bound;
    ends.acceptor.acceptor().get_local_addr(bound);
    return bound.get_port_number();
}

template <class E>
OvConnectionRef connectEnd(E& ends, uint16_t port)
{
    auto* connection = new typename E::Connection(std::make_unique<OvTestProtoChannel>());
    // The reference is taken before the connect, so the connection has a holder while ACE works on
    // it; on failure the caller gets an empty reference instead.
    OvConnectionRef hold(connection);
    connection->setPeer(L"127.0.0.1", port);
    ACE_INET_Addr address(port, "127.0.0.1");
    if (ends.connector.connect(connection, address) == -1)
        return OvConnectionRef();
    return hold;
}

} // namespace

// Holds one of the two, chosen by the ssl flag of the constructor; the other stays null.
class OvTestLoopback::Listener {
public:
    std::unique_ptr<PlainEnds> plain;
    std::unique_ptr<SslEnds> ssl;
};

OvTestLoopback::OvTestLoopback(bool ssl, int reactorThreads) : m_ssl(ssl), m_listener(std::make_unique<Listener>())
{
    if (ssl)
        OvTestCertificate::installInAceContext();
    // The factory is a process-wide setting. The previous one is kept for the destructor, so
    // loopbacks that overlap must end in reverse order of their making.
    m_previousFactory = OvConnection::setProtoChannelFactory(
        [](OvConnection&) -> std::unique_ptr<OvProtoChannelBase> { return std::make_unique<OvTestProtoChannel>(); });
    OvThreadTaskManager::instance()->start();
    OvEventLoop::instance()->setNumThreads(reactorThreads);
    OvEventLoop::instance()->start();
    // Listening comes last: from here on a connection may arrive, and it needs the factory and the
    // running threads.
    if (ssl) {
        m_listener->ssl = std::make_unique<SslEnds>();
        m_port = listen(*m_listener->ssl, m_supervisor);
    } else {
        m_listener->plain = std::make_unique<PlainEnds>();
        m_port = listen(*m_listener->plain, m_supervisor);
    }
}

OvTestLoopback::~OvTestLoopback()
{
    // No new connection may start while the others end: an accept under way
    // would make one whose teardown outlives the event loop.
    if (m_listener->ssl)
        m_listener->ssl->acceptor.close();
    if (m_listener->plain)
        m_listener->plain->acceptor.close();
    // The event loop and the task threads still run here, as the teardowns that closeAll() waits
    // for need them.
    closeAll();
    // A reactor thread may still be dispatching to the acceptor it has just
    // left: free the acceptor only once those threads are gone.
    OvEventLoop::instance()->close();
    m_listener.reset();
    // The channels the teardowns closed end on the shared task threads.
    OvMessageChannel::awaitAllTeardowns();
    OvThreadTaskManager::instance()->stop();
    OvConnection::setProtoChannelFactory(m_previousFactory);
}

OvConnectionRef OvTestLoopback::connect()
{
    OvConnectionRef ref = m_ssl ? connectEnd(*m_listener->ssl, m_port) : connectEnd(*m_listener->plain, m_port);
    if (ref)
        m_made.push_back(ref);
    return ref;
}

OvConnectionRef OvTestLoopback::accept()
{
    OvConnectionRef ref = m_supervisor.takeIncoming();
    if (ref) {
        m_made.push_back(ref);
        // The wait takes a point in time, not a duration: now plus 60 seconds.
        proto(ref).opened().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
    }
    return ref;
}

std::pair<OvConnectionRef, OvConnectionRef> OvTestLoopback::connectPair()
{
    OvConnectionRef client = connect();
    // The client connects first, as accept() would otherwise wait for an end nobody made. It takes
    // the next incoming end, so the two belong together only when no earlier accepted end was left
    // untaken.
    OvConnectionRef server = client ? accept() : OvConnectionRef();
    return {client, server};
}

OvTestProtoChannel& OvTestLoopback::proto(const OvConnectionRef& connection)
{
    // The cast is unchecked. It holds for connections whose channel came from connectEnd() or from
    // the factory set in the constructor, and the reference must not be empty.
    return *static_cast<OvTestProtoChannel*>(connection->getProtoChannel());
}

bool OvTestLoopback::closeAll()
{
    for (OvConnectionRef& ref : m_made)
        ref->close(0);
    // Dropped before the wait, so that the references kept here do not hold on to connections that
    // are meant to go.
    m_made.clear();
    // Connections accepted but never taken by a test, also those an accept
    // still under way hands over while we wait.
    for (int round = 0; round < 60; ++round) {
        for (OvConnectionRef& ref : m_supervisor.drainIncoming())
            ref->close(0);
        // Waits at most a second per round, so ends that arrive late are closed in the next one;
        // after 60 rounds it gives up. The count of living channels covers the whole process, not
        // just this loopback.
        if (OvTestProtoChannel::waitAllDestroyed(std::chrono::seconds(1)))
            return true;
    }
    return false;
}
