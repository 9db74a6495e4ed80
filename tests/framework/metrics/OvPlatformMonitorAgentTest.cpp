/*
 * Tests the agent from three sides: which configuration switches it on, how health reports turn
 * into metric values, and how events leave it as text lines over TCP. For the last, a small
 * loopback server plays the receiving end and the agent is configured with its port. Where nothing
 * can be delivered, the captured log shows what became of the event.
 */
#include "OvPlatformMonitorAgent.h"

#include <string>
#include <vector>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include "OvAggregationEvent.h"
#include "OvException.h"
#include "OvMetricsTestUtil.h"
#include "OvTestLogCapture.h"

namespace {

// The event server's side: accepts one connection and reads lines.
class TestEventServer {
public:
    TestEventServer()
    {
        // Port 0 lets the system choose a free port; the number exists only after the bind and is
        // read back below.
        ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
        m_ok = m_acceptor.open(any, 1) == 0;
        ACE_INET_Addr bound;
        m_acceptor.get_local_addr(bound);
        m_port = bound.get_port_number();
    }
    ~TestEventServer()
    {
        m_stream.close();
        m_acceptor.close();
    }
    bool ok() const { return m_ok; }
    uint16_t port() const { return m_port; }

    // The next count lines of the current connection (accepting one when
    // none is open); fewer on time-out or end of stream.
    std::vector<std::string> readLines(size_t count)
    {
        std::vector<std::string> lines;
        if (!m_open) {
            ACE_Time_Value timeout(30);
            if (m_acceptor.accept(m_stream, nullptr, &timeout) == -1)
                return lines;
            m_open = true;
        }
        // One recv can deliver half a line or several, so complete lines are cut from m_buffer
        // first and the socket is read only when none is left. With "a\nb" buffered, "a\n" is
        // returned with its newline and "b" waits for more bytes or the next call.
        while (lines.size() < count) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                lines.push_back(m_buffer.substr(0, end + 1));
                m_buffer.erase(0, end + 1);
                continue;
            }
            char bytes[1024];
            ACE_Time_Value wait(30);
            const ssize_t n = m_stream.recv(bytes, sizeof bytes, &wait);
            if (n <= 0)
                break;
            m_buffer.append(bytes, static_cast<size_t>(n));
        }
        return lines;
    }

private:
    ACE_SOCK_Acceptor m_acceptor;
    ACE_SOCK_Stream m_stream;
    bool m_ok = false;
    bool m_open = false;
    uint16_t m_port = 0;
    std::string m_buffer;
};

OvAggregationEvent eventWith(const OvString& agent)
{
    OvAggregationEvent event;
    event.addField(L"name", L"remote_vol_login");
    event.addField(L"agent", agent);
    return event;
}

} // namespace

TEST(OvPlatformMonitorAgentTest, WithoutEventServerEventsAreDroppedAndNothingStarts)
{
    OvTestLogCapture capture(OvPlatformMonitorAgent::s_plog, 8);
    OvPlatformMonitorAgent agent(false);
    // An empty root has no vantry element, which leaves the agent disabled; start, reportEvent and
    // stop must still be callable.
    agent.configure(OvConfigElement());
    EXPECT_FALSE(agent.isEnabled());
    agent.start();
    agent.reportEvent(eventWith(L"a"));
    agent.stop();
    EXPECT_TRUE(capture.contains(L"vantry disabled"));
    EXPECT_TRUE(capture.contains(L"Not reporting event; no event host configured"));
}

// The rejected sections lack the hostname, lack the port, or carry a port that is not a number.
// The complete one goes to the same agent, so a failed configure must leave it configurable.
TEST(OvPlatformMonitorAgentTest, EventServerSectionNeedsHostAndPort)
{
    OvPlatformMonitorAgent agent(false);
    EXPECT_THROW(agent.configure(*ovTestConfig(L"vantry", {{L"port", L"4000"}})), OvException);
    EXPECT_THROW(agent.configure(*ovTestConfig(L"vantry", {{L"hostname", L"127.0.0.1"}})), OvException);
    EXPECT_THROW(agent.configure(*ovTestConfig(L"vantry", {{L"hostname", L"h"}, {L"port", L"x"}})), OvException);
    agent.configure(*ovTestConfig(L"vantry", {{L"hostname", L"127.0.0.1"}, {L"port", L"4000"}}));
    EXPECT_TRUE(agent.isEnabled());
}

