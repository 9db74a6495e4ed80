// The saved login across a restart: a client that logged in once knows its
// user offline after a restart and logs in again with the saved hash, without
// asking anybody. The login manager lives once per process, so each run of
// the client is a child process over the same volume directory.
#include "OvLocalSavedLoginStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "OvBlockingWait.h"
#include "OvDsIdManager.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLogManager.h"
#include "OvLoginHandler.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvRecord.h"
#include "OvTempDir.h"
#include "OvTestChildProcess.h"
#include "OvTestLogCapture.h"
#include "OvTestLoopback.h"
#include "OvTestMemVolume.h"
#include "OvTestOnEventLoop.h"
#include "OvTestSavedLoginClient.h"
#include "OvVolumeManager.h"

namespace {

const char* const kSavedLoginDirVar = "OV_SAVED_LOGIN_CHILD_DIR";
const std::vector<uint8_t> kLoginSalt = {1, 2, 3, 4};
const std::vector<uint8_t> kLoginHash = {0xe8, 0xd4, 0xc8, 0x00, 0x53, 0x1b, 0x03, 0x85,
                                    0xd5, 0x4c, 0xa4, 0x71, 0xab, 0x05, 0x9b, 0x0f};

// Answers with alice's name and password; counts the questions.
class AskingHandler : public OvLoginHandler {
public:
    bool getLogin(OvLoginInfo& login, int32_t, const OvString& domain) override
    {
        ++asked;
        offeredUser = login.getUsername();
        login.setDomain(L"users");
        login.setUsername(L"alice");
        login.setPassword(L"secret");
        return true;
    }
    void loginResult(const OvLoginInfo&, int32_t code) override { lastResult = code; }
    void versionIncompatible(const OvCapability&) override {}

    int asked = 0;
    int32_t lastResult = -1;
    OvString offeredUser;
};

// A local volume whose reads, once gated, wait at the door until opened. A
// read on an event-loop thread is noted and never held: such a thread must
// not wait on the volume at all. Saves are counted.
class GatedLocalVolume : public OvLocalVolume {
public:
    OvVolumeStatus getRecord(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!OvBlockingWait::mayBlock())
                m_readOnEventLoop = true;
            else if (m_gated) {
                m_entered = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_gated; });
            }
        }
        return OvLocalVolume::getRecord(token, path, out);
    }
    OvVolumeStatus saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags) override
    {
        const OvVolumeStatus status = OvLocalVolume::saveRecord(token, record, flags);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_saves;
        m_changed.notify_all();
        return status;
    }
    void gate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gated = true;
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gated = false;
        m_changed.notify_all();
    }
    bool waitSaves(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_saves >= count; });
    }
    int saves()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_saves;
    }
    bool readOnEventLoop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readOnEventLoop;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_gated = false;
    bool m_entered = false;
    bool m_readOnEventLoop = false;
    int m_saves = 0;
};

