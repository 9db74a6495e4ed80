/*
 * Indexes file-group records by two flags, marked and resumable, gathered from the entries of
 * their global_map. extractKey writes the flags as the key and returns false when neither is set.
 * createIterator serves the two download hints by starting a key range at the matching flags and
 * ending it with a test on the keys it meets. Writer and reader must keep the same order, marked
 * first.
 */
#include "OvBdbDownloadMgrIndex.h"

#include "OvBdbIndexSupport.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordField.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"datastore.bdb.database.index.download_mgr");
OvLogger* s_dbtLog = ovGetLogger(L"datastore.bdb.dbt");

const OvString kFileGroup(L"OvFileGroup");
const OvString kMarkedHint(L"qhints_bdb_marked_downloads");
const OvString kResumableHint(L"qhints_bdb_resumable_downloads");

} // namespace

bool OvBdbDownloadMgrIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    const OvRecord& record = ovReadIndexedRecord(value);
    if (!record.getObjectType().isA(kFileGroup))
        return false;
    bool marked = false;
    bool resumable = false;
    OvRecord map(nullptr);
    const OvRecordField field = record.findField("global_map");
    if (field.isValid() && field.getSubRecord(map)) {
        const uint32_t count = map.getUsedCount();
        // The flags combine across entries: one entry with download_requested and another with
        // res_dl_requested give the key (1, 1). The scan ends as soon as both are true.
        for (uint32_t i = 0; i < count && !(marked && resumable); ++i) {
            OvRecord entry(nullptr);
            if (!map.getFieldAt(i).getSubRecord(entry))
                continue;
            bool flag = false;
            if (!marked && entry.getBoolField("download_requested", flag) == OvRecord::kFieldRead)
                marked = flag;
            if (!resumable && entry.getBoolField("res_dl_requested", flag) == OvRecord::kFieldRead)
                resumable = flag;
        }
    }
    if (!marked && !resumable)
        return false;
    key.putFlag(marked);
    key.putFlag(resumable);
    OV_LOG(s_dbtLog, 9, L"OvDbt: setDownloadMgrState setFromBuf p=" << static_cast<const void*>(key.bytes().data()));
    return true;
}

bool OvBdbDownloadMgrIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    const OvString hints = query.getHints();
    const bool marked = hints == kMarkedHint;
    // The whole hint string must match; for anything else the caller gets false and out is left
    // untouched.
    if (!marked && hints != kResumableHint)
        return false;
    OvBdbKey start;
    // The marked hint starts at (1, 0), so it takes in both (1, 0) and (1, 1).
    start.putFlag(marked);
    start.putFlag(!marked);
    // Resumable mode reads (0, 1) and stops at (1, 0): entries that are also
    // marked come only through marked mode.
    auto stop = [marked](const OvBdbKeyRangeIterator&, const Dbt& key) {
        OvBdbKeyReader reader(key);
        const bool keyMarked = reader.getFlag();
        const bool keyResumable = reader.getFlag();
        if (marked && !keyMarked) {
            OV_LOG(s_plog, 8, L"shouldStop: not marked for download");
            return true;
        }
        if (!marked && !keyResumable) {
            OV_LOG(s_plog, 8, L"shouldStop: not resumable");
            return true;
        }
        OV_LOG(s_plog, 8, L"shouldStop: not stopping");
        return false;
    };
    // The test holds its own copy of marked, since the iterator calls it after this method has
    // returned.
    out = std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), stop);
    return true;
}
