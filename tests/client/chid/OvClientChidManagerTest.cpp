// The change-id manager over a real client volume (SQLite): which echoes of
// the engine's own saves pass, how the latest handled change id advances and
// when it is stored, and how the stored record is found, made or refused.
#include "OvClientChidManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "OvChidRecord.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvInvokeTask.h"
#include "OvLocalVolume.h"
#include "OvRecord.h"
#include "OvTaskGroup.h"
#include "OvTestClientVolume.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"
#include "OvVolume.h"

namespace {

void chidTestNothing(int) {}

class OvClientChidManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_fs.setNumThreads(1);
        m_fs.start();
        m_session = std::make_unique<OvDatastoreSession>(m_client.volume(), &m_fs);
        m_session->open(OvTestClientVolume::superuserToken());
        OvDsIdManager::instance().getFsSyncChidRecordDsId(m_recordId);
    }
    void TearDown() override
    {
        m_session->close();
        m_fs.stop();
    }

    // Returns once every update task queued so far has run: the "fs" manager
    // has one thread and takes tasks of one priority in order.
    void drainFs()
    {
        OvTaskGroup group(&m_fs, true, false);
        group.start();
        group.invoke(new OvInvoke1Task<void (*)(int), int>(&group, &chidTestNothing, 0), OvTaskGroup::INVOKE_BLOCK);
    }

    // The change id stored in the record, -1 when there is none.
    int64_t storedChid()
    {
        std::unique_ptr<OvRecord> record;
        if (m_client.volume()->getRecord(OvTestClientVolume::superuserToken(), m_recordId, record) !=
            OvVolume::VOL_STATUS_OK)
            return -1;
        return OvChidRecord::readChid(*record);
    }

    void storeChid(int64_t chid)
    {
        OvChidRecord record;
        record.setPath(m_recordId);
        record.setChid(chid);
        ASSERT_EQ(0, m_session->saveObject(record, 0));
    }

    OvTestClientVolume m_client;
    OvThreadTaskManager m_fs{L"fs", nullptr};
    std::unique_ptr<OvDatastoreSession> m_session;
    OvDsId m_recordId;
};

} // namespace

TEST_F(OvClientChidManagerTest, AnEchoOfTheEnginesOwnSaveIsAcceptedOnceAndOlderOnesAreRejected)
{
    OvClientChidManager chids(&m_fs);
    OvTestLogCapture log(OvClientChidManager::s_plog, 8);
    const OvDsId a(L"/ov/7/a"), b(L"/ov/7/b");
    chids.recordSave(a, 10);
    chids.recordSave(a, 12);
    chids.recordSave(a, 11); // a decrease is an error and changes nothing
    chids.recordSave(b, 5);
    struct Step {
        const OvDsId* id;
        int64_t clch;
        bool accepted;
        const wchar_t* line;
    };
    const std::vector<Step> steps = {
        {&a, 10, false, L"Rejecting stale update on /ov/7/a with chid 10 (previously 12)"},
        {&a, 11, false, L"Rejecting stale update on /ov/7/a with chid 11 (previously 12)"},
        {&a, 12, true, L"Accepting update and pruning map on /ov/7/a with chid 12"},
        // The entry went with the echo: the same id again is a first update.
        {&a, 12, true, L"Accepting first update on /ov/7/a with chid 12"},
        {&a, 3, true, L"Accepting first update on /ov/7/a with chid 3"},
        {&b, 6, true, L"Accepting new update on /ov/7/b with chid 6 (previously 5)"},
        // A newer update leaves the entry: an older one is still stale.
        {&b, 4, false, L"Rejecting stale update on /ov/7/b with chid 4 (previously 5)"},
        {&b, 5, true, L"Accepting update and pruning map on /ov/7/b with chid 5"},
    };
    for (const Step& s : steps) {
        log.clear();
        EXPECT_EQ(s.accepted, chids.acceptUpdate(*s.id, s.clch)) << s.id->getPath() << L" " << s.clch;
        EXPECT_EQ(std::vector<OvString>{s.line}, log.messages());
    }
    log.clear();
    chids.recordSave(a, 20);
    chids.recordSave(a, 20);
    chids.recordSave(a, 21);
    chids.recordSave(a, 19);
    const std::vector<OvString> saves = log.messages();
    ASSERT_EQ(3u, saves.size());
    EXPECT_EQ(L"Inserting /ov/7/a with chid 20", saves[0]);
    EXPECT_EQ(L"Updating /ov/7/a from chid 20 to 21", saves[1]);
    EXPECT_NE(OvString::npos, saves[2].find(L"Chid of /ov/7/a decreased from 21 to 19"));
    EXPECT_FALSE(chids.acceptUpdate(a, 20));
}

