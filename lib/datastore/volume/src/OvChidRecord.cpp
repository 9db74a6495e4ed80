/*
 * A datastore object holding one 64-bit number, which readChid can also take straight from a
 * record without building the object.
 */
#include "OvChidRecord.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvChidRecord> s_chidRecordFactory(L"OvChidRecord", L"OvDatastoreObject");
} // namespace

OvChidRecord::OvChidRecord() : m_chid(0)
{
    setFlags(kFlags);
}

void OvChidRecord::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<int64_t>::exchange(m_chid, "chid_rec", context);
}

int64_t OvChidRecord::readChid(const OvRecord& record)
{
    int64_t chid = 0;
    // Any outcome but kFieldRead gives 0, so callers cannot tell an absent field from a stored 0.
    if (record.getInt64Field("chid_rec", chid) != OvRecord::kFieldRead)
        return 0;
    return chid;
}
