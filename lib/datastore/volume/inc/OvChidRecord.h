// A stored change id, so that a component can resume from it after a
// restart (the highest change id a syncer has applied, or the highest change
// id stored in a bucket). A value; one owner.
#pragma once

#include <cstdint>

#include "OvDatastoreObject.h"

class OvRecord;

class OvChidRecord : public OvDatastoreObject {
public:
    // Not readable by everyone: "f" without the read bit.
    static constexpr uint32_t kFlags = 12;

    OvChidRecord();

    // The datastore-object fields, then "chid_rec" (required on load).
    void exchange(OvExchangeContext& context) override;

    int64_t getChid() const { return m_chid; }
    void setChid(int64_t chid) { m_chid = chid; }

    // The "chid_rec" of a record; 0 when it is absent or not a signed 64-bit
    // integer.
    static int64_t readChid(const OvRecord& record);

private:
    int64_t m_chid;
};
