/*
 * Checks what the factory hands out: sessions on three kinds of notification policy, credentials,
 * a manual login handler and a URL module, and also two constants. Results belong to the caller
 * and go into a unique_ptr, while null stands for a refused policy. Each session is destroyed at
 * the end of its loop pass, before the policy it points to.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "OvAuthInfo.h"
#include "OvFactory.h"
#include "OvLogRequestModule.h"
#include "OvManualAuthHandler.h"
#include "OvQuotaModule.h"
#include "OvSession.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvThreadNotificationPolicy.h"
#include "OvURLModule.h"

namespace {

// A policy the program wrote itself: the core has no task manager to queue on.
class ProgramOwnPolicy : public OV::OvThreadNotificationPolicy {
public:
    int processNotifications() override { return 0; }
    // The policy reports itself as enabled, so a refusal can't be put down to a disabled policy.
    bool isEnabled() override { return true; }
    void setEnabled(bool) override {}
};

TEST(OvFactoryTest, SessionsAreMadeOnlyOnTheCoresOwnPolicies)
{
    // Since -1 is no valid descriptor, a value of 0 or more shows that the on-demand policy has
    // filled it in.
    int descriptor = -1;
    std::unique_ptr<OV::OvThreadNotificationPolicy> policies[] = {
        std::unique_ptr<OV::OvThreadNotificationPolicy>(OV::OvFactory::createBackgroundNotificationPolicy()),
        std::unique_ptr<OV::OvThreadNotificationPolicy>(
            OV::OvFactory::createManualNotificationPolicy(new OvTestOwnerThreadHelper)),
        std::unique_ptr<OV::OvThreadNotificationPolicy>(
            OV::OvFactory::createOnDemandNotificationPolicy(0, &descriptor, 0)),
    };
    EXPECT_GE(descriptor, 0);
    for (auto& policy : policies) {
        ASSERT_NE(policy, nullptr);
        EXPECT_TRUE(policy->isEnabled());
        std::unique_ptr<OV::OvSession> session(OV::OvFactory::createSession(policy.get()));
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->getNotificationPolicy(), policy.get());
    }

    ProgramOwnPolicy own;
    // A foreign policy and a null one are both answered with null, and createClient refuses the
    // foreign one in the same way.
    EXPECT_EQ(OV::OvFactory::createSession(&own), nullptr);
    EXPECT_EQ(OV::OvFactory::createSession(nullptr), nullptr);
    EXPECT_EQ(OV::OvFactory::createClient(&own), nullptr);
}

TEST(OvFactoryTest, CredentialsHandlerAndUrlModuleAreReady)
{
    std::unique_ptr<OV::OvAuthInfo> info(OV::OvFactory::createAuthInfo());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getUserName(), nullptr);
    info->setUserName(L"ann");
    EXPECT_STREQ(info->getUserName(), L"ann");

    std::unique_ptr<OV::OvManualAuthHandler> handler(OV::OvFactory::createManualAuthHandler());
    ASSERT_NE(handler, nullptr);
    // Credentials given first answer the next request at once.
    handler->setCredentials(info.get());
    // This second object starts without a user name, so "ann" can only have come from the handler,
    // which fills the object it is given.
    std::unique_ptr<OV::OvAuthInfo> asked(OV::OvFactory::createAuthInfo());
    EXPECT_TRUE(handler->authRequested(asked.get()));
    EXPECT_STREQ(asked->getUserName(), L"ann");

    std::unique_ptr<OV::OvURLModule> url(OV::OvFactory::createURLModule());
    ASSERT_NE(url, nullptr);
    // The module is ready as created, with no session given and no start call.
    EXPECT_TRUE(url->isReady());
}

TEST(OvFactoryTest, UnlimitedConstantsAreMinusOne)
{
    EXPECT_EQ(OV::OvQuotaModule::QUOTA_UNLIMITED, int64_t(-1));
    EXPECT_EQ(OV::OvLogRequestModule::LOG_REQUEST_UNLIMITED, int64_t(-1));
}

} // namespace