// The test login's volume in dir, open and mounted at "/" (the volume
// manager owns it).
GatedLocalVolume* mountGatedVolume(const OvTempDir& dir)
{
    ovVolumeTestLogin();
    auto volume = std::make_unique<GatedLocalVolume>();
    volume->setDatabase(ovVolumeTestDatabase(OvTestDbKind::BerkeleyDb, dir));
    volume->setVolumeId(7);
    volume->open();
    GatedLocalVolume* raw = volume.get();
    OvVolumeManager::instance()->addVolume(std::move(volume), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    return raw;
}

// A store installed in the login manager, with no volume mounted, for the
// test's life; the volumes it mounts go with it.
struct InstalledStore {
    InstalledStore()
    {
        OvVolumeManager::instance()->dropVolumes();
        OvLoginManager::instance().setSavedLoginStore(store);
    }
    ~InstalledStore()
    {
        OvVolumeManager::instance()->dropVolumes();
        OvLoginManager::instance().setSavedLoginStore(nullptr);
    }
    InstalledStore(const InstalledStore&) = delete;
    InstalledStore& operator=(const InstalledStore&) = delete;

    std::shared_ptr<OvLocalSavedLoginStore> store = std::make_shared<OvLocalSavedLoginStore>();
};

// What the service accepted: the exchange has filled in salt, hash, user id
// and display name, and the password is gone.
OvLoginInfo accepted()
{
    OvLoginInfo login;
    login.setDomain(L"users");
    login.setUsername(L"alice");
    login.setPasswordSalt(kLoginSalt);
    login.setPasswordHash(kLoginHash);
    login.setDisplayName(L"Alice A");
    login.setUserId(42);
    return login;
}

int64_t savedChangeId(OvLocalVolume& volume)
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    OvDsId path;
    OvDsIdManager::instance().getLoginInfoDsId(path);
    std::unique_ptr<OvRecord> record;
    if (volume.getRecord(token, path, record) != OvVolume::VOL_STATUS_OK)
        return -1;
    int64_t clch = -1;
    record->getInt64Field("clch", clch);
    return clch;
}

} // namespace

// The first run: a fresh client asks the user, is accepted, and saves the
// accepted login once, however often the same login succeeds.
TEST(OvSavedLoginChild, FirstRun)
{
    const char* dir = std::getenv(kSavedLoginDirVar);
    if (!dir)
        GTEST_SKIP() << "runs only as the child of another test";
    AskingHandler handler;
    OvLocalVolume* volume = ovTestStartSavedLoginClient(dir, handler);
    EXPECT_EQ(1, handler.asked); // the new volume saved what the user gave

    OvTestLogCapture capture(ovGetLogger(L"framework.login_manager"), 8);
    OvLoginManager::instance().loginResult(accepted(), 0);
    const int64_t written = savedChangeId(*volume);
    EXPECT_NE(-1, written);
    OvLoginManager::instance().loginResult(accepted(), 0);
    EXPECT_EQ(written, savedChangeId(*volume));
    int updates = 0;
    for (const OvString& message : capture.messages())
        updates += message == L"Updating saved login";
    EXPECT_EQ(1, updates);
    EXPECT_TRUE(capture.contains(L"saved login up to date"));
    ovTestStopSavedLoginClient();
}

// The restart: the user is known before any connection, the hello's login is
// the saved one without a question; a lost connection keeps it, a wrong hash
// makes the next login ask again, offering the last user.
TEST(OvSavedLoginChild, Restart)
{
    const char* dir = std::getenv(kSavedLoginDirVar);
    if (!dir)
        GTEST_SKIP() << "runs only as the child of another test";
    AskingHandler handler;
    ovTestStartSavedLoginClient(dir, handler);
    OvLoginManager& logins = OvLoginManager::instance();
    EXPECT_EQ(42, logins.getUserId());
    EXPECT_EQ(42, logins.getBucketId());
    EXPECT_EQ(OvString(L"alice"), logins.getUserName());
    EXPECT_EQ(OvString(L"Alice A"), logins.getDisplayName());

    OvLoginInfo hello;
    ASSERT_TRUE(logins.getLoginInfo(hello));
    EXPECT_EQ(0, handler.asked);
    EXPECT_EQ(accepted(), hello);

    logins.loginResult(hello, 8);
    ASSERT_TRUE(logins.getLoginInfo(hello));
    EXPECT_EQ(0, handler.asked);

    logins.loginResult(hello, 2);
    EXPECT_EQ(2, handler.lastResult);
    // Another connection that had taken the login before is accepted with
    // it: the login is current again and the next connection does not ask.
    logins.loginResult(accepted(), 0);
    ASSERT_TRUE(logins.getLoginInfo(hello));
    EXPECT_EQ(0, handler.asked);

    logins.loginResult(hello, 2);
    ASSERT_TRUE(logins.getLoginInfo(hello));
    EXPECT_EQ(1, handler.asked);
    EXPECT_EQ(OvString(L"alice"), handler.offeredUser);
    ovTestStopSavedLoginClient();
}

