/*
 * Checks how a file version is matched to one of three cache names: a name stored with the version
 * wins, otherwise its total size and the mapped flag decide. The tests add versions to the
 * fixture's file group under a key and ask for the cache name by that key. A lookup that cannot be
 * answered gives kCacheNone and logs one error line. The cache sizes are static state shared by
 * the whole process, so the fixture puts the defaults back after a test.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "OvFileCacheName.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLogManager.h"
#include "OvPath.h"
#include "OvTestLogCapture.h"

namespace {

class OvFileCacheNameTest : public ::testing::Test {
protected:
    void SetUp() override { m_group.setPath(OvPath(L"/ov/7/report.doc")); }
    void TearDown() override
    {
        // The three defaults are passed explicitly because a zero would leave the size set before
        // in place.
        OvFileCacheName::setCacheSizes(OvFileCacheName::kDefaultSmallFileSize,
                                       OvFileCacheName::kDefaultLargeFileSize,
                                       OvFileCacheName::kDefaultMappedFileSize);
    }
    void addVersion(const OvString& key, int64_t size, const OvString& cacheName = OvFileInfo::kCacheNone)
    {
        OvFileInfo info;
        info.setTotalSize(size);
        info.setCacheName(cacheName);
        m_group.addGlobalFile(key, info);
    }

    OvFileGroup m_group;
};

TEST_F(OvFileCacheNameTest, TheSizeChoosesTheCacheUnlessOneIsStored)
{
    struct Case {
        int64_t size;
        const wchar_t* stored;
        bool mapped;
        const wchar_t* expected;
    };
    // With the default sizes 268435455 is the last small size and 268435456 the first large one. A
    // size of -1 still gives mapped_file when mapping is asked for.
    const Case cases[] = {
        {0, OvFileInfo::kCacheNone, false, L"small_file"},
        {268435455, OvFileInfo::kCacheNone, false, L"small_file"},
        {268435456, OvFileInfo::kCacheNone, false, L"large_file"},
        {268435456, OvFileInfo::kCacheNone, true, L"mapped_file"},
        {10, L"large_file", false, L"large_file"},
        {10, L"large_file", true, L"large_file"},
        {-1, OvFileInfo::kCacheNone, true, L"mapped_file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new key for each row keeps versions added by earlier rows out of the lookup.
        const OvString key = L"k" + std::to_wstring(n++);
        addVersion(key, c.size, c.stored);
        EXPECT_EQ(OvFileCacheName::getCacheName(m_group, key, c.mapped), c.expected)
            << c.size << " " << c.stored << " mapped " << c.mapped;
        // The version itself keeps what it had.
        EXPECT_EQ(m_group.getFileInfo(key)->getCacheName(), c.stored);
    }
}

TEST_F(OvFileCacheNameTest, NoKeyVersionOrSizeGivesCacheNoneWithAnErrorLine)
{
    addVersion(L"unsized", -1);
    struct Case {
        const wchar_t* key;
        const wchar_t* line;
    };
    const Case cases[] = {
        {L"", L"getCacheName: file info key empty /ov/7/report.doc"},
        {L"missing", L"getCacheName: info not found /ov/7/report.doc, file info key missing"},
        {L"unsized", L"getCacheName: total size not set "},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so the count of one covers this lookup alone.
        OvTestLogCapture capture(ovGetLogger(L"libclient.OvFileCacheName"), 5);
        EXPECT_EQ(OvFileCacheName::getCacheName(m_group, c.key, false), OvFileInfo::kCacheNone) << c.key;
        ASSERT_EQ(capture.messages().size(), 1u) << c.key;
        // The text is compared as a suffix: from where rfind finds it, the rest of the line must
        // be exactly as long.
        const OvString line = capture.messages()[0];
        // An error line: "<file>:<line> " before the text.
        EXPECT_EQ(line.size() - line.rfind(c.line), OvString(c.line).size()) << line;
        EXPECT_NE(line.find(L".cpp:"), OvString::npos) << line;
    }
}

TEST_F(OvFileCacheNameTest, ZeroSizesKeepTheSizeSetBefore)
{
    OvFileCacheName::setCacheSizes(1000, 0, 0);
    EXPECT_EQ(OvFileCacheName::getSmallFileSize(), 1000);
    EXPECT_EQ(OvFileCacheName::getLargeFileSize(), OvFileCacheName::kDefaultLargeFileSize);
    EXPECT_EQ(OvFileCacheName::getMappedFileSize(), OvFileCacheName::kDefaultMappedFileSize);
    // The switch to the large cache comes at half the small cache's size: 1000 / 2 = 500, so 499
    // is still small.
    EXPECT_EQ(OvFileCacheName::cacheNameForSize(499, false), L"small_file");
    EXPECT_EQ(OvFileCacheName::cacheNameForSize(500, false), L"large_file");

    OvFileCacheName::setCacheSizes(0, 2000, 3000);
    EXPECT_EQ(OvFileCacheName::getSmallFileSize(), 1000);
    EXPECT_EQ(OvFileCacheName::getLargeFileSize(), 2000);
    EXPECT_EQ(OvFileCacheName::getMappedFileSize(), 3000);
}

} // namespace
