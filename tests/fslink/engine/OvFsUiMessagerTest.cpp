// The engine's message boxes as a recording publisher receives them: their
// texts and buttons, the locked-file message shown once at a time, and the
// quiet time after the user's answer, ended by a task on a manual task
// manager standing in for "fs".
#include "OvFsUiMessager.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvFsConsolidatorTestUtil.h"
#include "OvTaskGroup.h"
#include "OvTempDir.h"
#include "OvUiMessagePublisher.h"

namespace {

// Records each message instead of showing it, so a test decides if and when the user answers: it
// calls handleResponse on the recorded listener itself. Nothing here answers by itself, so a
// message stays open until a test does that.
class OvTestUiPublisher : public OvUiMessagePublisher {
public:
    struct Shown {
        OvString title;
        OvString text;
        OvString buttons;
        // Kept as a plain pointer that this struct never deletes; null when the message expects no
        // answer.
        Listener* listener;
    };
    void showMessage(const OvString& title, const OvString& text, const OvString& buttons,
                     Listener* listener) override
    {
        shown.push_back({title, text, buttons, listener});
    }
    std::vector<Shown> shown;
};

class OvFsUiMessagerTest : public ::testing::Test {
protected:
    void SetUp() override { group.start(); }
    void TearDown() override { group.stop(); }

    // Seconds from now until the queued task is due, -1 when none is queued.
    long queuedDelaySeconds()
    {
        // Held across the count check and the read of the head task, so the queue cannot change
        // between the two.
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(fs.getLock());
        if (fs.getQueueCount() == 0)
            return -1;
        // Adding 500 ms rounds to the nearest second, because some time has already passed since
        // the task was queued: 4,998 ms left gives 5,498 / 1000 = 5, where plain truncation would
        // give 4.
        return static_cast<long>((fs.getHeadTask()->getDue() - ACE_OS::gettimeofday()).msec() + 500) / 1000;
    }

