/*
 * Checks how a new user is given a volume and how a user is moved to another file server
 * directory. allocateVolume() writes its choice into the OvUser passed in, and the allocate()
 * helpers return that id so that tests can compare whole sequences. The allocator, volume manager
 * and storage manager are shared singletons, so state must be undone after each test.
 */
#include "OvDatastoreAllocator.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvLocalStorageProvider.h"
#include "OvStorageManager.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"
#include "OvUser.h"
#include "OvVolumeManager.h"

namespace {

class OvDatastoreAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override
    {
        clear();
        OvVolumeManager::instance()->dropVolumes();
    }

    static OvDatastoreAllocator& allocator() { return OvDatastoreAllocator::instance(); }
    static void clear()
    {
        for (uint32_t id : allocator().getVolumes())
            allocator().removeVolume(id);
    }
    static uint32_t allocate()
    {
        OvUser user;
        // EXPECT is used because the ASSERT macros return void and cannot stand in a function with
        // a result.
        EXPECT_TRUE(allocator().allocateVolume(user));
        return user.getVolumeId();
    }
    static std::vector<uint32_t> allocate(int n)
    {
        std::vector<uint32_t> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(allocate());
        return ids;
    }
};

TEST_F(OvDatastoreAllocatorTest, RoundRobinStartsAfterTheCursorAndRestartsOnEachAddition)
{
    allocator().addVolume(11);
    EXPECT_EQ((std::vector<uint32_t>{11, 11}), allocate(2)) << "one volume takes every user";
    allocator().addVolume(12);
    allocator().addVolume(13);
    // The cursor rests on 11 and moves before each pick: 12, 13, round to 11, then 12.
    EXPECT_EQ((std::vector<uint32_t>{12, 13, 11, 12}), allocate(4));
    allocator().addVolume(14);
    // The cursor had stopped at 12. Without the restart the next picks would be 13 and 14.
    EXPECT_EQ((std::vector<uint32_t>{12, 13}), allocate(2)) << "an addition sends the cursor back";
}

TEST_F(OvDatastoreAllocatorTest, DuplicateAndZeroIdsAreRefused)
{
    allocator().addVolume(11);
    struct Case {
        uint32_t id;
        const wchar_t* message;
    };
    // The message tells which check refused the id, and the list compared at the end shows that
    // neither attempt changed it.
    for (const Case& c : {Case{11, L"duplicate volume entry"}, Case{0, L"Volume added without ID specified"}}) {
        try {
            allocator().addVolume(c.id);
            ADD_FAILURE() << "accepted " << c.id;
        } catch (const OvDatastoreException& e) {
            EXPECT_EQ(OvString(c.message), e.getMessage());
        }
    }
    EXPECT_EQ(std::vector<uint32_t>{11}, allocator().getVolumes());
}

TEST_F(OvDatastoreAllocatorTest, WithoutUserVolumesTheRootVolumeTakesTheUser)
{
    OvVolumeManager::instance()->dropVolumes();
    OvUser user;
    try {
        allocator().allocateVolume(user);
        ADD_FAILURE() << "allocated without any volume";
    } catch (const OvDatastoreException& e) {
        EXPECT_EQ(L"no available volumes", e.getMessage());
    }

    auto root = std::make_unique<OvTestMemVolume>(5);
    // Kept because root is empty after the move, while activateVolume() still needs the pointer.
    OvVolume* raw = root.get();
    OvVolumeManager::instance()->addVolume(std::move(root), OvPath(L"/"));
    OvVolumeManager::instance()->activateVolume(raw, OvPath(L"/"));
    // The allocator's own list is empty, so the volume mounted at / is chosen.
    EXPECT_EQ(5u, allocate());
}

} // namespace

TEST_F(OvDatastoreAllocatorTest, ReassignFileServerMovesUsersToADirectoryLocalStorageHolds)
{
    OvStorageManager& storage = OvStorageManager::instance();
    storage.clearProviders();
    OvUser user;
    user.setFileServerPath(OvPath(L"/srv/gone"));
    OvTestLogCapture cap(OvDatastoreAllocator::s_plog, 6);
    EXPECT_FALSE(allocator().reassignFileServer(user)) << "no local storage at all";
    // The user was never given an id, hence the -1 in the messages.
    EXPECT_TRUE(cap.contains(L"file server reassign failed for user -1"));

    auto local = std::make_unique<OvLocalStorageProvider>();
    local->addFileServerPath(OvPath(L"/srv/A"));
    local->addFileServerPath(OvPath(L"/srv/B"));
    storage.addProvider(std::move(local));
    EXPECT_TRUE(allocator().reassignFileServer(user));
    EXPECT_EQ(user.getFileServerPath().getPath(), L"/srv/B");
    EXPECT_TRUE(cap.contains(L"Moving user id -1 from file server at /srv/gone to server at /srv/B"));
    // Without this the message of the first move would still be found by the last check.
    cap.clear();
    EXPECT_TRUE(allocator().reassignFileServer(user)) << "a directory the pool holds stays";
    EXPECT_EQ(user.getFileServerPath().getPath(), L"/srv/B");
    EXPECT_FALSE(cap.contains(L"Moving user id"));
    // The fixture does not undo the storage provider, so the test does it here.
    OvStorageManager::resetInstance();
}
