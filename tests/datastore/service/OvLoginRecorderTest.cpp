/*
 * Checks how logins handed to the recorder end up as stored login records, and how such a record
 * converts to and from its generic form. The fixture tests drive the one shared recorder in a
 * fixed order: set the server type, start, record logins, wait for the recordings, then read the
 * datastore through a separate session. The server type and the recorder outlive a single test, so
 * the teardown puts both back. The last test needs neither volume nor recorder and works on
 * records in memory.
 */
#include "OvLoginRecorder.h"

#include <memory>

#include <gtest/gtest.h>

#include "OvDsIdManager.h"
#include "OvLoginRecord.h"
#include "OvServiceTestUtil.h"

namespace {

class OvLoginRecorderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the recorder is stopped while the
        // volume still exists.
        recorder().stop();
        ovTestServerType(L"volume");
    }

    static OvLoginRecorder& recorder() { return OvLoginRecorder::instance(); }

    // Looks the record up by the path derived from the user id. Null means either that the read
    // failed or that the object there is of another type.
    std::unique_ptr<OvLoginRecord> record(int32_t userId)
    {
        OvDsId path;
        OvDsIdManager::instance().getLoginRecordDsId(userId, path);
        std::unique_ptr<OvDatastoreObject> object;
        if (m_session->getObject(object, path) != 0)
            return nullptr;
        std::unique_ptr<OvLoginRecord> typed(dynamic_cast<OvLoginRecord*>(object.get()));
        // After a successful cast both pointers hold the same object, so one must let go or it
        // would be deleted twice. After a failed cast the first still owns it and frees it.
        if (typed)
            object.release();
        return typed;
    }

    // Declared before the session, so it is built first and destroyed last.
    OvServiceTestVolume m_volume;
    std::unique_ptr<OvDatastoreSession> m_session = ovServiceTestSession();
};

TEST_F(OvLoginRecorderTest, OnAVolumeServerNothingRunsOrIsRecorded)
{
    ovTestServerType(L"volume");
    recorder().start();
    EXPECT_FALSE(recorder().isRunning());
    recorder().recordLogin(21, L"agent", L"host");
    recorder().waitForRecordings();
    EXPECT_FALSE(record(21));
}

TEST_F(OvLoginRecorderTest, LoginsAreCountedPerAgentAndHost)
{
    ovTestServerType(L"proxy");
    recorder().start();
    ASSERT_TRUE(recorder().isRunning());
    // Whole seconds taken on both sides of the logins bracket the stored times, which may be
    // equal, hence the comparisons with LE.
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    for (int i = 0; i < 3; ++i)
        recorder().recordLogin(21, L"ovclient", L"laptop");
    recorder().recordLogin(21, L"ovclient", L"desktop");
    recorder().recordLogin(22, L"ovclient", L"laptop");
    recorder().waitForRecordings();
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

    std::unique_ptr<OvLoginRecord> first = record(21);
    ASSERT_TRUE(first);
    EXPECT_EQ(OvLoginRecord::kLoginRecordFlags, first->getFlags());
    ASSERT_EQ(2u, first->getInstances().size());
    // Instances are keyed "agent/host": three laptop logins and one desktop login of user 21 give
    // two entries, with counts 3 and 1.
    const OvLoginRecordInstance& laptop = first->getInstances().at(L"ovclient/laptop");
    EXPECT_EQ(3u, laptop.getCount());
    EXPECT_LE(before, laptop.getFirst());
    EXPECT_LE(laptop.getFirst(), laptop.getLast());
    EXPECT_LE(laptop.getLast(), after);
    EXPECT_EQ(L"ovclient", laptop.getAgentName());
    EXPECT_EQ(L"laptop", laptop.getAgentHostInfo());
    EXPECT_EQ(1u, first->getInstances().at(L"ovclient/desktop").getCount());

    std::unique_ptr<OvLoginRecord> second = record(22);
    ASSERT_TRUE(second);
    EXPECT_EQ(1u, second->getInstances().size());

    recorder().stop();
    EXPECT_FALSE(recorder().isRunning());
    recorder().recordLogin(22, L"ovclient", L"laptop");
    // Still 1, from the login before the stop.
    EXPECT_EQ(1u, record(22)->getInstances().at(L"ovclient/laptop").getCount());
}

TEST_F(OvLoginRecorderTest, SomethingElseAtTheRecordPathIsLeftAlone)
{
    ovTestServerType(L"proxy");
    OvDsId path;
    OvDsIdManager::instance().getLoginRecordDsId(23, path);
    OvDatastoreObject other;
    other.setPath(path);
    other.setDn(L"not a login record");
    ASSERT_EQ(0, m_session->saveObject(other, 0));

    recorder().start();
    recorder().recordLogin(23, L"ovclient", L"laptop");
    recorder().waitForRecordings();
    std::unique_ptr<OvDatastoreObject> object;
    ASSERT_EQ(0, m_session->getObject(object, path));
    // A null cast shows the object was not replaced by a login record.
    EXPECT_FALSE(dynamic_cast<OvLoginRecord*>(object.get()));
    EXPECT_EQ(L"not a login record", object->getDn());
}

TEST(OvLoginRecordTest, UnknownAgentsAreNotWrittenAndLoadAsUnknown)
{
    OvLoginRecord record;
    record.setPath(OvPath(L"/ov/5/logins"));
    record.addLogin(L"(unknown)", L"(unknown)");
    record.addLogin(L"agent", L"host");
    OvRecord stored = record.getRecord();
    OvRecord instances(nullptr);
    ASSERT_EQ(OvRecord::kFieldRead, stored.getRecordField("instances", instances));
    OvRecord unknown(nullptr);
    ASSERT_EQ(OvRecord::kFieldRead, instances.getRecordField("(unknown)/(unknown)", unknown));
    EXPECT_FALSE(unknown.findField("agent_name").isValid());
    EXPECT_FALSE(unknown.findField("agent_host_info").isValid());
    OvRecord known(nullptr);
    ASSERT_EQ(OvRecord::kFieldRead, instances.getRecordField("agent/host", known));
    EXPECT_TRUE(known.findField("agent_name").isValid());

    OvLoginRecord loaded;
    loaded.load(stored);
    ASSERT_EQ(2u, loaded.getInstances().size());
    const OvLoginRecordInstance& old = loaded.getInstances().at(L"(unknown)/(unknown)");
    EXPECT_EQ(L"(unknown)", old.getAgentName());
    EXPECT_EQ(L"(unknown)", old.getAgentHostInfo());
    EXPECT_EQ(1u, old.getCount());
    EXPECT_NE(0u, old.getFirst());

    // Replaces the map of instances with a string, a type mismatch that loading must reject by
    // throwing.
    OvRecord broken = record.getRecord();
    broken.setStringField("instances", L"not a map");
    OvLoginRecord refused;
    EXPECT_THROW(refused.load(broken), OvRecordException);
}

} // namespace