TEST_F(OvClientChidManagerTest, AMissingRecordIsCreatedAtZeroAndAStoredOneIsReadBack)
{
    ASSERT_EQ(-1, storedChid());
    {
        OvClientChidManager chids(&m_fs);
        EXPECT_EQ(-1, chids.getLatest());
        OvTestLogCapture log(OvClientChidManager::s_plog, 8);
        chids.loadRecord(*m_session, m_recordId);
        EXPECT_EQ((std::vector<OvString>{L"initializing new chid record", L"loaded change id 0"}), log.messages());
        EXPECT_EQ(0, chids.getLatest());
        EXPECT_EQ(0, storedChid()); // saved at once, not at the first advance
    }
    storeChid(4711);
    OvClientChidManager chids(&m_fs);
    OvTestLogCapture log(OvClientChidManager::s_plog, 8);
    chids.loadRecord(*m_session, m_recordId);
    EXPECT_EQ(std::vector<OvString>{L"loaded change id 4711"}, log.messages());
    EXPECT_EQ(4711, chids.getLatest());
    // The queries ask only for what lies above it.
    const std::unique_ptr<OvTestOp> test = chids.createChidTest();
    const auto* greater = dynamic_cast<const OvGreaterThanOp*>(test.get());
    ASSERT_TRUE(greater);
    EXPECT_EQ("clch", greater->getFieldName());
    for (int64_t clch : {4711, 4712}) {
        OvRecord record;
        record.setInt64Field("clch", clch);
        EXPECT_EQ(clch > 4711, test->test(record)) << clch;
    }
}

TEST_F(OvClientChidManagerTest, AnUnreadableRecordStopsTheStart)
{
    struct Case {
        const char* what;
        const wchar_t* app;
        OvRecord record;
    };
    OvRecord otherKind = OvDatastoreObject().getRecord();
    OvRecord noChid = OvChidRecord().getRecord();
    noChid.removeField("chid_rec"); // the record's one required field
    for (Case c : {Case{"another kind of object", L"fs_sync", otherKind},
                   Case{"a change-id record without its id", L"other_sync", noChid}}) {
        OvDsId recordId;
        OvDsIdManager::instance().getChidRecordDsId(true, c.app, recordId);
        c.record.setPathField("p", recordId);
        ASSERT_EQ(OvVolume::VOL_STATUS_OK,
                  m_client.volume()->saveRecord(OvTestClientVolume::superuserToken(), c.record, 0))
            << c.what;
        OvClientChidManager chids(&m_fs);
        OvTestLogCapture log(OvClientChidManager::s_plog, 8);
        try {
            chids.loadRecord(*m_session, recordId);
            ADD_FAILURE() << c.what << " was taken";
        } catch (const OvDatastoreException& e) {
            EXPECT_NE(OvString::npos, e.getMessage().find(L"OvFsQueryManager - chid record initialization failed"))
                << c.what;
        }
        EXPECT_TRUE(log.contains(L"save new chid record failed with status 3")) << c.what;
        EXPECT_EQ(-1, chids.getLatest()) << c.what;
        // Nothing was written over what is there.
        std::unique_ptr<OvRecord> stored;
        ASSERT_EQ(OvVolume::VOL_STATUS_OK,
                  m_client.volume()->getRecord(OvTestClientVolume::superuserToken(), recordId, stored));
        EXPECT_FALSE(stored->findField("chid_rec").isValid()) << c.what;
    }
}

