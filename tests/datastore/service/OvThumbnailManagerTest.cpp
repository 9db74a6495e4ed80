/*
 * Checks how the thumbnail manager's configured flag and its database follow configure, cleanup
 * and reset. Each test builds a small configuration tree in memory, passes its root to the one
 * shared manager and reads the state back.
 */
#include "OvThumbnailManager.h"

#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvDatabase.h"
#include "OvException.h"
#include "OvTempDir.h"
#include "OvTestConfigElement.h"

namespace {

class OvThumbnailManagerTest : public ::testing::Test {
protected:
    // The manager outlives each test, so it is reset on both sides to keep one test's state out of
    // the next.
    void SetUp() override { OvThumbnailManager::instance().reset(); }
    void TearDown() override { OvThumbnailManager::instance().reset(); }

    static OvThumbnailManager& manager() { return OvThumbnailManager::instance(); }
};

} // namespace

TEST_F(OvThumbnailManagerTest, WithoutADatabaseElementItIsConfiguredWithoutDatabase)
{
    auto bare = ovTestConfigElement(L"config", {});
    auto emptySection = ovTestConfigElement(L"config", {});
    emptySection->addChild(ovTestConfigElement(L"thumbnail_manager", {}));
    for (const OvConfigElement* root : {bare.get(), emptySection.get()}) {
        // Without this the second root would find the manager still configured by the first.
        manager().reset();
        EXPECT_FALSE(manager().isConfigured());
        manager().configure(*root);
        EXPECT_TRUE(manager().isConfigured());
        EXPECT_FALSE(manager().hasDatabase());
        manager().cleanup();
        EXPECT_FALSE(manager().hasDatabase());
    }
}

TEST_F(OvThumbnailManagerTest, TheConfiguredDatabaseIsOpenUntilCleanup)
{
    OvTempDir dir;
    auto root = ovTestConfigElement(L"config", {});
    auto section = ovTestConfigElement(L"thumbnail_manager", {});
    section->addChild(ovTestConfigElement(L"database", {{L"type", L"Sqlite"}, {L"path", dir.wpath() + L"/thumbs"}}));
    root->addChild(std::move(section));
    manager().configure(*root);
    ASSERT_TRUE(manager().hasDatabase());
    EXPECT_TRUE(manager().getDatabase()->isOpen());
    // Closes the database while its directory still exists: dir goes at the end of this body,
    // before TearDown. The manager keeps the closed database object.
    manager().cleanup();
    ASSERT_TRUE(manager().hasDatabase());
    EXPECT_FALSE(manager().getDatabase()->isOpen());
}

TEST_F(OvThumbnailManagerTest, DatabaseManagerErrorsPropagate)
{
    auto root = ovTestConfigElement(L"config", {});
    auto section = ovTestConfigElement(L"thumbnail_manager", {});
    section->addChild(ovTestConfigElement(L"database", {{L"type", L"NoSuchKind"}}));
    root->addChild(std::move(section));
    // A failed configure must not leave the manager marked as configured.
    EXPECT_THROW(manager().configure(*root), OvException);
    EXPECT_FALSE(manager().isConfigured());
}
