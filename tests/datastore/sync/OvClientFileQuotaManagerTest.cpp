/*
 * Checks when file groups marked as over quota get their mark cleared again, and when they are
 * marked. The fixture stores metrics and groups through a real session, and the manager reacts to
 * a raised quota at once and to deletions after a delay. That delay runs on a simulated clock
 * which only advance moves, so the timing tests don't sleep. The manager's log lines serve both as
 * the signal that a change was handled and as the count of retries. Metrics and groups must be
 * saved before startManager where a test doesn't want them seen as changes.
 */
#include "OvClientFileQuotaManager.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvLocalVolume.h"
#include "OvPostConflictResolutionCallback.h"
#include "OvRecord.h"
#include "OvRecordLists.h"
#include "OvResourceMetrics.h"
#include "OvServiceTestUtil.h"
#include "OvTestLogCapture.h"
#include "OvUser.h"

namespace {

constexpr int32_t kQuotaBucket = 7;

// Refuses to store the named group once its mark is being cleared.
class OvQuotaTestRefusal : public OvPostConflictResolutionCallback {
public:
    explicit OvQuotaTestRefusal(OvPath doomed) : m_doomed(std::move(doomed)) {}
    // A record without the flag counts as not over quota, because overQuota starts as false and
    // the read result is ignored. Records at other paths, and the named group while still marked,
    // pass through.
    bool run(OvRecord& record, OvVolume&, const OvAuthToken&, OvTaskGroup*) override
    {
        bool found = false;
        bool overQuota = false;
        record.getBoolField("over_quota", overQuota);
        if (OvDatastoreObject::getRecordPathIfAny(record, found) == OvDsId(m_doomed) && !overQuota)
            throw OvDatastoreException(L"refused by the test");
        return false;
    }

private:
    OvPath m_doomed;
};

class OvClientFileQuotaManagerTest : public ::testing::Test {
protected:
    // Stopping here, while the members still exist, matters because armRetry uses m_clockLock,
    // which is declared after m_manager and would be destroyed before it.
    ~OvClientFileQuotaManagerTest() override
    {
        if (m_manager)
            m_manager->stop();
    }

    // A manager of the bucket on the test's clock: the retry after deletions
    // runs (on the test's thread) once advance reaches its due time.
    void startManager(int32_t bucket = kQuotaBucket, bool syncConfigured = true)
    {
        // groupPath and saveMetrics build their paths from m_bucket, so it has to follow the
        // bucket the manager is given.
        m_bucket = bucket;
        OvClientFileQuotaManager::Environment env;
        env.syncConfigured = [syncConfigured] { return syncConfigured; };
        env.bucketId = [bucket] { return bucket; };
        // Stands in for a timer: it only notes the due time and runs nothing. Arming again
        // overwrites the earlier time, so at 900 ms a delay of 5000 moves the retry to 5900.
        env.armRetry = [this](OvClientFileQuotaManager&, const ACE_Time_Value& delay) {
            std::lock_guard<std::mutex> guard(m_clockLock);
            m_due = m_now + static_cast<int64_t>(delay.msec());
            m_armed = true;
            ++m_arms;
        };
        m_manager = std::make_unique<OvClientFileQuotaManager>(env);
        m_manager->start();
    }

    void advance(int64_t millis)
    {
        bool due = false;
        {
            std::lock_guard<std::mutex> guard(m_clockLock);
            m_now += millis;
            due = m_armed && m_now >= m_due;
            // Disarmed before the retry runs, so one arming gives one retry however far the clock
            // moves on.
            if (due)
                m_armed = false;
        }
        // Called after the lock is released: a retry that armed the clock again would otherwise
        // lock the same non-recursive mutex twice.
        if (due)
            m_manager->executeRetry();
    }

    OvPath groupPath(const OvString& name) const
    {
        OvDsId bucket;
        OvDsIdManager::instance().getWorkingDsId(m_bucket, bucket);
        return OvPath(bucket.getPath() + L"/" + name);
    }

