/*
 * Runs the network check against a scripted probe and verifies the status it reports: 107 without
 * a network, 100 when the host is reachable and 108 when it is not. The probe answers before
 * testConnection returns, so the result can be checked right after the run.
 */
#include "OvNetworkCheck.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvNetworkProbe.h"

namespace {

// Answers as scripted and keeps what the check asked.
class ScriptedProbe : public OvNetworkProbe {
public:
    ScriptedProbe(bool network, bool reachable) : m_network(network), m_reachable(reachable) {}
    bool isNetworkAvailable() override { return m_network; }
    void testConnection(std::function<void(bool)> done, int timeoutSeconds, int port, const std::string& host) override
    {
        ++tests;
        timeout = timeoutSeconds;
        this->port = port;
        this->host = host;
        done(m_reachable);
    }

    // Counting the calls lets the case without a network show that no connection is attempted.
    int tests = 0;
    int timeout = 0;
    int port = 0;
    std::string host;

private:
    bool m_network;
    bool m_reachable;
};

TEST(OvNetworkCheckTest, ReportsNoNetworkOrWhetherAProxyIsNeeded)
{
    struct Case {
        bool network;
        bool reachable;
        int32_t expected;
        int tests;
    } cases[] = {
        {false, true, 107, 0},
        {true, true, 100, 1},
        {true, false, 108, 1},
    };
    for (const Case& c : cases) {
        ScriptedProbe probe(c.network, c.reachable);
        std::vector<int32_t> reported;
        OvNetworkCheck::run(probe, "www.service.test", [&](int32_t status) { reported.push_back(status); });
        // Comparing whole vectors also checks that the callback ran exactly once.
        EXPECT_EQ(std::vector<int32_t>{c.expected}, reported);
        EXPECT_EQ(c.tests, probe.tests);
        // Without a connection test the recorded arguments are still at their initial values.
        if (probe.tests) {
            EXPECT_EQ(5, probe.timeout);
            EXPECT_EQ(443, probe.port);
            EXPECT_EQ("www.service.test", probe.host);
        }
    }
}

} // namespace