TEST(OvLocalSavedLoginStoreTest, ARestartedClientKnowsItsUserAndLogsInWithTheSavedLogin)
{
    OvTempDir dir;
    const std::string envDir = dir.file("lvol.db");
    ASSERT_TRUE(ovTestRunChild("OvSavedLoginChild.FirstRun", {{kSavedLoginDirVar, envDir}}));
    ASSERT_TRUE(ovTestRunChild("OvSavedLoginChild.Restart", {{kSavedLoginDirVar, envDir}}));
}

TEST(OvLocalSavedLoginStoreTest, ASessionNeedsAnOpenLocalVolumeAndThenTheLoginRoundTrips)
{
    OvVolumeManager& volumes = *OvVolumeManager::instance();
    volumes.dropVolumes();
    OvLocalSavedLoginStore store;
    OvTestLogCapture capture(ovGetLogger(L"framework.login_manager"), 8);
    EXPECT_FALSE(store.openSession());
    EXPECT_TRUE(capture.contains(L"No volumes mounted.  Disabling session"));
    OvLoginInfo out;
    EXPECT_FALSE(store.load(out));
    auto remote = std::make_unique<OvTestMemVolume>(3);
    OvVolume* remoteRaw = remote.get();
    volumes.addVolume(std::move(remote), OvPath(L"/"));
    volumes.activateVolume(remoteRaw, OvPath(L"/"));
    EXPECT_FALSE(store.openSession()) << "not a local volume";
    EXPECT_TRUE(capture.contains(L"no local volumes mounted"));
    volumes.dropVolumes();

    // A new volume saves the process's login when it is created.
    OvTempDir dir;
    std::unique_ptr<OvLocalVolume> volume = ovOpenTestVolume(OvTestDbKind::BerkeleyDb, dir);
    OvLocalVolume* raw = volume.get();
    volumes.addVolume(std::move(volume), OvPath(L"/"));
    volumes.activateVolume(raw, OvPath(L"/"));
    ASSERT_TRUE(store.openSession());
    ASSERT_TRUE(store.load(out));
    EXPECT_EQ(OvString(L"owner@example.org"), out.getUsername());

    store.save(accepted());
    ASSERT_TRUE(store.load(out));
    EXPECT_EQ(accepted(), out);
    store.closeSession();
    EXPECT_FALSE(store.hasSession());
    volumes.dropVolumes();
}

// The login manager's store lets go of its session when the volumes go (a
// stop, a restart of the volume manager), and uses the next volume mounted.
TEST(OvLocalSavedLoginStoreTest, DroppingTheVolumesClosesTheSessionAndTheNextVolumeIsUsed)
{
    OvVolumeManager& volumes = *OvVolumeManager::instance();
    const InstalledStore installed;
    const std::shared_ptr<OvLocalSavedLoginStore>& store = installed.store;

    OvTempDir first;
    std::unique_ptr<OvLocalVolume> volume = ovOpenTestVolume(OvTestDbKind::BerkeleyDb, first);
    OvLocalVolume* raw = volume.get();
    volumes.addVolume(std::move(volume), OvPath(L"/"));
    volumes.activateVolume(raw, OvPath(L"/"));
    ASSERT_TRUE(store->openSession());
    volumes.dropVolumes();
    EXPECT_FALSE(store->hasSession());
    OvLoginInfo out;
    EXPECT_FALSE(store->load(out));

    OvTempDir second;
    volume = ovOpenTestVolume(OvTestDbKind::BerkeleyDb, second);
    raw = volume.get();
    volumes.addVolume(std::move(volume), OvPath(L"/"));
    volumes.activateVolume(raw, OvPath(L"/"));
    ASSERT_TRUE(store->openSession());
    store->save(accepted());
    ASSERT_TRUE(store->load(out));
    EXPECT_EQ(accepted(), out);
    EXPECT_NE(-1, savedChangeId(*raw));
}