    // The user's metrics record: the file storage quota and the bytes on the
    // server.
    void saveMetrics(int64_t quota, int64_t committed)
    {
        OvDsId path;
        OvDsIdManager::instance().getQuotaDsId(m_bucket, path);
        std::unique_ptr<OvDatastoreObject> stored;
        OvResourceMetrics fresh;
        fresh.setPath(path);
        // An existing metrics record is loaded and updated, and a fresh one is used only for the
        // first save in a bucket. Later calls therefore reach the manager as changes to the same
        // object.
        OvRecord record = m_session->getObject(stored, path) == 0 ? stored->getRecord() : fresh.getRecord();
        const std::map<OvString, OvResourceRecord> entries = {
            {L"default_file_storage", {quota, 0}},
            {L"committed_file_storage", {0, committed}},
        };
        ovWriteObjectMap(record, "resource_map", entries, true);
        ASSERT_EQ(0, m_session->saveRecord(record, 0));
    }

    void saveGroup(const OvString& name, int64_t size, bool overQuota)
    {
        OvFileGroup group;
        group.setPath(groupPath(name));
        group.setDn(name);
        OvFileInfo info;
        info.setTotalSize(size);
        // The counter gives each added file its own key, such as !1_1 and then !1_2. The group
        // holds this one file, and its last key points to it, so the size passed in is the size of
        // the group.
        const OvString key = L"!1_" + std::to_wstring(++m_keys);
        group.addGlobalFile(key, info);
        group.setLastKey(key);
        group.setOverQuota(overQuota);
        ASSERT_EQ(0, m_session->saveObject(group, 0));
    }

    // Loads the stored group and changes only the mark, so its file and size stay as they were.
    void markOverQuota(const OvString& name)
    {
        std::unique_ptr<OvDatastoreObject> object;
        ASSERT_EQ(0, m_session->getObject(object, groupPath(name)));
        auto& group = dynamic_cast<OvFileGroup&>(*object);
        group.setOverQuota(true);
        ASSERT_EQ(0, m_session->saveObject(group, 0));
    }

    bool isOverQuota(const OvString& name)
    {
        std::unique_ptr<OvDatastoreObject> object;
        EXPECT_EQ(0, m_session->getObject(object, groupPath(name))) << ovToOsString(name);
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        // An object that isn't a file group reads as not over quota, so a test expecting false
        // can't rely on this alone to prove the type.
        return group && group->isOverQuota();
    }

    // Returns once the manager has handled what the capture waits for: the
    // line is logged under the manager's lock, which isRunning takes after.
    void awaitHandled(const OvString& line, size_t count = 1)
    {
        ASSERT_TRUE(m_capture.waitForCount(line, count)) << ovToOsString(line);
        m_manager->isRunning();
    }

    // Compares whole messages: "executeRetry: save failed at ..." must not count as another
    // "executeRetry".
    size_t linesEqualTo(const OvString& line) const
    {
        size_t found = 0;
        for (const OvString& message : m_capture.messages())
            found += message == line;
        return found;
    }

    OvServiceTestVolume m_volume;
    std::unique_ptr<OvDatastoreSession> m_session = ovServiceTestSession();
    OvTestLogCapture m_capture{OvClientFileQuotaManager::s_plog, 8};
    std::unique_ptr<OvClientFileQuotaManager> m_manager;
    int32_t m_bucket = kQuotaBucket;
    int m_keys = 0;
    std::mutex m_clockLock;
    // Simulated milliseconds, starting at 0 and unrelated to real time.
    int64_t m_now = 0;
    int64_t m_due = 0;
    bool m_armed = false;
    int m_arms = 0;
};

} // namespace