    // The order of these members matters: fs takes the address of fsThread and group that of fs,
    // so each must be built after, and destroyed before, the one it points to.
    OvFsTestFsThread fsThread;
    OvManualTaskManager fs{&fsThread};
    OvTaskGroup group{&fs, true, true};
    OvTestUiPublisher publisher;
    OvTempDir dir;
};

struct LockedAnswerCase {
    const char* answer;
    // Expected delay of the task that ends the quiet time, counted from the answer.
    long quietSeconds;
};

class OvFsUiMessagerAnswerTest : public OvFsUiMessagerTest, public ::testing::WithParamInterface<LockedAnswerCase> {};

TEST_P(OvFsUiMessagerAnswerTest, LockedFileMessageStaysAwayUntilTheQuietTimeAfterTheAnswerEnds)
{
    OvFsUiMessager messager(&publisher, &group);
    messager.showLockedFileMessage(L"/sync/a.txt");
    ASSERT_EQ(1u, publisher.shown.size());
    ASSERT_NE(nullptr, publisher.shown[0].listener);
    EXPECT_TRUE(messager.isDialogOpen());

    messager.showLockedFileMessage(L"/sync/b.txt");
    EXPECT_EQ(1u, publisher.shown.size()) << "one at a time";

    publisher.shown[0].listener->handleResponse(ovFromOsString(GetParam().answer));
    // The answer itself does not reopen the way for messages; it only queues the task that will.
    EXPECT_EQ(GetParam().quietSeconds, queuedDelaySeconds());
    messager.showLockedFileMessage(L"/sync/b.txt");
    EXPECT_EQ(1u, publisher.shown.size()) << "quiet until the task runs";

    // Runs the queued task by hand, so the case does not wait out the 5 or 120 seconds.
    ASSERT_TRUE(ovRunOneManualTask(fs));
    EXPECT_FALSE(messager.isDialogOpen());
    messager.showLockedFileMessage(L"/sync/b.txt");
    ASSERT_EQ(2u, publisher.shown.size());
    EXPECT_EQ(publisher.shown[0].listener, publisher.shown[1].listener) << "one answer listener, made once";
}

// Only the exact text "Ok" gives the short wait. The lower-case "ok" and the empty answer get the
// same 120 seconds as "Retry later", which pins the comparison as case-sensitive and the long wait
// as the fallback.
INSTANTIATE_TEST_SUITE_P(Answers, OvFsUiMessagerAnswerTest,
                         ::testing::Values(LockedAnswerCase{"Ok", 5}, LockedAnswerCase{"Retry later", 120},
                                           LockedAnswerCase{"ok", 120}, LockedAnswerCase{"", 120}));

TEST_F(OvFsUiMessagerTest, LockedFileMessageNamesTheFileAsSpelledOnDisk)
{
    const std::string file = dir.file("Report Draft.TXT");
    std::ofstream(file) << "x";
    OvString folded = ovFromOsString(file);
    // Folds the whole path, folders included, so the expected text matches only if every part is
    // resolved back to its spelling on disk.
    for (wchar_t& c : folded)
        c = static_cast<wchar_t>(towupper(c));

    OvFsUiMessager messager(&publisher, &group);
    messager.showLockedFileMessage(folded);
    ASSERT_EQ(1u, publisher.shown.size());
    EXPECT_EQ(OvString(L"Locked File"), publisher.shown[0].title);
    EXPECT_EQ(OvString(L"Ok;Retry later"), publisher.shown[0].buttons);
    EXPECT_EQ(L"Brimwater is unable to save a new version of the file \"" + ovFromOsString(file) +
                  L"\" because an older version is in use by another application.  Please close the conflicting "
                  L"application to save the new version.",
              publisher.shown[0].text);

    // A path that cannot be resolved is shown as given.
    publisher.shown[0].listener->handleResponse(L"Ok");
    // Without the answer and this run, the next message would be held back and the count would
    // stay at 1.
    ASSERT_TRUE(ovRunOneManualTask(fs));
    messager.showLockedFileMessage(L"/NO/SUCH/FILE.TXT");
    ASSERT_EQ(2u, publisher.shown.size());
    EXPECT_NE(OvString::npos, publisher.shown[1].text.find(L"\"/NO/SUCH/FILE.TXT\""));
}

TEST_F(OvFsUiMessagerTest, MissingFolderMessageHasOneOkButtonAndNoAnswer)
{
    // Called without a messager or task group: this message has no quiet time and does not depend
    // on an open locked-file dialog.
    OvFsUiMessager::showMissingFolderMessage(L"/home/u/Sync", &publisher);
    ASSERT_EQ(1u, publisher.shown.size());
    EXPECT_EQ(OvString(L"Missing Folder"), publisher.shown[0].title);
    EXPECT_EQ(OvString(L"Brimwater will stop syncing the folder \"/home/u/Sync\" because this folder cannot be "
                       L"found. You can later manually re-add this sync folder using the \"Add/Edit Sync Folder\" "
                       L"dialog box."),
              publisher.shown[0].text);
    EXPECT_EQ(OvString(L"Ok"), publisher.shown[0].buttons);
    EXPECT_EQ(nullptr, publisher.shown[0].listener);
}

TEST_F(OvFsUiMessagerTest, WithoutAPublisherNothingIsShown)
{
    OvFsUiMessager messager(nullptr, &group);
    messager.showLockedFileMessage(L"/sync/a.txt");
    // With no publisher no answer can ever arrive, so a dialog marked open here would stay so.
    EXPECT_FALSE(messager.isDialogOpen());
    OvFsUiMessager::showMissingFolderMessage(L"/sync", nullptr);
    EXPECT_TRUE(publisher.shown.empty());
}

TEST_F(OvFsUiMessagerTest, AnAnswerAfterTheMessagerIsGoneEndsItsQuietTimeSafely)
{
    auto messager = std::make_unique<OvFsUiMessager>(&publisher, &group);
    messager->showLockedFileMessage(L"/sync/a.txt");
    publisher.shown[0].listener->handleResponse(L"Ok");
    // Destroyed after the answer has queued the task but before it runs, so the task must not
    // depend on the messager still existing.
    messager.reset();
    // True shows that the task was still queued: destroying the messager does not withdraw it.
    EXPECT_TRUE(ovRunOneManualTask(fs));
}

} // namespace
