#include "OvBdbIndexSupport.h"

#include <cstdlib>

#include "OvBdbStoredValue.h"
#include "OvDataBlock.h"
#include "OvDatastoreObject.h"
#include "OvEncodedRecord.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvRecord.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"datastore.bdb.database.index");
}

OvBdbReadBuffers::OvBdbReadBuffers()
{
    for (Dbt* dbt : {&key, &primaryKey, &value}) {
        dbt->set_data(nullptr);
        dbt->set_size(0);
        dbt->set_flags(DB_DBT_REALLOC);
    }
}

OvBdbReadBuffers::~OvBdbReadBuffers()
{
    std::free(key.get_data());
    std::free(primaryKey.get_data());
    std::free(value.get_data());
}

std::unique_ptr<OvRecord> ovReadIndexedRecord(const Dbt& value)
{
    std::unique_ptr<OvRecord> record = OvBdbStoredValue::parse(value.get_data(), value.get_size());
    if (!OvBdbStoredValue::isEncoded(*record))
        return record;
    std::unique_ptr<OvEncodedRecord> encoded = OvEncodedRecord::createFromRecord(*record);
    if (!encoded)
        OV_THROW(OvRecordException(L"stored value is not a known encoded record"));
    std::unique_ptr<OvDataBlock> plain = encoded->decode();
    record->readFrom(*plain, false);
    return record;
}

OvPath ovReadFolderParent(const OvRecord& record)
{
    OvMembershipMap memberships;
    OvDatastoreObject::loadMembershipsOrClear(record, memberships);
    for (const auto& entry : memberships) {
        const OvRefVectorMembership& m = entry.second;
        if (!m.isRemoved() && m.getVectorName() == L"filefolder")
            return m.getVectorPath();
    }
    return OvPath();
}

OvBdbKeyRangeIterator::OvBdbKeyRangeIterator(OvBdbCursor cursor, const OvString& name, OvBdbKey start,
                                             StopTest stop)
    : OvBdbRecordIterator(std::move(cursor), name, OvPath(), true), m_start(std::move(start)), m_stop(std::move(stop))
{
}