TEST_F(OvClientFileQuotaManagerTest, RetryClearsTheWaitingGroupsThatStillFitInQueryOrder)
{
    struct Case {
        const char* name;
        int64_t quota;
        int64_t committed;
        std::vector<bool> cleared; // of the groups of 80, 50 and 20 bytes
    };
    // Room is quota minus committed bytes, used up in query order. With 100, the 80 leaves 20, the
    // 50 is passed over and the 20 fits exactly. With 100 - 30 = 70, the 80 is passed over, the 50
    // leaves 20 and the 20 fits again.
    const std::vector<Case> cases = {
        {"room for 100: the 50 no longer fits after the 80", 100, 0, {true, false, true}},
        {"room for 70: the 80 is passed over for smaller ones", 100, 30, {false, true, true}},
        {"no room left", 100, 100, {false, false, false}},
        {"an unlimited quota makes room for every file", OvResourceRecord::kUnlimited, 5000, {true, true, true}},
    };
    int32_t bucket = kQuotaBucket;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bucket for each case, starting at 8, keeps the groups and metrics of earlier cases
        // out of the query.
        m_bucket = ++bucket;
        saveMetrics(c.quota, c.committed);
        saveGroup(L"a", 80, true);
        saveGroup(L"b", 50, true);
        saveGroup(L"c", 20, true);
        saveGroup(L"d", 10, false);
        startManager(bucket);
        m_manager->executeRetry();
        EXPECT_EQ(!c.cleared[0], isOverQuota(L"a"));
        EXPECT_EQ(!c.cleared[1], isOverQuota(L"b"));
        EXPECT_EQ(!c.cleared[2], isOverQuota(L"c"));
        EXPECT_FALSE(isOverQuota(L"d"));
        m_manager->stop();
    }
}

TEST_F(OvClientFileQuotaManagerTest, OnlyARaisedQuotaRetriesAndNeverTheFirstMetrics)
{
    saveMetrics(200, 100);
    saveGroup(L"waiting", 50, true);
    startManager();
    EXPECT_TRUE(isOverQuota(L"waiting")) << "the first metrics after start do not retry, whatever room they show";

    struct Step {
        const char* name;
        int64_t quota;
        bool cleared;
    };
    // Order matters, since each quota is compared with the one before it. With 100 bytes committed
    // there is room for the 50 in every step, even at 150, where it fits exactly. What separates
    // the steps is therefore only whether the quota rose.
    const std::vector<Step> steps = {
        {"an equal quota", 200, false},
        {"a lower quota", 150, false},
        {"a raised quota", 300, true},
        {"an unlimited quota", OvResourceRecord::kUnlimited, true},
        {"unlimited to a limit", 1000, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Cleared before the save, so the line awaited below can only come from this step.
        m_capture.clear();
        saveMetrics(s.quota, 100);
        awaitHandled(L"notifyQuotaUpdated");
        EXPECT_EQ(s.cleared, !isOverQuota(L"waiting"));
        EXPECT_EQ(s.cleared ? 1u : 0u, linesEqualTo(L"executeRetry"));
        // Puts the mark back so that the next step again has something to clear.
        if (s.cleared)
            markOverQuota(L"waiting");
    }
}

TEST_F(OvClientFileQuotaManagerTest, DeletionsWithinASecondGiveOneRetryFiveSecondsAfterTheLast)
{
    saveMetrics(200, 100);
    saveGroup(L"waiting", 50, true);
    for (int i = 0; i < 10; ++i)
        saveGroup(L"deleted" + std::to_wstring(i), 10, false);
    startManager();
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            advance(100);
        ASSERT_EQ(0, m_session->removeRecord(groupPath(L"deleted" + std::to_wstring(i)), 0, 0));
        // The capture isn't cleared in this loop, so the expected number of lines grows with each
        // deletion.
        awaitHandled(L"notifyFileDeleted", static_cast<size_t>(i) + 1);
    }
    EXPECT_EQ(10, m_arms) << "each deletion puts the retry off again";

    // The deletions fall at 0, 100 and so on up to 900 ms, so the last one sets the due time to
    // 5900. This brings the clock to 5899, one short of it.
    advance(4999);
    EXPECT_EQ(0u, linesEqualTo(L"executeRetry"));
    EXPECT_TRUE(isOverQuota(L"waiting"));
    advance(1);
    EXPECT_EQ(1u, linesEqualTo(L"executeRetry"));
    EXPECT_FALSE(isOverQuota(L"waiting"));
    // A minute later there is still one retry, as nothing has armed the clock again.
    advance(60000);
    EXPECT_EQ(1u, linesEqualTo(L"executeRetry"));
}

