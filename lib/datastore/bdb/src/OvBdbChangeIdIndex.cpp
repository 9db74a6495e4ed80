#include "OvBdbChangeIdIndex.h"

#include "OvBdbIndexSupport.h"
#include "OvBdbStoredValue.h"
#include "OvDsIdManager.h"
#include "OvQuery.h"

bool OvBdbChangeIdIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    // Read beside the compressed bytes of an encoded value, never decoded.
    key.putU64(static_cast<uint64_t>(OvBdbStoredValue::readStoredChangeId(value.get_data(), value.get_size())));
    return true;
}

bool OvBdbChangeIdIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    const int64_t chidMin = query.getChidMin();
    if (chidMin == 0 || !query.getPath().contains(OvDsIdManager::instance().getBaseDsId()))
        return false;
    OvBdbKey start;
    start.putU64(static_cast<uint64_t>(chidMin));
    // Every record from the floor on, to the end of the index.
    out = std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), nullptr);
    return true;
}
