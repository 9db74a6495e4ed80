/*
 * Keys records by their "reco_chid" number and serves queries that name this index in their hint.
 * Keys are big-endian, so a scan from 0 meets the numbers in ascending order and can end at the
 * first one that reaches the limit taken from the query's less-than tests.
 */
#include "OvBdbFsRecoChidIndex.h"

#include "OvBdbIndexSupport.h"
#include "OvBlock.h"
#include "OvCompOp.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"fs.db.index.reco_chid");
const OvString kHint(L"qhints_reco_chid");
} // namespace

bool OvBdbFsRecoChidIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    uint64_t recoChid = 0;
    if (ovReadIndexedRecord(value).getUInt64Field("reco_chid", recoChid) != OvRecord::kFieldRead)
        return false;
    key.putU64(recoChid);
    return true;
}

bool OvBdbFsRecoChidIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    if (query.getHints() != kHint)
        return false;
    OV_LOG(s_plog, 8, L"using index");
    // The largest less-than constant on "reco_chid": the range then covers
    // what every such test admits. None: nothing is below a limit of 0.
    uint64_t limit = 0;
    OvQuery::TestSpecIterator specs(query);
    const OvQuery::TestSpec* spec = nullptr;
    while (specs.next(spec)) {
        const auto* less = dynamic_cast<const OvLessThanOp*>(spec->getTestOp());
        // Other tests neither rule the index out nor narrow the scan, since the hint has already
        // chosen it.
        if (!less || less->getFieldName() != "reco_chid")
            continue;
        uint64_t constant = 0;
        less->getValue().getNumber(constant, OV_BLOCK_UINT);
        // Constants 40 and 25 give a limit of 40 in either order: the scan covers 0 to 39,
        // including numbers that the second test does not admit.
        if (limit == 0 || constant >= limit)
            limit = constant;
    }
    OvBdbKey start;
    start.putU64(0);
    OV_LOG(s_plog, 8, L"start at 0, stop at " << limit);
    auto stop = [limit](const OvBdbKeyRangeIterator&, const Dbt& key) {
        const uint64_t value = OvBdbKeyReader(key).getU64();
        OV_LOG(s_plog, 8, L"found " << value << L", stop at " << limit);
        return value >= limit;
    };
    out = std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), stop);
    return true;
}
