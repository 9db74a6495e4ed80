// The client's own answers, without a start: connect's checks in their
// order, the versions, the user name before any login and cache sizes; and
// its deletion while an update check waits on the user's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OvClientImpl.h"
#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvFactory.h"
#include "OvFileCacheName.h"
#include "OvManualAuthHandler.h"
#include "OvManualNotificationPolicy.h"
#include "OvModule.h"
#include "OvPlatformEventManager.h"
#include "OvSdkStatusEvent.h"
#include "OvSdkStatusListener.h"
#include "OvLibraryVersion.h"
#include "OvLocalVolume.h"
#include "OvSdkUpdateHandler.h"
#include "OvSessionImpl.h"
#include "OvStatusEvent.h"
#include "OvTempDir.h"
#include "OvTestClientVolume.h"
#include "OvTestCodeSigner.h"
#include "OvTestConfigElement.h"
#include "OvTestHangWatch.h"
#include "OvTestOwnerThreadHelper.h"
#include "OvTestPatience.h"
#include "OvTestStorageService.h"
#include "OvThreadTaskManager.h"
#include "OvUpdateHandler.h"
#include "OvUpdateManager.h"

namespace {

// Keeps each event's connected flag in arrival order and the thread of the latest delivery. It has
// no lock, so it relies on being called on the thread that reads it, which the test using it also
// asserts.
class ClientTestStatusListener : public OV::OvStatusListener {
public:
    void statusChanged(const OV::OvStatusEvent* event) override
    {
        connected.push_back(event->isConnected());
        thread = std::this_thread::get_id();
    }
    std::vector<bool> connected;
    std::thread::id thread;
};

// Counts its starts and stops; any session will do.
class ClientTestModule : public OV::OvModule {
public:
    OvModuleStatus start(OV::OvSession*) override
    {
        ++starts;
        return OV_MODULE_OK;
    }
    OvModuleStatus stop() override
    {
        ++stops;
        return OV_MODULE_OK;
    }
    // True while one start has no matching stop: after start, stop, start the counts are 2 and 1.
    bool isReady() override { return starts > stops; }
    int starts = 0;
    int stops = 0;
};

// Refuses every request. The tests need only its presence, which gets connect past the handler
// check so that the later checks can be reached.
class ClientTestAuthHandler : public OV::OvAuthHandler {
public:
    bool authRequested(OV::OvAuthInfo*) override { return false; }
};

// Takes ownership of a text the client returned and frees it with delete[], so pass only a new[]
// array. Null becomes "<null>", which keeps it apart from an empty string in the comparisons.
std::wstring clientText(wchar_t* text)
{
    std::unique_ptr<wchar_t[]> owned(text);
    return owned ? std::wstring(owned.get()) : L"<null>";
}

class OvClientImplTest : public ::testing::Test {
protected:
    // Declared before m_policy because members are initialised in declaration order and the policy
    // is built from this pointer.
    OvTestOwnerThreadHelper* m_helper = new OvTestOwnerThreadHelper;
    OVIMPL::OvManualNotificationPolicy m_policy{m_helper};
    ClientTestAuthHandler m_auth;
};

// Several rows break more than one rule to pin the order. With a handler, port 0 and no directory
// the answer is 2, not 3, so host and port are checked before the directory. An empty host or
// directory counts as a missing one.
TEST_F(OvClientImplTest, ConnectChecksHandlerThenHostAndPortThenDataDirectory)
{
    struct Case {
        bool auth;
        const wchar_t* host;
        int port;
        const wchar_t* dir;
        int expected;
    };
    for (const Case& c : {Case{false, nullptr, 0, nullptr, 1}, Case{false, L"h", 1, L"/tmp", 1},
                          Case{true, nullptr, 1, L"/tmp", 2}, Case{true, L"", 1, L"/tmp", 2},
                          Case{true, L"h", 0, L"/tmp", 2}, Case{true, L"h", 0, nullptr, 2},
                          Case{true, L"h", 1, nullptr, 3}, Case{true, L"h", 1, L"", 3}}) {
        // A new client for each row, so a handler or directory set for one row cannot carry over
        // to the next.
        OVIMPL::OvClientImpl client(&m_policy);
        if (c.auth)
            client.setAuthHandler(&m_auth);
        client.setConnectionParams(c.host, c.port, false, nullptr, 1, 0, nullptr);
        client.setDataDirectory(c.dir);
        EXPECT_EQ(c.expected, client.connect()) << (c.host ? "host" : "no host") << " " << c.port;
    }
}

TEST_F(OvClientImplTest, VersionsAndUserNameBeforeAnyLogin)
{
    OVIMPL::OvClientImpl client(&m_policy);
    EXPECT_EQ(1, client.getVersion().major);
    EXPECT_EQ(5, client.getVersion().minor);
    EXPECT_EQ(L"1.5.0.44676.20090123", clientText(client.getVersionString()));
    // Before a login the name is an empty string, not null, which clientText would show as
    // "<null>".
    EXPECT_EQ(L"", clientText(client.getUserName()));
}

TEST_F(OvClientImplTest, TheFactoryMakesOneOnTheCoresOwnPolicy)
{
    std::unique_ptr<OV::OvClient> client(OV::OvFactory::createClient(&m_policy));
    ASSERT_NE(nullptr, client);
    EXPECT_NE(nullptr, dynamic_cast<OVIMPL::OvClientImpl*>(client.get()));
}

// The events are published first and delivered while this thread drains the policy, so the
// recorded thread must be this one. The drain ends at two or more events, and the exact comparison
// then checks their order and that there is no extra one.
TEST_F(OvClientImplTest, CoreStatusEventsReachTheProgramsListenerOnTheNotificationThread)
{
    OVIMPL::OvClientImpl client(&m_policy);
    ClientTestStatusListener listener;
    client.setStatusListener(&listener);
    OvPlatformEventManager::instance()->publish(new ::OvStatusEvent(true, false, L"", L"", 0, 0, 0, 0));
    OvPlatformEventManager::instance()->publish(new ::OvStatusEvent(false, false, L"", L"", 0, 0, 0, 0));
    ASSERT_TRUE(m_helper->drainUntil(m_policy, [&] { return listener.connected.size() >= 2; }));
    EXPECT_EQ((std::vector<bool>{true, false}), listener.connected);
    EXPECT_EQ(std::this_thread::get_id(), listener.thread);
}

TEST_F(OvClientImplTest, ZeroCacheSizesKeepTheCurrentOnes)
{
    OVIMPL::OvClientImpl client(&m_policy);
    client.setCacheSizes(1000, 2000, 3000);
    client.setCacheSizes(0, 0, 0);
    EXPECT_EQ(1000, OvFileCacheName::getSmallFileSize());
    EXPECT_EQ(2000, OvFileCacheName::getLargeFileSize());
    EXPECT_EQ(3000, OvFileCacheName::getMappedFileSize());
    // The sizes are read through static functions of OvFileCacheName and so outlive this client.
    // Putting the defaults back keeps 1000, 2000 and 3000 from reaching other tests in the
    // process.
    client.setCacheSizes(OvFileCacheName::kDefaultSmallFileSize, OvFileCacheName::kDefaultLargeFileSize,
                         OvFileCacheName::kDefaultMappedFileSize);
}

// The client starts its modules as each session is created: one added
// after a session was created waits for the next.
TEST_F(OvClientImplTest, AModuleAddedAfterASessionStartsWithTheNext)
{
    OVIMPL::OvClientImpl client(&m_policy);
    OVIMPL::OvSessionImpl session(&m_policy);
    ClientTestModule early;
    ClientTestModule late;
    client.addModule(&early);
    client.sessionCreated(&session);
    client.addModule(&late);
    EXPECT_EQ(1, early.starts);
    EXPECT_EQ(0, late.starts);
    // Ending the session stops the early module once. Creating it again then starts both modules,
    // which takes early to two starts and late to its first.
    client.sessionEnded(&session);
    client.sessionCreated(&session);
    EXPECT_EQ(2, early.starts);
    EXPECT_EQ(1, late.starts);
    EXPECT_EQ(1, early.stops);
}

// The program's side of an update: every offer is to be asked about; the
// answer never comes.
class ClientTestUpdatePrompt : public OV::OvUpdateHandler {
public:
    // Returns true to say that the user is to be asked, and counts down so the test thread learns
    // that the check has got this far. No answer is ever sent from here.
    bool updateRequired(const wchar_t*, bool) override
    {
        asked.countDown();
        return true;
    }
    void handleUpdateError() override {}
    void showInstallationDialog() override {}
    void closeInstallationDialog() override {}
    OvCountdown asked{1};
};

// The client deleted while its update prompt is open: the update check waits
// in the client's adapter for an answer that never comes, and the deletion
// gives that wait up instead of waiting with it.
TEST_F(OvClientImplTest, DeletedWhileTheUpdatePromptIsOpenReturns)
{
    OvTestStorageService service;
    ASSERT_TRUE(service.isRunning()) << service.log();
    const OvTestCodeSigner signer;
    const std::string installer = "#!/bin/sh\nexit 0\n";
    service.putFile("setup.sh", installer);
    service.putFile("setup.sh.p7s", signer.sign(installer));
    // The offered version, 1.5.1, is above the 1.5.0 in the client's version string, so there is
    // an update to ask about. The size is computed from the installer text so that the manifest
    // matches the file served.
    service.putFile("version.xml", "<?xml version=\"1.0\"?>\n<versions>\n  <product name=\"ovclient\">\n"
                                   "    <exec path=\"" + service.url("/files/setup.sh") + "\" size=\"" +
                                       std::to_string(installer.size()) + "\"/>\n"
                                   "    <version type=\"latest_required\" major=\"1\" minor=\"5\" revision=\"1\"/>\n"
                                   "  </product>\n</versions>\n");
    // XDG_CACHE_HOME points here, so cached files stay out of the real user's cache folder.
    OvTempDir cache;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    OvTestClientVolume volume;
    OvThreadTaskManager sessionTasks{L"client-update-session", nullptr};
    sessionTasks.setNumThreads(1);
    sessionTasks.start();
    auto session = std::make_unique<OvDatastoreSession>(volume.volume(), &sessionTasks);
    session->open(OvTestClientVolume::superuserToken());

    ClientTestUpdatePrompt prompt;
    // A plain pointer, because the deletion is the step under test and has to happen at a chosen
    // moment.
    auto* client = new OVIMPL::OvClientImpl(&m_policy);
    client->setUpdateHandler(&prompt);
    client->setUpdateCheck(service.wurl("/files/version.xml").c_str(), 0);
    // The update manager is shared by the whole process. Giving the client an update handler
    // registered its adapter there, and the test drives that adapter directly.
    OvUpdateManager& updates = OvUpdateManager::instance();
    ::OvUpdateHandler* adapter = updates.getHandler();
    ASSERT_NE(adapter, nullptr);
    // What the client's start and session do, with the test's signer pinned.
    adapter->setSession(session.get());
    // The certificate goes to a file because the configuration names it by path. Both configure
    // calls come before start, so the first check already has the signer and the manifest's
    // address.
    ovTestWriteFile(cache.file("signer.pem"), signer.certificatePem());
    auto root = ovTestConfigElement(L"config", {});
    root->addChild(ovTestConfigElement(L"update_manager", {{L"signer_certificate", cache.wfile("signer.pem")}}));
    updates.configure(*root);
    updates.configure(service.wurl("/files/version.xml"), 0, ovLibraryVersion(), L"ovclient");
    updates.start();
    // Without this wait the deletion could come before the prompt opens, and the test would pass
    // without meeting the case it is about.
    ASSERT_TRUE(prompt.asked.timedWait(testDeadline()));

    {
        // A deletion stuck on the prompt fails here instead of hanging.
        OvTestHangWatch watch(std::chrono::seconds(10), [adapter] { adapter->setUserResponse(false); });
        // If this blocks for ten seconds, the watch answers the prompt with false to release it,
        // and finish then reports the failure.
        delete client;
        EXPECT_TRUE(watch.finish()) << "the deletion waited for the prompt's answer";
    }
    // The manager outlives the client, so the deletion must also take the adapter back; otherwise
    // the manager would keep a pointer to it.
    EXPECT_EQ(updates.getHandler(), nullptr);

    updates.configure(*ovTestConfigElement(L"config", {}));
    // The session was built on sessionTasks, so it closes while those threads still run.
    session->close();
    sessionTasks.stop();
    ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
