// The user's count of delayed updates in a real client datastore: how it is
// read, made, counted and reset, and what the stored record holds.
#include "OvUpdateStatus.h"

#include <gtest/gtest.h>

#include <memory>

#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvLocalVolume.h"
#include "OvRecord.h"
#include "OvTestClientVolume.h"
#include "OvThreadTaskManager.h"
#include "OvVolume.h"

namespace {

// Sets up a client datastore with an open session for OvUpdateStatus to work through, and reads
// the stored record past that session.
class OvUpdateStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session is given the task manager, so its thread runs before the session opens and,
        // in TearDown, stops after the session has closed.
        m_tasks.setNumThreads(1);
        m_tasks.start();
        m_session = std::make_unique<OvDatastoreSession>(m_client.volume(), &m_tasks);
        m_session->open(OvTestClientVolume::superuserToken());
        OvDsIdManager::instance().getUpdateStatusDsId(OvTestClientVolume::kUserId, m_path);
    }
    void TearDown() override
    {
        m_session->close();
        m_tasks.stop();
    }

    // Reads from the volume, so the tests see what was really saved. The result is null when the
    // path holds no record.
    std::unique_ptr<OvRecord> stored()
    {
        std::unique_ptr<OvRecord> record;
        m_client.volume()->getRecord(OvTestClientVolume::superuserToken(), m_path, record);
        return record;
    }

    // Members are destroyed in reverse order: the session goes before the task manager and the
    // volume it was given.
    OvTestClientVolume m_client;
    OvThreadTaskManager m_tasks{L"update-status-test", nullptr};
    std::unique_ptr<OvDatastoreSession> m_session;
    OvDsId m_path;
};

} // namespace

TEST_F(OvUpdateStatusTest, CountsInTheUsersRecord)
{
    // Nothing stored: 0, and a reset makes no record.
    EXPECT_EQ(0, OvUpdateStatus::readCount(*m_session));
    EXPECT_TRUE(OvUpdateStatus::resetCount(*m_session));
    EXPECT_EQ(nullptr, stored());

    EXPECT_EQ(1, OvUpdateStatus::incrementCount(*m_session));
    EXPECT_EQ(2, OvUpdateStatus::incrementCount(*m_session));
    EXPECT_EQ(2, OvUpdateStatus::readCount(*m_session));
    std::unique_ptr<OvRecord> record = stored();
    ASSERT_NE(nullptr, record);
    uint16_t upds = 0;
    EXPECT_EQ(OvRecord::kFieldRead, record->getUShortField("upds", upds));
    EXPECT_EQ(2, upds);
    // The record is moved from here and has to be fetched again before its next use.
    std::unique_ptr<OvDatastoreObject> object = OvDatastoreObject::createFromRecord(std::move(record));
    ASSERT_NE(nullptr, dynamic_cast<OvUpdateStatus*>(object.get()));
    EXPECT_EQ(OvUpdateStatus::kNewRecordFlags, object->getFlags());

    // A reset keeps the field, now 0.
    EXPECT_TRUE(OvUpdateStatus::resetCount(*m_session));
    EXPECT_EQ(0, OvUpdateStatus::readCount(*m_session));
    record = stored();
    ASSERT_NE(nullptr, record);
    // upds still holds 2 from the first read, so the 0 checked next must come from the record.
    EXPECT_EQ(OvRecord::kFieldRead, record->getUShortField("upds", upds));
    EXPECT_EQ(0, upds);
}

// Saves a status whose count was never set: the field is left out, reads as 0, and the first
// increment gives 1.
TEST_F(OvUpdateStatusTest, AbsentFieldReadsAsZeroAndStaysOutAtZero)
{
    OvUpdateStatus status;
    status.setPath(m_path);
    ASSERT_EQ(0, m_session->saveObject(status, 0));
    std::unique_ptr<OvRecord> record = stored();
    ASSERT_NE(nullptr, record);
    EXPECT_FALSE(record->findField("upds").isValid());
    EXPECT_EQ(0, OvUpdateStatus::readCount(*m_session));
    EXPECT_EQ(1, OvUpdateStatus::incrementCount(*m_session));
}
