#include "OvDatastoreEventLog.h"

#include <memory>

#include <gtest/gtest.h>

#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"

// The events come back as they were stored, in order and field for field,
// through bytes and the object registry, as a volume hands the log out.
TEST(OvDatastoreEventLogTest, EventsRoundTripInOrder)
{
    OvDatastoreEventLog log;
    OvAggregationEvent login(L"remote_vol_login");
    login.addField(L"addr", L"127.0.0.1:4000");
    login.addField(L"agent", L"agent\twith tab");
    login.addInt64Field(L"userid", 4000000000LL);
    OvAggregationEvent logout(L"remote_vol_logout");
    logout.addInt64Field(L"userid", 7);
    log.addEvent(login);
    log.addEvent(logout);
    log.addEvent(OvAggregationEvent());

    OvRecord record;
    log.save(record);
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(ovThroughBytes(record)));
    auto* loaded = dynamic_cast<OvDatastoreEventLog*>(object.get());
    ASSERT_NE(nullptr, loaded);
    ASSERT_EQ(3u, loaded->getEvents().size());
    EXPECT_EQ(login.renderLine(), loaded->getEvents()[0].renderLine());
    EXPECT_EQ(logout.renderLine(), loaded->getEvents()[1].renderLine());
    EXPECT_TRUE(loaded->getEvents()[2].getFields().empty());

    // Loading replaces what the object held.
    OvDatastoreEventLog empty;
    OvRecord emptyRecord;
    empty.save(emptyRecord);
    loaded->load(emptyRecord);
    EXPECT_TRUE(loaded->getEvents().empty());
}
