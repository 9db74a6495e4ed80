/*
 * Tests the shared volume manager: how paths and user buckets resolve to mounted volumes, which
 * mounts are refused, and how a configuration tree becomes volumes that open at start and go at
 * stop. A path such as /ov/7/x names bucket 7, which resolves by mount point while there are no
 * user volumes and through the user's record once there are. The base fixture empties the manager
 * around a test, and mount() puts in-memory volumes into it. The configuration tests build an
 * element tree, pass it to configure() and then call start(), with a fake remote factory and a
 * recording assignment set as hooks to show what the manager asked of them.
 */
#include "OvVolumeManager.h"

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthHandler.h"
#include "OvAuthManager.h"
#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLocalVolume.h"
#include "OvLoginManager.h"
#include "OvRemoteVolumeFactory.h"
#include "OvSessionTestUtil.h"
#include "OvTempDir.h"
#include "OvTestConfigElement.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvUser.h"
#include "OvUserVolumeAssignment.h"
#include "OvVolume.h"

namespace {

class OvVolumeManagerTest : public ::testing::Test {
protected:
    // The manager is one instance for the process, so volumes left over from elsewhere would still
    // hold their mount points and ids here.
    void SetUp() override { manager()->dropVolumes(); }
    void TearDown() override
    {
        // The manager is given plain pointers to objects it does not own. A lookup that was a
        // local of the test body is already destroyed at this point, so its pointer must be
        // cleared before the manager could call it again.
        manager()->setUserVolumeLookup(nullptr);
        manager()->setRemoteVolumeFactory(nullptr);
        manager()->setUserVolumeAssignment(nullptr);
        manager()->dropVolumes();
    }

    static OvVolumeManager* manager() { return OvVolumeManager::instance(); }