// A load still running on the session when the volumes go (the login
// manager reads the saved login on the event loop as a login succeeds, while
// the process stops) keeps the volume until it ends: the volume manager
// deletes the volume as soon as the store has let go of the session.
TEST(OvLocalSavedLoginStoreTest, DroppingTheVolumesWaitsForALoadRunningOnTheSession)
{
    OvVolumeManager& volumes = *OvVolumeManager::instance();
    const InstalledStore installed;
    const std::shared_ptr<OvLocalSavedLoginStore>& store = installed.store;

    OvTempDir dir;
    GatedLocalVolume* raw = mountGatedVolume(dir);
    ASSERT_TRUE(store->openSession());

    raw->gate();
    auto load = std::async(std::launch::async, [&] {
        OvLoginInfo out;
        return store->load(out);
    });
    ASSERT_TRUE(raw->waitEntered());
    auto drop = std::async(std::launch::async, [&] { volumes.dropVolumes(); });
    // Not a timing claim the other way: a drop that waits passes however
    // slow the machine is.
    EXPECT_EQ(std::future_status::timeout, drop.wait_for(std::chrono::milliseconds(200)))
        << "the volume went while a load was running on it";
    EXPECT_FALSE(store->hasSession()) << "no new call starts on the session meanwhile";
    raw->release();
    EXPECT_TRUE(load.get()) << "the saved login of the volume's creation";
    ASSERT_EQ(std::future_status::ready, drop.wait_for(std::chrono::seconds(30)));
    OvLoginInfo out;
    EXPECT_FALSE(store->load(out));
}

// A login accepted on an event-loop thread (where the authentication reply is
// read) is current at once, but the saved login is read and written by a
// worker: the event-loop thread never waits on the volume, which may be busy
// with a caller that waits for a reply that thread has to read. A refusal
// that comes before the worker saves keeps the refused login from being
// saved as good.
TEST(OvLocalSavedLoginStoreTest, ALoginAcceptedOnTheEventLoopIsSavedByAWorker)
{
    const InstalledStore installed;
    OvTestLoopback loop(false);

    OvTempDir dir;
    GatedLocalVolume* raw = mountGatedVolume(dir);
    OvLoginManager& logins = OvLoginManager::instance();
    logins.enableDatastoreAccess();

    // Another password for the same user: the saved login must change.
    OvLoginInfo changed;
    ASSERT_TRUE(logins.getLoginInfo(changed));
    changed.setPasswordHash({5, 6, 7, 8});
    raw->gate();
    ASSERT_TRUE(OvTestOnEventLoop::run([&] { logins.loginResult(changed, 0); }));
    EXPECT_FALSE(raw->readOnEventLoop());
    std::vector<uint8_t> hash;
    logins.getPasswordHash(hash);
    EXPECT_EQ(changed.getPasswordHash(), hash) << "current before it is saved";

    ASSERT_TRUE(raw->waitEntered()) << "the worker compares with the saved login";
    // Refused before the worker got to save it: it is not saved.
    logins.loginResult(changed, 2);
    raw->release();

    // Accepted again with another hash: that one is saved, by the same
    // worker, after the first work.
    OvLoginInfo again = changed;
    again.setPasswordHash({9, 9, 9, 9});
    ASSERT_TRUE(OvTestOnEventLoop::run([&] { logins.loginResult(again, 0); }));
    ASSERT_TRUE(raw->waitSaves(1));
    OvLoginInfo saved;
    ASSERT_TRUE(installed.store->load(saved));
    EXPECT_EQ(again, saved);
    EXPECT_EQ(1, raw->saves());
    EXPECT_FALSE(raw->readOnEventLoop());
}
