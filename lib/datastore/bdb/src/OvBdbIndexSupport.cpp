#include "OvBdbIndexSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

// The last stored value read for an index on this thread, with its bytes:
// an equal value is the same record (the bytes are compared, not the
// address, which Berkeley DB reuses for other values).
struct IndexedRecordCache {
    std::string bytes;
    std::unique_ptr<OvRecord> record;
};

thread_local IndexedRecordCache t_indexedRecord;

std::unique_ptr<OvRecord> readIndexedRecordUncached(const Dbt& value)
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

} // namespace

const OvRecord& ovReadIndexedRecord(const Dbt& value)
{
    IndexedRecordCache& cache = t_indexedRecord;
    const auto* bytes = static_cast<const char*>(value.get_data());
    const size_t size = value.get_size();
    if (cache.record && cache.bytes.size() == size
        && (size == 0 || std::memcmp(cache.bytes.data(), bytes, size) == 0))
        return *cache.record;
    // Forgotten first: a value that fails to read leaves nothing behind that
    // a later equal value could be taken for.
    cache.record.reset();
    std::unique_ptr<OvRecord> record = readIndexedRecordUncached(value);
    if (size == 0)
        cache.bytes.clear();
    else
        cache.bytes.assign(bytes, size);
    cache.record = std::move(record);
    return *cache.record;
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