    // Adds and activates a volume at a mount point.
    static OvTestMemVolume* mount(uint32_t id, const wchar_t* mountPoint)
    {
        auto volume = std::make_unique<OvTestMemVolume>(id);
        // The pointer has to be taken before the move below empties the unique_ptr. It may be used
        // only as long as the manager keeps the volume.
        OvTestMemVolume* raw = volume.get();
        manager()->addVolume(std::move(volume), OvPath(mountPoint));
        manager()->activateVolume(raw, OvPath(mountPoint));
        return raw;
    }
};

TEST_F(OvVolumeManagerTest, PathsResolveToTheMostSpecificMountPoint)
{
    OvTestMemVolume* root = mount(1, L"/");
    OvTestMemVolume* shared = mount(2, L"/shared");
    struct Case {
        const wchar_t* path;
        OvVolume* expected;
    };
    // Mount points match whole path components: "/shared2/a" begins with the characters of
    // "/shared" but is not below it, so it falls to the root volume.
    for (const Case& c : std::vector<Case>{{L"/shared/a", shared},
                                           {L"/shared", shared},
                                           {L"/shared2/a", root},
                                           {L"/other", root},
                                           {L"/ov/7/x", root}}) // no user volumes: buckets resolve by mount point
        EXPECT_EQ(c.expected, manager()->getVolume(OvPath(c.path))) << c.path;

    manager()->dropVolumes();
    try {
        manager()->getVolume(OvPath(L"/other"));
        FAIL() << "no volume is left";
    } catch (const OvVolumeException& e) {
        EXPECT_EQ(OvString(L"Volume not found for path '/other'"), e.getMessage());
    }
}

TEST_F(OvVolumeManagerTest, BucketsOfUserVolumesMapThroughTheUserRecordOnce)
{
    OvTestMemVolume* root = mount(1, L"/");
    OvTestMemVolume* users = mount(2, L"/Users/*");
    OvTestUserLookup lookup;
    // User 7 lives on volume 2, which is mounted above; user 9 is assigned to volume 99, which is
    // not mounted.
    lookup.addUser(7, 2);
    lookup.addUser(9, 99);
    manager()->setUserVolumeLookup(&lookup);

    EXPECT_EQ(root, manager()->getVolume(OvPath(L"/ov/1/x"))); // the root bucket needs no lookup
    // An unmapped bucket gives null, not the exception thrown for a path without a volume.
    // getVolume() does not look the user up either, as the count of 0 below shows; that is left to
    // mapBucket().
    EXPECT_EQ(nullptr, manager()->getVolume(OvPath(L"/ov/7/x"))); // not mapped yet
    EXPECT_EQ(0, lookup.lookups());

    EXPECT_EQ(users, manager()->mapBucket(7));
    // The second call is answered from the mapping the first one made, so the lookup count stays
    // at 1.
    EXPECT_EQ(users, manager()->mapBucket(7));
    EXPECT_EQ(1, lookup.lookups());
    EXPECT_EQ(users, manager()->getVolume(OvPath(L"/ov/7/x")));

    struct Case {
        int32_t bucket;
        const wchar_t* log;
    };
    // Both failures return null and differ only in the log: user 11 is unknown to the lookup,
    // while user 9 is found but names a volume that is not mounted.
    for (const Case& c : std::vector<Case>{{11, L"mapBucket: user record not found for ID 11"},
                                           {9, L"mapBucket: bucket 9 maps to unmounted volume with id 99"}}) {
        OvTestLogCapture log(OvVolumeManager::s_plog, 9);
        EXPECT_EQ(nullptr, manager()->mapBucket(c.bucket));
        EXPECT_TRUE(log.contains(c.log)) << c.bucket;
    }
}

TEST_F(OvVolumeManagerTest, MountingRefusesDuplicatesAndRebindingABucket)
{
    OvTestMemVolume* root = mount(1, L"/");
    // Id 5 is free, so it is the occupied mount point that makes this throw.
    EXPECT_THROW(manager()->addVolume(std::make_unique<OvTestMemVolume>(5), OvPath(L"/")), OvConfigElementException);
    // Two volumes may share the user mount point.
    mount(2, L"/Users/*");
    OvTestMemVolume* second = mount(3, L"/Users/*");
    // A volume whose id is taken is dropped.
    manager()->addVolume(std::make_unique<OvTestMemVolume>(3), OvPath(L"/elsewhere"));
    // A taken id raises no exception, unlike a taken mount point; id 3 still names the volume that
    // held it first.
    EXPECT_EQ(second, manager()->getVolumeById(3));

    // Binding bucket 20 to the same volume again is accepted, while binding it to another one
    // throws. The last check shows that the refused attempt left the first binding in place.
    manager()->mountVolume(OvPath(L"/ov/20"), second);
    EXPECT_NO_THROW(manager()->mountVolume(OvPath(L"/ov/20"), second));
    EXPECT_THROW(manager()->mountVolume(OvPath(L"/ov/20"), root), OvDatastoreException);
    EXPECT_EQ(second, manager()->mapBucket(20));
}

// Two threads map the same bucket at once: the mapping made first stays, and
// the thread whose lookup finished later gets that volume too, never the one
// its own lookup named.
TEST_F(OvVolumeManagerTest, TheFirstMappingOfABucketWins)
{
    mount(1, L"/");
    OvTestMemVolume* first = mount(2, L"/Users/*");
    OvTestMemVolume* later = mount(3, L"/Users/*");
    // The lookup of this thread names the later volume; while it runs, another
    // caller maps the bucket to the first one.
    class RacedLookup : public OvUserVolumeLookup {
    public:
        explicit RacedLookup(OvVolume* meanwhile) : m_meanwhile(meanwhile) {}
        bool getUserVolumeId(int32_t userId, uint32_t& volumeId) override
        {
            // Making the rival mapping from inside the lookup fixes the order of the race without
            // a second thread: bucket 7 is unmapped when mapBucket() starts and bound to volume 2
            // by the time this lookup answers 3. The manager must therefore accept a call to
            // mountVolume() while mapBucket() is waiting for its lookup.
            OvVolumeManager::instance()->mountVolume(OvPath(L"/ov/" + std::to_wstring(userId)), m_meanwhile);
            volumeId = 3;
            return true;
        }

    private:
        OvVolume* m_meanwhile;
    } lookup(first);
    manager()->setUserVolumeLookup(&lookup);

    OvTestLogCapture log(OvVolumeManager::s_plog, 9);
    EXPECT_EQ(first, manager()->mapBucket(7));
    // The log line shows that mapBucket() noticed the existing mapping after its lookup, so the
    // result above did not come from a mapping found at the start.
    EXPECT_TRUE(log.contains(L"mapBucket: preempted"));
    EXPECT_EQ(first, manager()->getVolume(OvPath(L"/ov/7/x")));
    EXPECT_NE(later, manager()->mapBucket(7));
}

// --- configuration and lifecycle ---------------------------------------------

using Attributes = OvTestAttributes;

std::unique_ptr<OvConfigElement> configElement(const OvString& name, const Attributes& attributes)
{
    return ovTestConfigElement(name, attributes);
}

// A "local_volume" element over a database of the given attributes.
std::unique_ptr<OvConfigElement> localVolume(const Attributes& attributes, const Attributes& database)
{
    // The mount point, id and server flag are attributes of the volume element; the database
    // settings go into a child element of their own.
    auto volume = configElement(L"local_volume", attributes);
    volume->addChild(configElement(L"database", database));
    return volume;
}

// A remote volume as far as the manager sees one: not local.
class FakeRemoteVolume : public OvTestMemVolume {
public:
    explicit FakeRemoteVolume(const OvRemoteVolumeSettings& settings)
        : OvTestMemVolume(settings.volumeId), settings(settings)
    {
        // The base constructor gets only the id, so the configured flag has to be carried over
        // separately.
        setAssignNewUsers(settings.assignNewUsers);
    }
    bool isLocal() const override { return false; }
    OvRemoteVolumeSettings settings;
    // Counts the calls of connectRemoteVolume() for this volume, so that a missing or a repeated
    // connect shows up.
    int connects = 0;
};

class FakeRemoteFactory : public OvRemoteVolumeFactory {
public:
    std::unique_ptr<OvVolume> createRemoteVolume(const OvRemoteVolumeSettings& settings) override
    {
        auto volume = std::make_unique<FakeRemoteVolume>(settings);
        // The entry stays in the list after the manager has let the volume go. Follow it only
        // while the manager still holds the volume; the size of the list remains a valid count of
        // the volumes created.
        created.push_back(volume.get());
        return volume;
    }
    // The cast relies on the manager passing back only volumes that this factory made.
    void connectRemoteVolume(OvVolume& volume) override { ++static_cast<FakeRemoteVolume&>(volume).connects; }
    std::vector<FakeRemoteVolume*> created; // owned by the manager
};

// Keeps the ids of the volumes offered to new users and of those withdrawn, in the order of the
// calls.
class RecordingAssignment : public OvUserVolumeAssignment {
public:
    void addVolume(uint32_t volumeId) override { added.push_back(volumeId); }
    void removeVolume(uint32_t volumeId) override { removed.push_back(volumeId); }
    std::vector<uint32_t> added;
    std::vector<uint32_t> removed;
};

class OvVolumeManagerConfigTest : public OvVolumeManagerTest {
protected:
    void SetUp() override
    {
        OvVolumeManagerTest::SetUp();
        // Both hooks are fixture members, and the base TearDown() clears them from the manager
        // before the members are destroyed.
        manager()->setRemoteVolumeFactory(&factory);
        manager()->setUserVolumeAssignment(&assignment);
    }

