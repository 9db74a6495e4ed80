/*
 * Runs a login taken from configuration through the process-wide login manager against a test
 * server, and checks that the result comes back to the handler. The user is registered with the
 * server's test authentication first, then the handler is configured and started, and only then do
 * the peers connect. The handler, the manager and the protocol manager are shared by the whole
 * process, so the order of the steps matters.
 */
#include "OvConfigLoginHandler.h"

#include <memory>

#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvLoginManager.h"
#include "OvLoginResult.h"
#include "OvProtoTestPeers.h"
#include "OvProtocolManager.h"
#include "OvTestLogCapture.h"

namespace {

std::unique_ptr<OvConfigElement> loginConfig(const wchar_t* password)
{
    auto login = std::make_unique<OvConfigElement>();
    login->setName(L"login");
    login->addAttribute(L"domain", OvProtoTestAuthHandler::kDomain);
    login->addAttribute(L"username", L"alice");
    login->addAttribute(L"password", password);
    auto root = std::make_unique<OvConfigElement>();
    root->addChild(std::move(login));
    return root;
}

// The configured login reaches the server through the login manager, and the
// handler hears the result; its password never shows in the log.
TEST(OvConfigLoginHandlerTest, AConfiguredLoginLogsInThroughTheLoginManager)
{
    OvProtoTestAuthHandler& auth = OvProtoTestAuthHandler::instance();
    auth.reset();
    auth.addUser(L"alice", {9, 8, 7, 6}, L"configured-secret", 5, L"Alice");
    OvProtocolManager& protocol = OvProtocolManager::instance();
    protocol.setAgentName(L"ConfigAgent");
    protocol.setAgentVersion(OvVersion(1, 0));
    protocol.addCapability(OvCapability(OvCapability::kAgentKey, L"ConfigAgent", OvVersion(1, 0), OvCapability::OK));

    OvConfigLoginHandler& handler = OvConfigLoginHandler::instance();
    EXPECT_EQ(LOGIN_ERROR, handler.getLastStatus());
    // Capturing starts before the configuration is read, so a password logged at any later step
    // would be caught.
    OvTestLogCapture capture(nullptr, 9);
    handler.configure(*loginConfig(L"configured-secret"));
    ASSERT_TRUE(handler.isConfigured());
    handler.start();
    EXPECT_EQ(OvString(OvProtoTestAuthHandler::kDomain), OvLoginManager::instance().getLoginDomain());
    {
        // Created before the connection, so a quick login cannot succeed unseen.
        OvProtoTestLoginEvents events;
        OvProtoTestPeers peers;
        // No login handler is given for this connection, which leaves the login manager to supply
        // the credentials.
        OvConnectionRef client = peers.connect(nullptr);
        OvConnectionRef server = peers.accept();
        ASSERT_TRUE(server);
        ASSERT_TRUE(events.waitFor(LOGIN_SUCCESS));
        // The client has handled the reply once it answers what follows it.
        ASSERT_TRUE(OvProtoTestPeers::roundTrip(server));
        EXPECT_TRUE(OvProtoTestPeers::proto(client).isAuthenticated());
    }
    EXPECT_EQ(LOGIN_SUCCESS, handler.getLastStatus());
    EXPECT_EQ(5, OvLoginManager::instance().getUserId());
    EXPECT_TRUE(capture.contains(L"Registering login via configuration: "));
    EXPECT_FALSE(capture.contains(L"configured-secret"));
    // Takes the handler out of the shared manager, so later tests in this process do not log in
    // with it.
    OvLoginManager::instance().removeLoginHandler();
}

} // namespace