TEST_F(OvClientFileQuotaManagerTest, AFailedSaveKeepsTheMarkAndTheRoom)
{
    saveMetrics(100, 0);
    // In query order the refused group comes first.
    saveGroup(L"first", 60, true);
    // The sizes are chosen so that both can't fit: had the refused 60 been taken off the 100, only
    // 40 would be left and the 70 would stay marked.
    saveGroup(L"second", 70, true);
    // Registered for the type of file groups, after both were stored, so it only meets the saves
    // made by the retry.
    m_volume.volume()->addSaveCallback(OvFileGroup().getRecord().getObjectType(),
                                       std::make_unique<OvQuotaTestRefusal>(groupPath(L"first")));
    startManager();
    m_manager->executeRetry();
    EXPECT_TRUE(isOverQuota(L"first"));
    EXPECT_FALSE(isOverQuota(L"second")) << "the refused save took none of the 100 bytes";
    EXPECT_TRUE(m_capture.contains(L"executeRetry: save failed at " + groupPath(L"first").getPath()));
}

TEST_F(OvClientFileQuotaManagerTest, OverQuotaMarksOnlyAnExistingFileGroup)
{
    saveMetrics(100, 0);
    saveGroup(L"refused", 500, false);
    OvUser other;
    other.setPath(groupPath(L"notgroup"));
    ASSERT_EQ(0, m_session->saveObject(other, 0));
    startManager();

    m_manager->notifyFileOverQuota(groupPath(L"refused"));
    EXPECT_TRUE(isOverQuota(L"refused"));

    m_capture.clear();
    m_manager->notifyFileOverQuota(groupPath(L"missing"));
    // A user is stored at this path, so the object is found but has the wrong type; it must be
    // left as it is, which the read below confirms.
    m_manager->notifyFileOverQuota(groupPath(L"notgroup"));
    std::unique_ptr<OvDatastoreObject> untouched;
    ASSERT_EQ(0, m_session->getObject(untouched, groupPath(L"notgroup")));
    EXPECT_TRUE(dynamic_cast<OvUser*>(untouched.get()));
    EXPECT_TRUE(m_capture.contains(L"notifyFileOverQuota: getObject failed at " + groupPath(L"missing").getPath() +
                                   L" with status 1"));
    EXPECT_TRUE(m_capture.contains(L"notifyFileOverQuota: no file group at " + groupPath(L"notgroup").getPath()));
}

TEST_F(OvClientFileQuotaManagerTest, WithoutASyncServerOrAUserNothingStarts)
{
    saveMetrics(100, 0);
    struct Case {
        bool syncConfigured;
        int32_t bucket;
        const wchar_t* line;
    };
    for (const Case& c : {Case{false, kQuotaBucket, L"Not starting due to lack of sync manager configuration."},
                          Case{true, -1, L"bucket ID not available"}}) {
        SCOPED_TRACE(ovToOsString(c.line));
        m_capture.clear();
        startManager(c.bucket, c.syncConfigured);
        EXPECT_FALSE(m_manager->isRunning());
        EXPECT_TRUE(m_capture.contains(c.line));
        // Metrics for bucket 7 are stored, yet a manager that didn't start has none to work with:
        // the retry logs that and ends without an exception.
        m_manager->executeRetry();
        EXPECT_TRUE(m_capture.contains(L"executeRetry: resource metrics not available"));
    }
}
