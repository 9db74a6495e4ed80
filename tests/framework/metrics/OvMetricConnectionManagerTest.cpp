/*
 * Runs the metrics endpoint on a loopback port and reads it with plain sockets. The fixture starts
 * the event loop before each test and closes it afterwards, and each test configures the endpoint
 * before starting it. A client sends nothing: it connects, reads the listing and takes the closing
 * of the connection as its end. The other cases cover a configuration without a port and a port
 * that is already taken.
 */
#include "OvMetricConnectionManager.h"

#include <future>
#include <string>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include "OvConnectionMetrics.h"
#include "OvEventLoop.h"
#include "OvMetricsTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvTestPort.h"

namespace {

// Everything the endpoint sends until it closes the connection; "!" prefixes
// a failure.
std::string readListing(uint16_t port)
{
    ACE_SOCK_Stream stream;
    ACE_SOCK_Connector connector;
    ACE_INET_Addr address(port, "127.0.0.1");
    // Connecting and each read are limited to 30 seconds, so an endpoint that hangs gives a failed
    // check instead of a blocked test.
    ACE_Time_Value timeout(30);
    if (connector.connect(stream, address, &timeout) == -1)
        return "!connect";
    std::string text;
    char buffer[4096];
    for (;;) {
        ACE_Time_Value wait(30);
        const ssize_t n = stream.recv(buffer, sizeof buffer, &wait);
        // Zero means the endpoint closed the connection in an orderly way, which is the only good
        // end. Errors and timeouts are negative and replace the text read so far, so a partial
        // listing cannot pass as a full one.
        if (n == 0)
            break;
        if (n < 0) {
            text = "!recv";
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    stream.close();
    return text;
}

class OvMetricConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The number of threads is set before the loop is started.
        OvEventLoop::instance()->setNumThreads(2);
        OvEventLoop::instance()->start();
    }
    void TearDown() override { OvEventLoop::instance()->close(); }
};

} // namespace

TEST_F(OvMetricConnectionManagerTest, TwoClientsAtOnceEachReadTheFullListingThenEndOfStream)
{
    OvConnectionMetrics connectionMetrics;
    OvMetricConnectionManager endpoint(false);
    const uint16_t port = ovTestFreeLoopbackPort();
    ASSERT_NE(port, 0);
    endpoint.configure(*ovTestConfig(L"metrics", {{L"port", std::to_wstring(port)}}));
    endpoint.start();
    ASSERT_TRUE(endpoint.isListening());
    EXPECT_EQ(endpoint.getListenPort(), port);
    EXPECT_EQ(endpoint.getListenAddress(), L"127.0.0.1");

    // The async policy gives each client a thread of its own at once. With the default policy the
    // calls might be deferred and run one after the other inside get().
    auto first = std::async(std::launch::async, readListing, port);
    auto second = std::async(std::launch::async, readListing, port);
    // Each get() returns only when that client has seen the end of its stream, so the endpoint is
    // not stopped while a listing is still being read.
    const std::vector<std::string> listings = {first.get(), second.get()};
    endpoint.stop();
    EXPECT_FALSE(endpoint.isListening());

    for (const std::string& listing : listings) {
        EXPECT_NE(listing.find("gauge:/uptime="), std::string::npos) << listing;
        // The clients' own connections to the endpoint do not show up in these counts, which stay
        // at 0 while the listing is sent.
        EXPECT_NE(listing.find("/connection/opened=0\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find("/connection/closed=0\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find("gauge:/connection/open=0\n"), std::string::npos) << listing;
        // back() on an empty string is undefined, so the test has to end here if nothing was read.
        ASSERT_FALSE(listing.empty());
        EXPECT_EQ(listing.back(), '\n');
    }
}

TEST_F(OvMetricConnectionManagerTest, WithoutPortNothingListens)
{
    OvTestLogCapture capture(OvMetricConnectionManager::s_plog, 6);
    OvMetricConnectionManager endpoint(false);
    endpoint.configure(*ovTestConfig(L"metrics", {}));
    endpoint.start();
    EXPECT_FALSE(endpoint.isListening());
    EXPECT_TRUE(capture.contains(L"start(): no listening port configured"));
    endpoint.stop();
}

TEST_F(OvMetricConnectionManagerTest, PortThatCannotBeOpenedIsFatal)
{
    ACE_SOCK_Acceptor holder;
    // Port 0 lets the system choose a free port, which is read back below. The holder keeps it
    // open throughout, so the endpoint's attempt to open the same port has to fail.
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    ASSERT_EQ(holder.open(any, 0), 0);
    ACE_INET_Addr bound;
    holder.get_local_addr(bound);

    // While this object lives a fatal error arrives as an OvTestFatal exception, so it must exist
    // before start() is called.
    OvTestFatalThrows fatal;
    OvMetricConnectionManager endpoint(false);
    endpoint.configure(*ovTestConfig(L"metrics", {{L"port", std::to_wstring(bound.get_port_number())}}));
    try {
        endpoint.start();
        ADD_FAILURE() << "start did not fail";
    } catch (const OvTestFatal& e) {
        EXPECT_EQ(e.code, 1);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The text between it and " - exiting" is left unchecked.
        EXPECT_EQ(e.message.rfind(L"OvMetricConnectionManager - could not open acceptor : ", 0), 0u);
        EXPECT_NE(e.message.find(L" - exiting"), OvString::npos);
    }
    EXPECT_FALSE(endpoint.isListening());
    holder.close();
}
