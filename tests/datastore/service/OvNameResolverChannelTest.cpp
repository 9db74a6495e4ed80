// The name resolver's answers over 127.0.0.1, against a small user directory
// registered with the authentication manager.
#include "OvNameResolverChannel.h"

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthHandler.h"
#include "OvAuthManager.h"
#include "OvMessage.h"
#include "OvNameResolverMsg.h"
#include "OvObjectManager.h"
#include "OvResponseHandler.h"
#include "OvServiceChannelTestUtil.h"
#include "OvTestLoopback.h"
#include "OvTestProtoChannel.h"
#include "OvUser.h"
#include "OvVolumeBootstrapServerChannel.h"

namespace {

const wchar_t* const kDomain = L"resolver.test";

// Users by id and by name; every answer is a new user record.
class DirectoryHandler : public OvAuthHandler {
public:
    // The handler is built and registered on the first call only, so tests that call this again
    // add no second handler for the domain. Nothing here deletes it, which keeps the pointer held
    // by the manager valid.
    static DirectoryHandler& instance()
    {
        // The authentication manager keeps handlers for the process.
        static DirectoryHandler* handler = [] {
            auto* made = new DirectoryHandler;
            OvAuthManager::instance().addHandler(kDomain, made);
            return made;
        }();
        return *handler;
    }

    int32_t authenticate(const OvAuthCredentials&, OvAuthToken&) override { return 1; }
    bool getUser(const OvString& userName, OvObject*& user) override
    {
        // The map is keyed by id, so a name needs a scan. The comparison is exact, and if two ids
        // shared a name the lower id would win, as the map is walked in id order.
        for (const auto& entry : m_users)
            if (entry.second == userName)
                return make(entry.first, user);
        return false;
    }
    bool getUserById(uint32_t userId, OvObject*& user) override
    {
        // The count check has to come first: make() reads m_users[id], which would insert an empty
        // name for an unknown id and report it as found.
        return m_users.count(userId) != 0 && make(userId, user);
    }
    bool getUserByDisplayName(const OvString&, OvObject*&) override { return false; }
    bool createUser(OvObject&) override { return false; }
    void updateUser(OvObject&) override {}
    void deleteUser(OvObject&, bool) override {}

private:
    DirectoryHandler() { m_users = {{42, L"alice@example.org"}, {43, L"bob@example.org"}}; }
    bool make(uint32_t id, OvObject*& out)
    {
        auto user = std::make_unique<OvUser>();
        user->setUserId(static_cast<int32_t>(id));
        user->setUsername(m_users[id]);
        // Ownership passes to the caller through a plain pointer, so each successful lookup costs
        // the caller one delete.
        out = user.release();
        return true;
    }

    std::map<uint32_t, OvString> m_users;
};

TEST(OvNameResolverChannelTest, AnswersFoundOrEchoesTheRequest)
{
    DirectoryHandler::instance();
    OvTestLoopback loop(false);
    {
        // The inner scope lets go of both connection ends before closeAll() is checked below.
        auto [client, server] = loop.connectPair();
        ASSERT_TRUE(client && server);
        OvTestChannel raw(3);
        OvNameResolverChannel resolver;
        ovAttachChannelPair(client, raw, server, resolver, 3);

        const uint32_t none = OvNameResolverMsg::kNoId;
        ovCheckResolveCases(raw, raw.inbox(),
                            {
                                {"neither id nor name", kDomain, none, L"", false, none, L""},
                                {"unknown domain", L"elsewhere", 7, L"", false, 7, L""},
                                {"by id, the stored name wins", kDomain, 42, L"someone@else.org", true, 42,
                                 L"alice@example.org"},
                                {"by name", kDomain, none, L"bob@example.org", true, 43, L"bob@example.org"},
                                {"unknown id", kDomain, 99, L"carol@example.org", false, 99, L"carol@example.org"},
                                {"unknown name", kDomain, none, L"carol@example.org", false, none,
                                 L"carol@example.org"},
                            });
        // Both channels are locals of this scope, so they are closed while they and their
        // connections still exist.
        resolver.close(server.get(), false);
        raw.close(client.get(), false);
    }
    EXPECT_TRUE(loop.closeAll());
}

// A peer's create-channel request names the types; each must build the
// service end.
TEST(OvNameResolverChannelTest, PeersCreateTheServiceEndsByTypeName)
{
    std::unique_ptr<OvObject> resolver(OvObjectManager::instance().createObject(L"OvNameResolverChannel"));
    // The cast gives null both when no object was created and when it has another class, so one
    // check covers both failures.
    EXPECT_NE(nullptr, dynamic_cast<OvNameResolverChannel*>(resolver.get()));
    // The requested name has no "Server" in it, although the class built for it does; the two must
    // not be assumed equal.
    std::unique_ptr<OvObject> bootstrap(OvObjectManager::instance().createObject(L"OvVolumeBootstrapChannel"));
    EXPECT_NE(nullptr, dynamic_cast<OvVolumeBootstrapServerChannel*>(bootstrap.get()));
}

} // namespace
