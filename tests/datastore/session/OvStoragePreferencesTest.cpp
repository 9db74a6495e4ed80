/*
 * Checks how a user's storage preferences are written to a record, looked up again by owner id,
 * and used to pick a storage provider. Records go through a real session into the in-memory
 * volumes of the test layout, so a lookup takes the same path resolution as the save before it.
 * The volumes' call counters show when a lookup was turned down before it reached the datastore.
 */
#include "OvStoragePreferences.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"
#include "OvLocalStorageProvider.h"
#include "OvRecord.h"
#include "OvSessionTestUtil.h"
#include "OvStorageManager.h"
#include "OvStorageServiceProvider.h"
#include "OvThreadTaskManager.h"

namespace {

class OvStoragePreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<OvThreadTaskManager>(L"prefs_test", nullptr);
        m_manager->setNumThreads(1);
        m_manager->start();
        m_layout = std::make_unique<OvTestVolumeLayout>();
    }
    void TearDown() override
    {
        // The layout goes first: its destructor opens the lookup gate and drops the volumes while
        // the task manager still exists.
        m_layout.reset();
        m_manager.reset();
    }

    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvTestVolumeLayout> m_layout;
};

} // namespace

TEST_F(OvStoragePreferencesTest, TheRecordCarriesOnlyANamedProvider)
{
    OvStoragePreferences prefs;
    // A fresh object already has these flags, with no setter called.
    EXPECT_EQ(12u, prefs.getFlags());
    OvRecord empty;
    prefs.save(empty);
    // With no name set the field is left out altogether, not written as an empty string.
    EXPECT_FALSE(empty.findField("new_file_provider_name").isValid());
    prefs.setNewFileProviderName(L"orvantide-storage-service");
    OvRecord record;
    prefs.save(record);
    OvString name;
    ASSERT_EQ(OvRecord::kFieldRead, record.getStringField("new_file_provider_name", name));
    EXPECT_EQ(L"orvantide-storage-service", name);
}

TEST_F(OvStoragePreferencesTest, LookupFindsTheOwnersRecordOnly)
{
    OvAuthToken token;
    token.setUserId(7);
    OvDatastoreSession session(m_manager.get());
    session.open(token, 1);

    std::unique_ptr<OvStoragePreferences> found;
    // Nothing is stored for owner 7 yet, so the lookup reports false and the pointer stays null.
    EXPECT_FALSE(OvStoragePreferences::lookup(7, &session, found));
    EXPECT_FALSE(found);

    OvStoragePreferences prefs;
    prefs.setPath(OvPath(L"/ov/7/storage_prefs"));
    prefs.setNewFileProviderName(L"local");
    ASSERT_EQ(0, session.saveObject(prefs, 0));
    ASSERT_TRUE(OvStoragePreferences::lookup(7, &session, found));
    ASSERT_TRUE(found);
    EXPECT_EQ(L"local", found->getNewFileProviderName());

    // Another type at the path is no preferences record.
    OvTestNote note;
    // The note sits at the very path looked up for owner 8, so only its type can make the lookup
    // fail.
    note.setPath(OvPath(L"/ov/8/storage_prefs"));
    ASSERT_EQ(0, session.saveObject(note, 0));
    std::unique_ptr<OvStoragePreferences> other;
    EXPECT_FALSE(OvStoragePreferences::lookup(8, &session, other));
    EXPECT_FALSE(other);

    // Neither owner -1 nor a missing session reaches the datastore.
    const int before = m_layout->userVolume->calls() + m_layout->rootVolume->calls();
    EXPECT_FALSE(OvStoragePreferences::lookup(-1, &session, found));
    EXPECT_FALSE(OvStoragePreferences::lookup(7, nullptr, found));
    // The sum covers both volumes, so a call to either one would show.
    EXPECT_EQ(before, m_layout->userVolume->calls() + m_layout->rootVolume->calls());
    // A refused lookup leaves the caller's pointer alone: it still holds the record read for owner
    // 7.
    EXPECT_EQ(L"local", found->getNewFileProviderName());
}

TEST_F(OvStoragePreferencesTest, TheStorageManagerTakesTheProviderTheOwnersPreferencesName)
{
    OvStorageManager::resetInstance();
    OvStorageManager& storage = OvStorageManager::instance();
    // The order of registration matters: the local provider comes first and is therefore the
    // fallback expected below.
    storage.addProvider(std::make_unique<OvLocalStorageProvider>());
    storage.addProvider(std::make_unique<OvStorageServiceProvider>(std::map<OvString, OvURL>(), std::string()));
    OvAuthToken token;
    token.setUserId(7);
    OvDatastoreSession session(m_manager.get());
    session.open(token, 1);
    // An ASSERT in here leaves only the lambda; a failed save is reported, but the test goes on.
    const auto prefer = [&](const wchar_t* path, const wchar_t* name) {
        OvStoragePreferences prefs;
        prefs.setPath(OvPath(path));
        prefs.setNewFileProviderName(name);
        ASSERT_EQ(0, session.saveObject(prefs, 0));
    };
    prefer(L"/ov/7/storage_prefs", L"orvantide-storage-service");
    prefer(L"/ov/8/storage_prefs", L"FsSync");

    OvStorageProvider* service = storage.getProvider(L"orvantide-storage-service");
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(service, storage.lookupPreferredProvider(&session, 7));
    // A preferred provider that was found is passed through, although it is not the first one
    // registered.
    EXPECT_EQ(service, storage.chooseProvider(storage.lookupPreferredProvider(&session, 7)));
    // A provider that is not registered, or no record: the first provider.
    EXPECT_EQ(nullptr, storage.lookupPreferredProvider(&session, 8));
    // The layout puts user 9 on volume 99, which is not mounted, so there is no record to read.
    EXPECT_EQ(nullptr, storage.lookupPreferredProvider(&session, 9));
    EXPECT_EQ(storage.getProvider(L"local"), storage.chooseProvider(storage.lookupPreferredProvider(&session, 9)));

    const int before = m_layout->userVolume->calls() + m_layout->rootVolume->calls();
    EXPECT_EQ(nullptr, storage.lookupPreferredProvider(&session, -1));
    EXPECT_EQ(nullptr, storage.lookupPreferredProvider(nullptr, 7));
    EXPECT_EQ(before, m_layout->userVolume->calls() + m_layout->rootVolume->calls());
    OvStorageManager::resetInstance();
}
