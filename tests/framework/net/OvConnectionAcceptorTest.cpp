#include "OvConnectionAcceptor.h"

#include <vector>

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/SSL/SSL_SOCK_Acceptor.h>
#include <gtest/gtest.h>

#include "OvTestProtoChannel.h"
#include "OvTestSupervisor.h"
#include "OvThreadTaskManager.h"

namespace {

// Lets the test play the event loop's thread.
template <class Stream, class PeerAcceptor>
class ExposedAcceptor : public OvConnectionAcceptor<Stream, PeerAcceptor> {
public:
    using OvConnectionAcceptor<Stream, PeerAcceptor>::handle_input;
};

// Installs the test protocol channel and counts the channels made and freed
// while it exists.
class ChannelCount {
public:
    ChannelCount()
        : m_previous(OvConnection::setProtoChannelFactory([](OvConnection&) -> std::unique_ptr<OvProtoChannelBase> {
              return std::make_unique<OvTestProtoChannel>();
          })),
          m_created(OvTestProtoChannel::createdCount()), m_destroyed(OvTestProtoChannel::destroyedCount())
    {
    }
    ~ChannelCount() { OvConnection::setProtoChannelFactory(m_previous); }
    int64_t created() const { return OvTestProtoChannel::createdCount() - m_created; }
    int64_t destroyed() const { return OvTestProtoChannel::destroyedCount() - m_destroyed; }

private:
    OvConnection::ProtoChannelFactory m_previous;
    int64_t m_created;
    int64_t m_destroyed;
};

// A listener on a private event loop that is never run: the test makes its
// callbacks, and the connection is freed only if nothing leaves it
// registered there.
template <class Stream, class PeerAcceptor>
struct Listener {
    Listener()
    {
        EXPECT_EQ(acceptor.open(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), &reactor), 0);
        ACE_INET_Addr bound;
        acceptor.acceptor().get_local_addr(bound);
        EXPECT_EQ(ACE_SOCK_Connector().connect(peer, ACE_INET_Addr(bound.get_port_number(), "127.0.0.1")), 0);
    }
    ~Listener() { peer.close(); }

    ACE_Reactor reactor;
    ExposedAcceptor<Stream, PeerAcceptor> acceptor;
    ACE_SOCK_Stream peer;
};

// Another thread closes the acceptor while the event loop's thread is about
// to accept: once closed, the acceptor makes no connection at all (ACE's own
// loop went on polling the closed listening socket, which reports ready, and
// made one for nobody).
template <class Stream, class PeerAcceptor>
void acceptAfterClose()
{
    OvTestSupervisor supervisor;
    OvThreadTaskManager::instance()->start();
    ChannelCount count;
    {
        Listener<Stream, PeerAcceptor> listener;
        const ACE_HANDLE handle = listener.acceptor.get_handle();
        listener.acceptor.close();
        listener.acceptor.handle_input(handle);
        EXPECT_EQ(count.created(), 0);
    }
    EXPECT_EQ(supervisor.teardowns(), 0u);
    OvThreadTaskManager::instance()->stop();
}

TEST(OvConnectionAcceptorTest, APlainAcceptorClosedOnAnotherThreadMakesNoConnection)
{
    acceptAfterClose<ACE_SOCK_Stream, ACE_SOCK_Acceptor>();
}

TEST(OvConnectionAcceptorTest, AnSslAcceptorClosedOnAnotherThreadMakesNoConnection)
{
    acceptAfterClose<ACE_SSL_SOCK_Stream, ACE_SSL_SOCK_Acceptor>();
}

// Closes every accepted connection as it is handed over, before its opening
// has registered it with the event loop, and runs the teardown either at
// once (on the accepting thread, as a teardown thread may well do meanwhile)
// or when the test says.
class ClosingSupervisor : public OvTestSupervisor {
public:
    explicit ClosingSupervisor(bool tearDownAtOnce) : m_tearDownAtOnce(tearDownAtOnce) {}
    bool addNewConnection(OvConnection* connection) override
    {
        connection->close(0);
        return true;
    }
    void scheduleTeardown(OvConnection* connection) override
    {
        if (m_tearDownAtOnce)
            connection->tearDown();
        else
            m_pending.push_back(connection);
    }
    void runPendingTeardowns()
    {
        for (OvConnection* connection : m_pending)
            connection->tearDown();
        m_pending.clear();
    }

private:
    bool m_tearDownAtOnce;
    std::vector<OvConnection*> m_pending;
};

// A connection closed while it is being opened is freed exactly once: its
// opening does not register it after the close, and when the teardown's
// release comes first the acceptor still holds it while ACE closes it after
// the failed opening (before, the first case stayed registered for good and
// the second was closed after it was freed).
TEST(OvConnectionAcceptorTest, AConnectionClosedWhileOpeningIsFreed)
{
    for (const bool tearDownAtOnce : {false, true}) {
        SCOPED_TRACE(tearDownAtOnce ? "teardown during the opening" : "teardown after the opening");
        ClosingSupervisor supervisor(tearDownAtOnce);
        ChannelCount count;
        Listener<ACE_SOCK_Stream, ACE_SOCK_Acceptor> listener;
        supervisor.addAcceptor(&listener.acceptor);
        listener.acceptor.handle_input(listener.acceptor.get_handle());
        EXPECT_EQ(count.created(), 1);
        supervisor.runPendingTeardowns();
        EXPECT_EQ(count.destroyed(), 1);
        listener.acceptor.close();
    }
}

} // namespace
