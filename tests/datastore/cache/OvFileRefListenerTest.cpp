// File references and their listeners: delivery on the listener's own group,
// cancel waiting for what is queued, and the one cache reference a held
// reference drops.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreSession.h"
#include "OvFileCache.h"
#include "OvFileCacheTestUtil.h"
#include "OvFileRefListener.h"
#include "OvFileReference.h"
#include "OvThreadTaskManager.h"

namespace {

// Counts deliveries and notes their keys in order. A delivered reference is destroyed when
// handleFileRef returns, so its key must be read inside the handler.
class CountingRefListener : public OvFileRefListener {
public:
    explicit CountingRefListener(OvTaskManagerProvider* session) : OvFileRefListener(session) {}
    // Cancelling here, not just in the base class, matters: once this destructor ends, keys is
    // gone and virtual calls no longer reach these handlers.
    ~CountingRefListener() override { cancel(); }
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        refs.fetch_add(1);
        keys.push_back(reference->getKey());
    }
    void handleError(std::unique_ptr<OvFileGroup> group, const OvString& key) override
    {
        errors.fetch_add(1);
        keys.push_back(key);
        OvFileRefListener::handleError(std::move(group), key);
    }
    std::atomic<int> refs{0};
    std::atomic<int> errors{0};
    std::vector<OvString> keys; // written on the listener's group only
};

// Member order matters: m_storage needs m_dir and starts the task manager that m_session uses.
// Destruction runs in reverse, so the session goes before the manager stops and the directory goes
// last.
class FileRefListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_volume = ovMountFileCacheTestVolume();
        m_store = std::make_unique<OvFileCacheTestStore>(m_dir, *m_volume);
        m_session.open(ovFileCacheTestToken());
    }
    void TearDown() override
    {
        // The session closes while its volume still exists; dropVolumes then ends the volume's
        // life, leaving m_volume and the store's reference unusable.
        m_session.close();
        OvVolumeManager::instance()->dropVolumes();
    }

    OvTempDir m_dir;
    OvFileCacheTestStorage m_storage{m_dir};
    OvTestMemVolume* m_volume = nullptr;
    std::unique_ptr<OvFileCacheTestStore> m_store;
    OvDatastoreSession m_session{OvThreadTaskManager::instance()};
};

TEST_F(FileRefListenerTest, CancelDeliversWhatIsQueuedBeforeItReturns)
{
    OvTestCachedVersion v = m_store->add("v", 10, true, L"Cache None");
    CountingRefListener listener(&m_session);
    listener.postFileRef(std::make_unique<OvFileReference>(std::make_unique<OvFileGroup>(v.group), v.key));
    listener.postError(std::make_unique<OvFileGroup>(v.group), L"!7_404");
    listener.postError(nullptr, L"!7_405"); // nothing to deliver: nothing posted
    // Since cancel waits for the queued deliveries, keys, a plain vector without a lock, can be
    // read on this thread afterwards.
    listener.cancel();
    EXPECT_EQ(1, listener.refs.load());
    EXPECT_EQ(1, listener.errors.load());
    EXPECT_EQ((std::vector<OvString>{v.key, L"!7_404"}), listener.keys);
}

// How many of the cache's references one held reference drops, by what the
// version is when it is released.
TEST_F(FileRefListenerTest, AHeldReferenceDropsOneCacheReferenceOnce)
{
    struct Case {
        const char* name;
        const wchar_t* cacheName; // of the version in the reference's group
        bool versionLeftGroup;
        bool explicitRelease;
        int32_t countAfter; // of three references the cache holds
    };
    // Each case starts at three references. One drop leaves 2, even when release is called twice
    // and the destructor follows; a version in no cache drops nothing and leaves 3.
    const Case cases[] = {
        {"deleted while held", L"small_file", false, false, 2},
        {"released, then deleted", L"small_file", false, true, 2},
        {"version in no cache", L"Cache None", false, false, 3},
        {"version left its group", L"small_file", true, true, 2},
    };
    OvFileCache* cache = OvFileCacheManager::instance().getCache(L"small_file");
    ASSERT_NE(nullptr, cache);
    cache->setCacheLimit(1 << 20);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name per case, r0 to r3, gives each its own cache entry, so counts from earlier
        // cases don't mix in.
        OvTestCachedVersion v = m_store->add("r" + std::to_string(n++), 10, true);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(cache->insertReferenced(v.group, v.key));
        auto group = std::make_unique<OvFileGroup>(v.group);
        // Only the reference's copy of the group changes; v.group and the cache entry made from it
        // stay in small_file.
        group->getFileInfo(v.key)->setCacheName(c.cacheName);
        auto reference = std::make_unique<OvFileReference>(std::move(group), v.key);
        // The version leaves after the reference was built, so the release cannot count on finding
        // it in the group.
        if (c.versionLeftGroup)
            reference->getGroup().removeFile(v.key);
        if (c.explicitRelease) {
            reference->release();
            EXPECT_FALSE(reference->isHeld());
            reference->release();
        }
        reference.reset();
        // Stays -1 if the entry is missing, so a lost entry fails the check instead of passing for
        // a count.
        int32_t count = -1;
        for (const OvFileCache::EntryInfo& e : cache->getEntries())
            if (e.path == OvFileGroup::makeFileInfoPath(v.group.getPath(), v.key))
                count = e.refCount;
        EXPECT_EQ(c.countAfter, count);
    }
}

TEST_F(FileRefListenerTest, AReferenceLeftUndeliveredIsReleasedWithItsTask)
{
    OvFileCache* cache = OvFileCacheManager::instance().getCache(L"large_file");
    ASSERT_NE(nullptr, cache);
    cache->setCacheLimit(1 << 20);
    OvTestCachedVersion v = m_store->add("undelivered", 10, true, L"large_file");
    ASSERT_TRUE(cache->insertReferenced(v.group, v.key));
    {
        CountingRefListener listener(&m_session);
        listener.disable(); // queued tasks are dropped from now on
        listener.postFileRef(std::make_unique<OvFileReference>(std::make_unique<OvFileGroup>(v.group), v.key));
    }
    // The dropped task gave back the only reference: the 10 bytes are no longer locked, but remain
    // cached as evictable.
    EXPECT_EQ(0, cache->getLocked());
    EXPECT_EQ(10, cache->getEvictable());
}

} // namespace
