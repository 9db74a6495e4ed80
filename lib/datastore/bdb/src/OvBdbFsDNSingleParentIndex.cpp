/*
 * Indexes records by their "dn" text together with their folder parent, and answers queries for
 * entries of a given name in given folders. extractKey writes the name first and the path second,
 * createIterator builds its start keys in the same order, and the stop test reads the two texts
 * back that way; the three must change together. Records without a folder parent get no key.
 */
#include "OvBdbFsDNSingleParentIndex.h"

#include <set>
#include <utility>

#include "OvBdbIndexSupport.h"
#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"datastore.bdb.database.index.fs_dn_single_parent");
}

bool OvBdbFsDNSingleParentIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    const OvRecord& record = ovReadIndexedRecord(value);
    const OvPath parent = ovReadFolderParent(record);
    if (parent.isEmpty())
        return false;
    OvString name;
    record.getStringField("dn", name);
    // The zero byte that closes each text keeps the parts apart: "ab" with "c" and "a" with "bc"
    // give different keys.
    key.putText(name);
    key.putPath(parent);
    return true;
}

bool OvBdbFsDNSingleParentIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    std::set<std::pair<OvString, OvPath>> wanted;
    bool sawChildSpec = false;
    OvQuery::TestSpecIterator specs(query);
    const OvQuery::TestSpec* spec = nullptr;
    while (specs.next(spec)) {
        const auto* equal = dynamic_cast<const OvEqualOp*>(spec->getTestOp());
        if (!equal || equal->getFieldName() != "dn")
            return false;
        const auto* child = dynamic_cast<const OvChildSpec*>(spec->getMemberSpec());
        if (!child) {
            // Logged only if an earlier test had a child spec; otherwise the query is declined
            // silently.
            if (sawChildSpec)
                OV_LOG(s_plog, 5, L"If you use a OvChildSpec, ALL test specs of a query should have a OvChildSpec.");
            return false;
        }
        sawChildSpec = true;
        OvString name;
        equal->getValue().getString(name);
        // Tests for the same name and folder collapse into one pair and share one scan.
        wanted.emplace(name, child->getVecId());
    }
    if (wanted.empty())
        return false;
    auto container = std::make_unique<OvRecordIteratorContainer>();
    for (const auto& pair : wanted) {
        OvBdbKey start;
        start.putText(pair.first);
        start.putPath(pair.second);
        // The pair is captured by value, because the set it comes from ends with this method while
        // the iterator lives on.
        auto stop = [pair](const OvBdbKeyRangeIterator& self, const Dbt& key) {
            OvBdbKeyReader reader(key);
            const OvString keyName = reader.getText();
            const OvPath keyPath(reader.getText());
            const bool stop = keyName != pair.first || keyPath != pair.second;
            OV_LOG(OvBdbRecordIterator::s_plog, 8, &self << L" shouldStop(): query path " << pair.second
                                                         << L", current path " << keyPath << L", stop: " << stop);
            return stop;
        };
        container->add(std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), stop));
    }
    out = std::move(container);
    return true;
}
