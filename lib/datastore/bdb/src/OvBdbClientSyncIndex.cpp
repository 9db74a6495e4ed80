/*
 * Keys each record by its path's bucket and two flags, metadata sync required and file sync
 * required, so that a bucket's records awaiting a sync can be read as a key range. extractKey
 * computes the flags from the stored record; createIterator turns a query hint into a start key
 * and a stop test. Both must keep the same field order and widths, or scans begin and end at the
 * wrong entries.
 */
#include "OvBdbClientSyncIndex.h"

#include "OvBdbIndexSupport.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvSyncRequirement.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"datastore.bdb.database.index.client_sync_state");
OvLogger* s_dbtLog = ovGetLogger(L"datastore.bdb.dbt");

const OvString kMetadataHint(L"qhints_bdb_metadata_sync");
const OvString kFileHint(L"qhints_bdb_file_sync");

} // namespace

bool OvBdbClientSyncIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    const OvRecord& record = ovReadIndexedRecord(value);
    OvPath path;
    record.getPathField("p", path);
    const OvSyncRequirement& sync = OvSyncRequirement::instance();
    key.putU32(static_cast<uint32_t>(path.getBucketNumber()));
    // Metadata goes before file, so a bucket sorts as (0,0), (0,1), (1,0), (1,1). For bucket 7 a
    // metadata query starts at (7,1,0) and a file query at (7,0,1), both past the records that
    // need neither.
    key.putFlag(sync.isMetaSyncRequired(record));
    key.putFlag(sync.isFileSyncRequired(record));
    OV_LOG(s_dbtLog, 9, L"OvDbt: userid/syncstate setFromBuf p=" << static_cast<const void*>(key.bytes().data()));
    return true;
}

bool OvBdbClientSyncIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    const OvString hints = query.getHints();
    const bool metadata = hints == kMetadataHint;
    // The whole hint text must equal one of the two; otherwise out stays untouched.
    if (!metadata && hints != kFileHint)
        return false;
    const uint32_t bucket = static_cast<uint32_t>(query.getPath().getBucketNumber());
    OvBdbKey start;
    start.putU32(bucket);
    start.putFlag(metadata);
    start.putFlag(!metadata);
    // Metadata mode reads (bucket, 1, x); file mode reads (bucket, 0, 1) and
    // stops at (bucket, 1, 0), so records needing both come only through
    // metadata mode.
    auto stop = [bucket, metadata](const OvBdbKeyRangeIterator&, const Dbt& key) {
        OvBdbKeyReader reader(key);
        const uint32_t keyBucket = reader.getU32();
        const bool metaRequired = reader.getFlag();
        const bool fileRequired = reader.getFlag();
        // The start key bounds the scan only from below; without this test it would run on into
        // the next bucket's entries.
        if (keyBucket != bucket) {
            OV_LOG(s_plog, 8, L"shouldStop: user id mismatch");
            return true;
        }
        if (metadata && !metaRequired) {
            OV_LOG(s_plog, 8, L"shouldStop: metadata fully synced");
            return true;
        }
        if (!metadata && !fileRequired) {
            OV_LOG(s_plog, 8, L"shouldStop: files fully synced");
            return true;
        }
        OV_LOG(s_plog, 8, L"shouldStop: not stopping");
        return false;
    };
    out = std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), stop);
    return true;
}
