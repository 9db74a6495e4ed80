/*
 * Indexes records by their "clch" number and answers queries that carry one fixed hint from that
 * index. Stored keys and the scan's start key are both built with putU64, so they compare alike.
 */
#include "OvBdbSyncChidIndex.h"

#include "OvBdbIndexSupport.h"
#include "OvBlock.h"
#include "OvCompOp.h"
#include "OvQuery.h"
#include "OvRecord.h"

namespace {
const OvString kHint(L"qhints_client_chid");
}

bool OvBdbSyncChidIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    int64_t clch = 0;
    // Without a readable "clch" the record gets no index entry; false is not an error here.
    if (ovReadIndexedRecord(value).getInt64Field("clch", clch) != OvRecord::kFieldRead)
        return false;
    key.putU64(static_cast<uint64_t>(clch));
    return true;
}

bool OvBdbSyncChidIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    if (query.getHints() != kHint)
        return false;
    // The smallest greater-than constant on "clch": the range then covers
    // what every such test admits.
    int64_t threshold = 0;
    OvQuery::TestSpecIterator specs(query);
    const OvQuery::TestSpec* spec = nullptr;
    while (specs.next(spec)) {
        const auto* greater = dynamic_cast<const OvGreaterThanOp*>(spec->getTestOp());
        if (!greater || greater->getFieldName() != "clch")
            continue;
        int64_t constant = 0;
        greater->getValue().getNumber(constant, OV_BLOCK_INT);
        if (threshold == 0 || constant <= threshold)
            threshold = constant;
    }
    OvBdbKey start;
    // The tests are strict, so the scan starts one above the threshold: constants 40 and 25 give
    // threshold 25 and start 26. No stop condition is passed.
    start.putU64(static_cast<uint64_t>(threshold + 1));
    out = std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), nullptr);
    return true;
}
