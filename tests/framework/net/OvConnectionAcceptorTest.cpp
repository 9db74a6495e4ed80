#include "OvConnectionAcceptor.h"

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

// The event loop's thread may still be accepting when another thread closes
// the acceptor: the connection made for the pending peer then has no event
// loop and no socket to accept into. It must be torn down and freed all the
// same, not left alive for good.
template <class Stream, class PeerAcceptor>
void acceptAfterClose()
{
    OvTestSupervisor supervisor;
    OvThreadTaskManager::instance()->start();
    const OvConnection::ProtoChannelFactory previous = OvConnection::setProtoChannelFactory(
        [](OvConnection&) -> std::unique_ptr<OvProtoChannelBase> { return std::make_unique<OvTestProtoChannel>(); });
    const int64_t created = OvTestProtoChannel::createdCount();
    const int64_t destroyed = OvTestProtoChannel::destroyedCount();
    {
        ACE_Reactor reactor; // never run: the test makes its one callback
        ExposedAcceptor<Stream, PeerAcceptor> acceptor;
        ASSERT_EQ(acceptor.open(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), &reactor), 0);
        ACE_INET_Addr bound;
        acceptor.acceptor().get_local_addr(bound);
        const ACE_HANDLE listener = acceptor.get_handle();
        ACE_SOCK_Stream peer;
        ACE_SOCK_Connector connector;
        ASSERT_EQ(connector.connect(peer, ACE_INET_Addr(bound.get_port_number(), "127.0.0.1")), 0);

        acceptor.close();
        acceptor.handle_input(listener);
        EXPECT_EQ(OvTestProtoChannel::createdCount() - created, 1);
        EXPECT_TRUE(supervisor.waitForTeardownsDone(1));
        peer.close();
    }
    EXPECT_EQ(OvTestProtoChannel::destroyedCount() - destroyed, 1);
    OvConnection::setProtoChannelFactory(previous);
    OvThreadTaskManager::instance()->stop();
}

TEST(OvConnectionAcceptorTest, APlainConnectionMadeAfterTheAcceptorClosedIsFreed)
{
    acceptAfterClose<ACE_SOCK_Stream, ACE_SOCK_Acceptor>();
}

TEST(OvConnectionAcceptorTest, AnSslConnectionMadeAfterTheAcceptorClosedIsFreed)
{
    acceptAfterClose<ACE_SSL_SOCK_Stream, ACE_SSL_SOCK_Acceptor>();
}

} // namespace