TEST(OvPlatformMonitorAgentTest, HealthMetricsFollowTheirReports)
{
    OvPlatformMonitorAgent agent(false);
    const OvString volume = L"/dependency/remote_volume/vol.example:4433";
    EXPECT_EQ(agent.getMetricValue(L"gauge:" + volume), -1);
    EXPECT_EQ(agent.getMetricValue(volume), -1);
    // The first success must not count as credit: if it moved the gauge to -1, the failure after
    // it would give 0 instead of 1.
    agent.notifyRemoteVolumeStatus(L"vol.example", 4433, true);
    agent.notifyRemoteVolumeStatus(L"vol.example", 4433, false);
    EXPECT_EQ(agent.getMetricValue(volume), 1);
    agent.notifyRemoteVolumeStatus(L"vol.example", 4433, true);
    EXPECT_EQ(agent.getMetricValue(volume), 0);

    // Failures add up and each success takes one back: two failures give 2, then the successes
    // lead through 1 to 0.
    agent.notifyDependency(false);
    agent.notifyDependency(false);
    EXPECT_EQ(agent.getMetricValue(L"/dependency/database"), 2);
    agent.notifyDependency(true);
    agent.notifyDependency(true);
    agent.notifyDependency(true); // an unmatched one: the gauge stays at 0
    EXPECT_EQ(agent.getMetricValue(L"/dependency/database"), 0);

    agent.notifyFatalEvent(L"volume", L"volume open failed");
    agent.notifyFatalEvent(L"volume", L"orphan update retrieval failed");
    agent.notifyFatalEvent(L"network", L"listen failed");
    EXPECT_EQ(agent.getMetricValue(L"/fatal/volume"), 2);
    EXPECT_EQ(agent.getMetricValue(L"/fatal/network"), 1);
}

TEST(OvPlatformMonitorAgentTest, EventsReachTheServerInOrderAsEscapedLines)
{
    TestEventServer server;
    ASSERT_TRUE(server.ok());
    OvPlatformMonitorAgent agent(false);
    agent.configure(*ovTestConfig(L"vantry", {{L"hostname", L"127.0.0.1"}, {L"port", std::to_wstring(server.port())}}));
    agent.start();
    agent.reportEvent(eventWith(L"first"));
    // A raw tab separates fields and a raw newline ends an event, so sent as is this value would
    // add a userid field and a second line. The expected line has a backslash and a letter in
    // their place.
    agent.reportEvent(eventWith(L"x\tuserid=0\nname=forged"));
    agent.reportEvent(eventWith(L"third"));
    // Reading before stop lets all three events arrive first, so the result does not depend on
    // what stop does with queued ones.
    const std::vector<std::string> lines = server.readLines(3);
    agent.stop();
    EXPECT_EQ(lines, (std::vector<std::string>{"name=remote_vol_login\tagent=first\n",
                                               "name=remote_vol_login\tagent=x\\tuserid=0\\nname=forged\n",
                                               "name=remote_vol_login\tagent=third\n"}));
}

TEST(OvPlatformMonitorAgentTest, UnreachableServerDropsTheEvent)
{
    uint16_t closedPort;
    {
        // Binding and then closing a listener yields a port number on which nothing listens any
        // more.
        TestEventServer gone;
        closedPort = gone.port();
    }
    OvTestLogCapture capture(OvPlatformMonitorAgent::s_plog, 8);
    OvPlatformMonitorAgent agent(false);
    agent.configure(*ovTestConfig(L"vantry", {{L"hostname", L"127.0.0.1"}, {L"port", std::to_wstring(closedPort)}}));
    agent.start();
    agent.reportEvent(eventWith(L"lost"));
    agent.waitForQueuedEvents();
    agent.stop();
    EXPECT_TRUE(capture.contains(L"Failed to connect to vantry server for message: name=remote_vol_login"));
}
