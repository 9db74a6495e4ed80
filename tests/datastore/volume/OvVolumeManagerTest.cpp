#include "OvVolumeManager.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvSessionTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvVolume.h"

namespace {

class OvVolumeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager()->dropVolumes(); }
    void TearDown() override
    {
        manager()->setUserVolumeLookup(nullptr);
        manager()->dropVolumes();
    }

    static OvVolumeManager* manager() { return OvVolumeManager::instance(); }

    // Adds and activates a volume at a mount point.
    static OvTestMemVolume* mount(uint32_t id, const wchar_t* mountPoint)
    {
        auto volume = std::make_unique<OvTestMemVolume>(id);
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
    lookup.addUser(7, 2);
    lookup.addUser(9, 99);
    manager()->setUserVolumeLookup(&lookup);

    EXPECT_EQ(root, manager()->getVolume(OvPath(L"/ov/1/x"))); // the root bucket needs no lookup
    EXPECT_EQ(nullptr, manager()->getVolume(OvPath(L"/ov/7/x"))); // not mapped yet
    EXPECT_EQ(0, lookup.lookups());

    EXPECT_EQ(users, manager()->mapBucket(7));
    EXPECT_EQ(users, manager()->mapBucket(7));
    EXPECT_EQ(1, lookup.lookups());
    EXPECT_EQ(users, manager()->getVolume(OvPath(L"/ov/7/x")));

    struct Case {
        int32_t bucket;
        const wchar_t* log;
    };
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
    EXPECT_THROW(manager()->addVolume(std::make_unique<OvTestMemVolume>(5), OvPath(L"/")), OvConfigElementException);
    // Two volumes may share the user mount point.
    mount(2, L"/Users/*");
    OvTestMemVolume* second = mount(3, L"/Users/*");
    // A volume whose id is taken is dropped.
    manager()->addVolume(std::make_unique<OvTestMemVolume>(3), OvPath(L"/elsewhere"));
    EXPECT_EQ(second, manager()->getVolumeById(3));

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
    EXPECT_TRUE(log.contains(L"mapBucket: preempted"));
    EXPECT_EQ(first, manager()->getVolume(OvPath(L"/ov/7/x")));
    EXPECT_NE(later, manager()->mapBucket(7));
}

} // namespace
