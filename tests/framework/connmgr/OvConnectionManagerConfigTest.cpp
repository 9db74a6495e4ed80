/*
 * Feeds small in-memory configuration trees and direct setter calls to an OvConnectionManager that
 * is never started, then checks what it took over. Results are read back through getters, a
 * throttle listener, exception messages and captured log lines. Some tests call the same manager
 * several times on purpose, so the order of those calls is part of what they check.
 */
#include "OvConnectionManager.h"

#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvConnectionThrottleConfigListener.h"
#include "OvException.h"
#include "OvTestLogCapture.h"

namespace {

// The caller owns the returned tree. The tests dereference the temporary inside the configure()
// call, so it lives until that call returns.
std::unique_ptr<OvConfigElement> config(std::initializer_list<std::pair<OvString, std::vector<std::pair<OvString, OvString>>>> elements)
{
    auto root = std::make_unique<OvConfigElement>();
    for (const auto& e : elements) {
        auto child = std::make_unique<OvConfigElement>();
        child->setName(e.first);
        for (const auto& a : e.second)
            child->addAttribute(a.first, a.second);
        root->addChild(std::move(child));
    }
    return root;
}

// Pulls the values from the source during the callback, so a notification sent before the new
// values are in place would fail the comparison.
struct CountingListener : OvConnectionThrottleConfigListener {
    int calls = 0;
    unsigned burst = 0, reset = 0, utilization = 0;
    void throttleConfigChanged(OvThrottleConfigSource& source) override
    {
        ++calls;
        source.getThrottleParams(burst, reset, utilization);
    }
};

} // namespace

TEST(OvConnectionManagerConfigTest, ThrottleArgumentsAreCheckedTogether)
{
    // The order is that of setUploadThrottle; getThrottleParams hands back burst first. All are
    // unsigned, so a swap would still compile.
    struct Case {
        unsigned utilization, reset, burst;
        bool accepted;
    };
    // Reset must exceed burst: 5000 against 5000 is refused, 5001 passes. A reset of 0 is exempt,
    // even with burst 90000. Utilization may reach 100; 101 fails with the same reset and burst.
    const Case cases[] = {{75, 5000, 5000, false}, {75, 0, 90000, true}, {101, 15000, 5000, false},
                          {100, 15000, 5000, true}, {0, 5001, 5000, true}};
    for (const Case& c : cases) {
        OvConnectionManager manager(false);
        CountingListener listener;
        manager.addThrottleListener(&listener);
        EXPECT_EQ(manager.setUploadThrottle(c.utilization, c.reset, c.burst), c.accepted) << c.utilization << " "
                                                                                         << c.reset << " " << c.burst;
        EXPECT_EQ(manager.isThrottleConfigured(), c.accepted);
        EXPECT_EQ(listener.calls, c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(listener.burst, c.burst);
            EXPECT_EQ(listener.reset, c.reset);
            EXPECT_EQ(listener.utilization, c.utilization);
        }
        // Removed before the next throttle change, so the unchanged count shows that a removed
        // listener hears nothing.
        manager.removeThrottleListener(&listener);
        manager.setThrottleEnabled(false);
        EXPECT_EQ(listener.calls, c.accepted ? 1 : 0);
    }
}

TEST(OvConnectionManagerConfigTest, ConfiguredThrottleUsesDefaultsAndRefusesBadArguments)
{
    OvConnectionManager manager(false);
    manager.configure(*config({{L"upload_throttle", {}}}));
    unsigned burst, reset, utilization;
    manager.getThrottleParams(burst, reset, utilization);
    EXPECT_EQ(burst, 5000u);
    EXPECT_EQ(reset, 15000u);
    EXPECT_EQ(utilization, 75u);

    // The first set breaks the rule between reset and burst, the second has only a negative
    // utilization.
    for (const auto& bad : {std::vector<std::pair<OvString, OvString>>{{L"burst", L"5000"}, {L"reset", L"5000"}},
                            std::vector<std::pair<OvString, OvString>>{{L"utilization", L"-1"}}}) {
        try {
            manager.configure(*config({{L"upload_throttle", bad}}));
            ADD_FAILURE() << "accepted";
        } catch (const OvInvalidConfigException& e) {
            EXPECT_NE(e.getMessage().find(L"invalid upload throttle args"), OvString::npos);
        }
    }
}

TEST(OvConnectionManagerConfigTest, ProxyNeedsHostAndPortAndKeepsUnsetAccountFields)
{
    OvConnectionManager manager(false);
    manager.configure(*config({{L"proxy", {{L"host", L"proxy.example"}, {L"port", L"0"}}}}));
    EXPECT_FALSE(manager.isProxyConfigured());
    // The host given in the previous call must not be paired with this port, so the proxy stays
    // unconfigured.
    manager.configure(*config({{L"proxy", {{L"port", L"8080"}}}}));
    EXPECT_FALSE(manager.isProxyConfigured());

    OvTestLogCapture capture(OvConnectionManager::s_plog, 6);
    const OvString user = L"alice", password = L"secret-pw", domain = L"CORP";
    manager.setProxy(L"proxy.example", 8080, &user, &password, &domain);
    // Without account arguments the earlier ones stay: the log line for proxy2 still names alice
    // and CORP.
    manager.setProxy(L"proxy2.example", 3128);
    EXPECT_TRUE(manager.isProxyConfigured());
    EXPECT_TRUE(manager.getStartWithProxy());
    EXPECT_EQ(manager.getProxyHost(), L"proxy2.example");
    EXPECT_EQ(manager.getProxyPort(), 3128);
    EXPECT_EQ(manager.getProxyUserName(), L"alice");
    EXPECT_TRUE(capture.contains(L"Configuring with proxy proxy2.example:3128, username 'alice, domain 'CORP' and "
                                 L"password (not shown)"));
    // Covers both setProxy calls, as the capture began before the first.
    EXPECT_FALSE(capture.contains(L"secret-pw"));
}

TEST(OvConnectionManagerConfigTest, TurningVerificationOffIsExplicitAndWarned)
{
    OvConnectionManager manager(false);
    EXPECT_TRUE(manager.getVerifyPeer());
    // Another ssl attribute set to false must leave peer verification on.
    manager.configure(*config({{L"ssl", {{L"strict_client", L"false"}}}}));
    EXPECT_TRUE(manager.getVerifyPeer());

    OvTestLogCapture capture(OvConnectionManager::s_plog, 3);
    manager.configure(*config({{L"ssl", {{L"verify_peer", L"false"}}}}));
    EXPECT_FALSE(manager.getVerifyPeer());
    EXPECT_TRUE(capture.contains(L"SSL peer verification is switched off"));
}

TEST(OvConnectionManagerConfigTest, UnloadableCaFileIsAnError)
{
    OvConnectionManager manager(false);
    try {
        // The load failure must surface as an exception that names the path.
        manager.configure(*config({{L"ssl", {{L"cacerts", L"/nonexistent/ca.pem"}}}}));
        ADD_FAILURE() << "accepted";
    } catch (const OvInvalidConfigException& e) {
        EXPECT_NE(e.getMessage().find(L"Failed to load trusted CA certificates from PEM file: /nonexistent/ca.pem."),
                  OvString::npos);
    }
}
