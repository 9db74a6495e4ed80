// The user's count of rejected (delayed) updates, kept in the datastore at the
// bucket's "update_status" record so that it outlives the process; the update
// handler offers an update as forced after the third rejection. No lock: one
// owner thread (the update manager's).
#pragma once

#include <cstdint>

#include "OvDatastoreObject.h"

class OvDatastoreSession;

class OvUpdateStatus : public OvDatastoreObject {
public:
    // New records carry these datastore-object flags.
    static constexpr uint32_t kNewRecordFlags = 12;

    OvUpdateStatus();

    // The datastore-object fields, then "upds": an unsigned 16-bit count, 0
    // when absent, written only when already present or not 0.
    void exchange(OvExchangeContext& context) override;

    uint16_t getDelayedCount() const { return m_upds; }
    void setDelayedCount(uint16_t count) { m_upds = count; }

    // The logged-in user's count; 0 when the record is missing or unreadable
    // (or nobody is logged in).
    static uint16_t readCount(OvDatastoreSession& session);
    // Adds one (the count stops at 65535), creating the record when missing.
    // The new count; -1 when it could not be saved.
    static int32_t incrementCount(OvDatastoreSession& session);
    // Sets the count to 0 when a record exists; true unless a save failed.
    static bool resetCount(OvDatastoreSession& session);

private:
    uint16_t m_upds = 0;
};