TEST_F(OvClientChidManagerTest, TheLatestIdAdvancesOnlyWhileRecordingAndIsStoredEverySixteenthAdvance)
{
    OvClientChidManager chids(&m_fs);
    chids.loadRecord(*m_session, m_recordId);
    OvTestLogCapture log(OvClientChidManager::s_plog, 8);

    // Before the update query has first completed nothing moves.
    chids.recordLatest(50);
    drainFs();
    EXPECT_EQ(0, chids.getLatest());
    EXPECT_TRUE(log.messages().empty());

    chids.setRecording(true);
    std::vector<int> storedAt;
    int64_t clch = 100;
    for (int advance = 1; advance <= 33; ++advance) {
        clch += 1 + advance % 3;
        chids.recordLatest(clch);
        drainFs();
        ASSERT_EQ(clch, chids.getLatest()) << advance;
        // Older and equal ids never move it back or count.
        chids.recordLatest(clch - 1);
        chids.recordLatest(clch);
        drainFs();
        ASSERT_EQ(clch, chids.getLatest()) << advance;
        const int64_t stored = storedChid();
        if (stored == clch)
            storedAt.push_back(advance);
        else
            EXPECT_EQ(storedAt.empty() ? 0 : stored, stored) << advance;
    }
    EXPECT_EQ((std::vector<int>{16, 32}), storedAt);

    // The debug line says which advance saves.
    std::vector<int> saysSave;
    int advance = 0;
    for (const OvString& line : log.messages()) {
        if (line.find(L"ChangeIdManager::update {old:") != 0)
            continue;
        ++advance;
        if (line.find(L" save:true}") != OvString::npos)
            saysSave.push_back(advance);
    }
    EXPECT_EQ(33, advance);
    EXPECT_EQ((std::vector<int>{16, 32}), saysSave);
}

namespace {

void chidTestRun(std::function<void()>* work) { (*work)(); }

} // namespace

TEST_F(OvClientChidManagerTest, APendingDownloadHoldsTheStoredIdBelowItsUpdateUntilItLands)
{
    // Downloads pending by object; asked on the fs thread, changed here.
    std::mutex pendingLock;
    std::set<OvString> pending;
    OvClientChidManager chids(&m_fs);
    chids.setPendingCheck([&](const OvDsId& id) {
        std::lock_guard<std::mutex> guard(pendingLock);
        return pending.count(id.getPath()) != 0;
    });
    chids.loadRecord(*m_session, m_recordId);
    chids.setRecording(true);
    // The engine's calls come from its thread, as the landed check's do.
    const auto onFs = [&](std::function<void()> work) {
        OvTaskGroup group(&m_fs, true, false);
        group.start();
        group.invoke(new OvInvoke1Task<void (*)(std::function<void()>*), std::function<void()>*>(
                         &group, &chidTestRun, &work),
                     OvTaskGroup::INVOKE_BLOCK);
    };
    const OvDsId downloading(L"/ov/7/file_a");
    const OvDsId placed(L"/ov/7/file_b");
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        pending.insert(downloading.getPath());
    }
    OvTestLogCapture log(OvClientChidManager::s_plog, 8);
    onFs([&] {
        chids.holdIfPending(downloading, 105);
        // A later update of the same file keeps the older hold; a file whose
        // update left nothing pending holds nothing.
        chids.holdIfPending(downloading, 109);
        chids.holdIfPending(placed, 103);
    });
    size_t held = 0;
    onFs([&] { held = chids.getHeldCount(); });
    EXPECT_EQ(1u, held);
    for (int64_t clch = 101; clch <= 116; ++clch) {
        chids.recordLatest(clch);
        drainFs();
    }
    EXPECT_EQ(116, chids.getLatest());
    EXPECT_EQ(104, storedChid());

    // A start now asks again for the update whose download was cut short.
    {
        OvClientChidManager restarted(&m_fs);
        restarted.loadRecord(*m_session, m_recordId);
        EXPECT_EQ(104, restarted.getLatest());
    }

    // The download lands: the next look lets the record catch up, with no
    // further advance.
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        pending.clear();
    }
    ASSERT_TRUE(log.waitForCount(L"no longer pending", 1)) << testing::PrintToString(log.messages());
    onFs([&] { held = chids.getHeldCount(); });
    EXPECT_EQ(0u, held);
    EXPECT_EQ(116, storedChid());
}
