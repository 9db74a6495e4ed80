/*
 * Checks what becomes of a file group's version when the file behind its storage key has vanished.
 * The tests share a fixture that opens a datastore session for user 7 on an in-memory volume, with
 * one worker thread behind it. Group g is stored through that session, the validator runs on
 * version "a", either directly or as a result of failed uploads in a sync manager, and the outcome
 * is read back through the same session. The outcome has two parts: a record of the invalid upload
 * and the version's own local copy fields.
 */
#include <memory>

#include <gtest/gtest.h>

#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvFileInfoValidator.h"
#include "OvInvalidUploadRecord.h"
#include "OvSyncTransferTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvTestMemVolume.h"

namespace {

const OvPath kGroup(L"/ov/7/g");

class OvFileInfoValidatorTest : public ::testing::Test {
protected:
    OvFileInfoValidatorTest() : volume(1), tasks(L"validator", nullptr)
    {
        tasks.setNumThreads(1);
        tasks.start();
        session = std::make_unique<OvDatastoreSession>(&volume, &tasks);
        OvAuthToken token;
        token.setUserId(7);
        token.setRoles(4);
        session->open(token, 1);
    }
    ~OvFileInfoValidatorTest() override
    {
        // The session was built on raw pointers to the volume and the task manager, so it goes
        // first, while the worker thread still runs.
        session.reset();
        tasks.stop();
    }

    // Stores group g with version "a" at storageKey.
    void storeGroup(const OvString& storageKey, bool haveLocalCopy = true)
    {
        // Saving to the same path again replaces the group, so a table row can store its own
        // variant over the previous one.
        auto group = ovTestUploadGroup(kGroup.c_str(), {{L"a", 5, storageKey}});
        group->getGlobalMap()[L"a"].setHaveLocalCopy(haveLocalCopy);
        ASSERT_EQ(0, session->saveObject(*group, 0));
    }
    std::unique_ptr<OvFileGroup> loadGroup()
    {
        std::unique_ptr<OvDatastoreObject> object;
        if (session->getObject(object, kGroup) != 0)
            return nullptr;
        return std::unique_ptr<OvFileGroup>(dynamic_cast<OvFileGroup*>(object.release()));
    }
    // The record's name joins the group's last path component and the version key, here "g" and
    // "a", under the user's working path.
    OvPath invalidRecordPath()
    {
        OvDsId path;
        OvDsIdManager::instance().getUserWorkingDsId(path);
        path.append(OvPath(L"invalid_upload_g_a"));
        return path;
    }

    OvTestStoredFiles files;
    OvTestMemVolume volume;
    OvThreadTaskManager tasks;
    std::unique_ptr<OvDatastoreSession> session;
};

TEST_F(OvFileInfoValidatorTest, AVersionWhoseFileVanishedIsRecordedAndLosesItsLocalCopy)
{
    storeGroup(L"file:gone");
    OvFileInfoValidator validator(kGroup, L"a", session.get());
    EXPECT_FALSE(validator.validate());

    std::unique_ptr<OvDatastoreObject> object;
    ASSERT_EQ(0, session->getObject(object, invalidRecordPath()));
    auto* record = dynamic_cast<OvInvalidUploadRecord*>(object.get());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(kGroup.getPath(), record->getGroupDsId().getPath());
    EXPECT_EQ(L"a", record->getGroupKey());
    EXPECT_EQ(L"file:gone", record->getStorageKey());
    auto group = loadGroup();
    ASSERT_NE(nullptr, group);
    // Both fields are cleared, so the stored group no longer points at the missing file.
    EXPECT_FALSE(group->getGlobalMap()[L"a"].haveLocalCopy());
    EXPECT_EQ(L"", group->getGlobalMap()[L"a"].getStorageKey());
}

TEST_F(OvFileInfoValidatorTest, EveryOtherCaseAnswersValidAndWritesNothing)
{
    const OvString present = files.add("present", "bytes");
    const struct {
        const char* name;
        bool store;
        OvString storageKey;
        bool haveLocalCopy;
        const wchar_t* line;
    } cases[] = {
        // First, while the volume is still empty.
        {"group missing", false, L"", true, L"file group not found in volume"},
        {"file exists", true, present, true, L"file exists"},
        {"no local copy", true, L"file:gone", false, L"no local copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.store)
            storeGroup(c.storageKey, c.haveLocalCopy);
        OvTestLogCapture log(OvFileInfoValidator::s_plog, 9);
        OvFileInfoValidator validator(kGroup, L"a", session.get());
        EXPECT_TRUE(validator.validate());
        EXPECT_TRUE(log.contains(c.line));
        std::unique_ptr<OvDatastoreObject> object;
        // A valid answer must leave no record behind, and this read would find one left by an
        // earlier row too.
        EXPECT_NE(0, session->getObject(object, invalidRecordPath()));
    }
}

TEST_F(OvFileInfoValidatorTest, TheThirdFailedUploadOfAVanishedFileIsNotRetried)
{
    storeGroup(L"file:gone");
    OvTestSyncManager manager;
    OvTestSyncRuntime runtime(manager);
    runtime.session = session.get();
    manager.setTransferRuntime(&runtime);
    manager.queueFileUploads(ovTestUploadGroup(kGroup.c_str(), {{L"a", 5, L"file:gone"}}));
    // Upload i must have reached the channel before it can be answered, hence the wait for a count
    // above i. The first two failures are requeued by hand, giving uploads 0, 1 and 2.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(runtime.pumpUntil([&] {
            return runtime.channel(OvSyncTransferRuntime::UPLOAD) &&
                   runtime.channel(OvSyncTransferRuntime::UPLOAD)->uploadCount() > i;
        }));
        runtime.channel(OvSyncTransferRuntime::UPLOAD)->answer(i, OvFileTransferChannel::PUSH_TEMPORARY_ERROR);
        runtime.drainDue();
        if (i < 2)
            manager.reQueueFailedUpload(kGroup, L"a");
    }
    EXPECT_EQ(2u, runtime.delayedTaskCount()) << "retries after the first two failures only";
    auto group = loadGroup();
    ASSERT_NE(nullptr, group);
    EXPECT_FALSE(group->getGlobalMap()[L"a"].haveLocalCopy());
    // The runtime is declared after the manager and so is destroyed first; the manager must let go
    // of it before that.
    manager.setTransferRuntime(nullptr);
}

} // namespace