    // The configuration root with a "volume_manager" section of these
    // children.
    static std::unique_ptr<OvConfigElement> root(const Attributes& attributes,
                                                 std::vector<std::unique_ptr<OvConfigElement>> children)
    {
        auto configRoot = configElement(L"config", {});
        auto section = configElement(L"volume_manager", attributes);
        for (auto& child : children)
            section->addChild(std::move(child));
        // The section must have its children by now, because the move leaves the local pointer
        // empty.
        configRoot->addChild(std::move(section));
        return configRoot;
    }

    // Expects the exception and its message, not a null result, which is the answer for an
    // unmapped bucket. Another type of exception is not caught here and fails the test.
    static void expectNotFound(const wchar_t* path)
    {
        try {
            manager()->getVolume(OvPath(path));
            ADD_FAILURE() << path << " resolved";
        } catch (const OvVolumeException& e) {
            EXPECT_EQ(OvString(L"Volume not found for path '") + path + L"'", e.getMessage());
        }
    }

    FakeRemoteFactory factory;
    RecordingAssignment assignment;
    // TearDown() drops the volumes before this member is destroyed, so the manager holds no volume
    // whose database directory is already gone.
    OvTempDir dir;
};

// A server configured with SQLite local volumes at "/" and "/shared", a
// remote volume on a volume server and two remote user volumes: start opens
// and connects them all, paths resolve to the most specific mount point, the
// user volumes are offered to new users; stop withdraws them and leaves
// nothing that resolves.
TEST_F(OvVolumeManagerConfigTest, ConfiguredVolumesOpenResolveAndGoAtStop)
{
    std::vector<std::unique_ptr<OvConfigElement>> children;
    children.push_back(localVolume({{L"mount_point", L"/"}, {L"id", L"11"}, {L"server", L"true"}},
                                   {{L"type", L"Sqlite"}, {L"path", dir.wpath() + L"/root"}}));
    children.push_back(localVolume({{L"mount_point", L"/shared"}, {L"id", L"12"}, {L"server", L"true"}},
                                   {{L"type", L"Sqlite"}, {L"path", dir.wpath() + L"/shared"}}));
    children.push_back(configElement(L"remote_volume", {{L"hostname", L"vs1.example.org"}, {L"port", L"4000"},
                                                  {L"id", L"13"}, {L"mount_point", L"/archive"}}));
    children.push_back(configElement(L"remote_volume",
                               {{L"hostname", L"users1"}, {L"port", L"4001"}, {L"id", L"21"},
                                {L"mount_point", L"/Users/*"}, {L"channel_count", L"4"}, {L"ssl", L"true"}}));
    children.push_back(configElement(L"remote_volume", {{L"hostname", L"users2"}, {L"port", L"4002"}, {L"id", L"22"},
                                                  {L"mount_point", L"/Users/*"}, {L"assign_new_users", L"false"}}));
    // The tree is a temporary that is gone after this statement, so the manager has to take
    // whatever start() needs during the call.
    manager()->configure(*root({{L"max_record_size", L"1000"}}, std::move(children)));
    EXPECT_TRUE(manager()->isConfigured());
    EXPECT_EQ(OvString(L"volume"), manager()->getServerType());
    EXPECT_EQ(1000u, manager()->getMaxRecordSize());

    // The remote volumes are created during configure(), in the order of their elements: index 0
    // is volume 13, index 1 is 21 and index 2 is 22. The assertion stops the test before a shorter
    // list could be indexed out of range.
    ASSERT_EQ(3u, factory.created.size());
    const OvRemoteVolumeSettings& plain = factory.created[0]->settings;
    EXPECT_EQ(OvString(L"vs1.example.org:4000"), plain.address.getText());
    EXPECT_FALSE(plain.address.useSsl());
    EXPECT_EQ(13u, plain.volumeId);
    EXPECT_EQ(16, plain.channelCount); // the default
    EXPECT_TRUE(plain.assignNewUsers);
    EXPECT_EQ(4, factory.created[1]->settings.channelCount);
    EXPECT_TRUE(factory.created[1]->settings.address.useSsl());
    EXPECT_FALSE(factory.created[2]->settings.assignNewUsers);

    // Nothing resolves before start.
    expectNotFound(L"/shared/a");
    manager()->start();
    for (FakeRemoteVolume* remote : factory.created)
        EXPECT_EQ(1, remote->connects);
    OvVolume* root = manager()->getVolumeById(11);
    OvVolume* shared = manager()->getVolumeById(12);
    // These two checks are fatal because the pointers are dereferenced right below.
    ASSERT_NE(nullptr, root);
    ASSERT_NE(nullptr, shared);
    EXPECT_TRUE(root->isOpen());
    EXPECT_TRUE(shared->isOpen());
    // The cast to a reference throws if the volume is of another class, so this line also checks
    // that the configuration produced a local volume.
    EXPECT_TRUE(dynamic_cast<OvLocalVolume&>(*root).isServer());
    struct Case {
        const wchar_t* path;
        OvVolume* expected;
    };
    for (const Case& c : std::vector<Case>{{L"/shared/a", shared},
                                           {L"/shared", shared},
                                           {L"/sharedx", root},
                                           {L"/other", root},
                                           {L"/archive/x", factory.created[0]}})
        EXPECT_EQ(c.expected, manager()->getVolume(OvPath(c.path))) << c.path;
    EXPECT_EQ(root, manager()->mapBucket(1)); // the root bucket, without a user lookup
    EXPECT_EQ(std::vector<uint32_t>{21}, assignment.added);

    manager()->stop();
    EXPECT_EQ(std::vector<uint32_t>{21}, assignment.removed);
    // The volume pointers gathered above must not be followed from here on, as stop() has taken
    // the volumes out of the manager; the remaining checks use paths and an id.
    for (const wchar_t* path : {L"/", L"/shared/a", L"/other", L"/archive/x"})
        expectNotFound(path);
    EXPECT_EQ(nullptr, manager()->getVolumeById(11));
}

// Mount point clashes: a second local volume at a mount point is skipped, a
// remote one there is a configuration error, the user mount point takes any
// number, and a remote volume needs the relay layer's factory.
TEST_F(OvVolumeManagerConfigTest, MountPointClashesInConfiguration)
{
    const Attributes memDb{{L"type", L"MemDb"}};
    {
        std::vector<std::unique_ptr<OvConfigElement>> children;
        children.push_back(localVolume({{L"mount_point", L"/"}, {L"id", L"1"}, {L"server", L"true"}}, memDb));
        children.push_back(localVolume({{L"mount_point", L"/"}, {L"id", L"2"}, {L"server", L"true"}}, memDb));
        children.push_back(localVolume({{L"mount_point", L"/Users/*"}, {L"id", L"3"}, {L"server", L"true"}}, memDb));
        children.push_back(localVolume({{L"mount_point", L"/Users/*"}, {L"id", L"4"}, {L"server", L"true"}}, memDb));
        OvTestLogCapture log(OvVolumeManager::s_plog, 9);
        manager()->configure(*root({}, std::move(children)));
        EXPECT_TRUE(log.contains(L"local volume already mounted at path /"));
        // For local volumes the user mount point is no exception: volume 4 is skipped there just
        // as volume 2 is at "/". Skipping does not make configure() throw, so volumes 1 and 3
        // remain.
        EXPECT_TRUE(log.contains(L"local volume already mounted at path /Users/*"));
    }
    manager()->start();
    EXPECT_EQ(OvString(L"volume"), manager()->getServerType());
    EXPECT_EQ(nullptr, manager()->getVolumeById(2));
    EXPECT_EQ(nullptr, manager()->getVolumeById(4));
    EXPECT_NE(nullptr, manager()->getVolumeById(3));
    // Volume 3 is the one left at the user mount point; volume 1 at "/" is not offered to new
    // users.
    EXPECT_EQ(std::vector<uint32_t>{3}, assignment.added);

    {
        std::vector<std::unique_ptr<OvConfigElement>> children;
        children.push_back(configElement(L"remote_volume", {{L"hostname", L"a"}, {L"port", L"1"}, {L"mount_point", L"/Users/*"}}));
        children.push_back(configElement(L"remote_volume", {{L"hostname", L"b"}, {L"port", L"2"}, {L"mount_point", L"/"}}));
        OvTestLogCapture log(OvVolumeManager::s_plog, 9);
        try {
            // This configures the running manager a second time. The volumes from the first
            // configuration are still mounted, and the clash at "/" is with volume 1.
            manager()->configure(*root({}, std::move(children)));
            FAIL() << "a remote volume at a mounted mount point is accepted";
        } catch (const OvConfigElementException& e) {
            EXPECT_EQ(OvString(L"invalid volume configuration"), e.getMessage());
        }
        // The exception text is general; the mount point at fault appears in the log.
        EXPECT_TRUE(log.contains(L"duplicate volume configuration for mount point /"));
        // The refused volume counts too: by the time configure() throws, the factory has made
        // both. Its pointer in the list must not be followed.
        EXPECT_EQ(2u, factory.created.size()); // the one at "/Users/*" was accepted
    }

    manager()->setRemoteVolumeFactory(nullptr);
    std::vector<std::unique_ptr<OvConfigElement>> children;
    // The mount point "/c" is free, so what makes this fail is the factory that was just taken
    // away.
    children.push_back(configElement(L"remote_volume", {{L"hostname", L"c"}, {L"port", L"3"}, {L"mount_point", L"/c"}}));
    EXPECT_THROW(manager()->configure(*root({}, std::move(children))), OvConfigElementException);
}

// Attributes the section cannot use are configuration errors; a root without
// the section configures nothing.
TEST_F(OvVolumeManagerConfigTest, UnusableAttributesAreConfigurationErrors)
{
    OvConfigElement empty;
    empty.setName(L"config");
    manager()->configure(empty);
    EXPECT_EQ(OvVolumeManager::kDefaultMaxRecordSize, manager()->getMaxRecordSize());

    struct Case {
        const char* what;
        Attributes section;
        Attributes remote;
    };
    // These attributes are usable as they stand, so in the first two cases the failure has to come
    // from the section's record size.
    const Attributes good{{L"hostname", L"h"}, {L"port", L"1"}, {L"mount_point", L"/m"}};
    // The other cases differ from the good attributes in one point each, so that a failure can be
    // traced to it. For example, 70000 lies above 65535, the highest port number, and "yes" is
    // refused for ssl where "true" is accepted.
    for (const Case& c : std::vector<Case>{
             {"record size not a number", {{L"max_record_size", L"big"}}, good},
             {"record size not positive", {{L"max_record_size", L"0"}}, good},
             {"no host", {}, {{L"port", L"1"}, {L"mount_point", L"/m"}}},
             {"no mount point", {}, {{L"hostname", L"h"}, {L"port", L"1"}}},
             {"port out of range", {}, {{L"hostname", L"h"}, {L"port", L"70000"}, {L"mount_point", L"/m"}}},
             {"no channels", {}, {{L"hostname", L"h"}, {L"port", L"1"}, {L"mount_point", L"/m"}, {L"channel_count", L"0"}}},
             {"ssl not a boolean", {}, {{L"hostname", L"h"}, {L"port", L"1"}, {L"mount_point", L"/m"}, {L"ssl", L"yes"}}},
         }) {
        std::vector<std::unique_ptr<OvConfigElement>> children;
        children.push_back(configElement(L"remote_volume", c.remote));
        EXPECT_THROW(manager()->configure(*root(c.section, std::move(children))), OvConfigException) << c.what;
        // Clears whatever a case may have mounted before it failed, so that the next one cannot
        // fail merely because "/m" is taken.
        manager()->dropVolumes();
    }
    // The limit belongs to the shared manager, so it is set explicitly for whatever test runs
    // next.
    manager()->setMaxRecordSize(OvVolumeManager::kDefaultMaxRecordSize);
}

// Without a lookup of its own the manager asks the authentication manager for
// the user, in the login domain, and maps the bucket to the user's volume.
TEST_F(OvVolumeManagerTest, BucketsMapThroughTheAuthenticationManagerByDefault)
{
    // Knows a single user, id 7 on volume 3, and finds it by id only; the other queries answer
    // false and the changes do nothing.
    class Directory : public OvAuthHandler {
    public:
        int32_t authenticate(const OvAuthCredentials&, OvAuthToken&) override { return 1; }
        bool getUser(const OvString&, OvObject*&) override { return false; }
        bool getUserById(uint32_t userId, OvObject*& user) override
        {
            if (userId != 7)
                return false;
            auto found = std::make_unique<OvUser>();
            found->setUserId(7);
            found->setVolumeId(3);
            // Ownership leaves through the plain out-parameter: after release() nothing in this
            // function deletes the user.
            user = found.release();
            return true;
        }
        bool getUserByDisplayName(const OvString&, OvObject*&) override { return false; }
        bool createUser(OvObject&) override { return false; }
        void updateUser(OvObject&) override {}
        void deleteUser(OvObject&, bool) override {}
    };
    // The authentication manager keeps its handlers for the process.
    static Directory* directory = new Directory;
    OvLoginManager& login = OvLoginManager::instance();
    const OvString previousDomain = login.getLoginDomain();
    // The domain must have the name under which the handler is added below, since it decides which
    // handler is asked for the user.
    login.setLoginDomain(L"volume-manager.test");
    OvAuthManager::instance().addHandler(L"volume-manager.test", directory);

    mount(1, L"/");
    OvTestMemVolume* users = mount(3, L"/Users/*");
    EXPECT_EQ(users, manager()->mapBucket(7));
    // The handler answers false for user 8, which ends in null just as a failed lookup does.
    EXPECT_EQ(nullptr, manager()->mapBucket(8));
    // No handler is registered for this domain. Bucket 9 has not been mapped before, so
    // mapBucket() really has to ask and cannot answer from an earlier mapping.
    login.setLoginDomain(L"no-such-domain.test");
    OvTestLogCapture log(OvVolumeManager::s_plog, 9);
    EXPECT_EQ(nullptr, manager()->mapBucket(9)); // the lookup throws: logged, never passed on
    EXPECT_TRUE(log.contains(L"exception mapping bucket 9"));
    // The login manager is shared by the process and TearDown() does not restore its domain, so it
    // is put back here. The checks above are EXPECTs, which do not leave the test early when they
    // fail.
    login.setLoginDomain(previousDomain);
}

} // namespace
