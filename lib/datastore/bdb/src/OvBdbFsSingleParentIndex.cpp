/*
 * Indexes records by their folder parent and answers queries for the entries directly inside given
 * folders. Each distinct folder gets its own scan, which starts at the folder's path and ends at
 * the first key with another path.
 */
#include "OvBdbFsSingleParentIndex.h"

#include <set>

#include "OvBdbIndexSupport.h"
#include "OvChildSpec.h"
#include "OvDbt.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"

bool OvBdbFsSingleParentIndex::extractKey(const Dbt&, const Dbt& value, OvBdbKey& key)
{
    const OvPath parent = ovReadFolderParent(ovReadIndexedRecord(value));
    if (parent.isEmpty())
        return false;
    key.putPath(parent);
    return true;
}

bool OvBdbFsSingleParentIndex::createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out)
{
    std::set<OvPath> collections;
    OvQuery::TestSpecIterator specs(query);
    const OvQuery::TestSpec* spec = nullptr;
    while (specs.next(spec)) {
        const auto* child = dynamic_cast<const OvChildSpec*>(spec->getMemberSpec());
        // One test without a single-entry child spec rules out the whole query, as the scans reach
        // only the entries of the folders collected here.
        if (!child || !child->isSingleEntry())
            return false;
        collections.insert(child->getVecId());
    }
    if (collections.empty())
        return false;
    auto container = std::make_unique<OvRecordIteratorContainer>();
    for (const OvPath& collection : collections) {
        OvBdbKey start;
        start.putPath(collection);
        auto stop = [collection](const OvBdbKeyRangeIterator& self, const Dbt& key) {
            const OvPath keyPath = OvDbt::toPath(key);
            // Paths are compared whole, so a key such as "/a/b" ends the scan for "/a" although it
            // begins with it.
            const bool stop = keyPath != collection;
            OV_LOG(OvBdbRecordIterator::s_plog, 8, &self << L" shouldStop(): query path " << collection
                                                         << L", current path " << keyPath << L", stop: " << stop);
            return stop;
        };
        container->add(std::make_unique<OvBdbKeyRangeIterator>(openCursor(), getClassName(), std::move(start), stop));
    }
    out = std::move(container);
    return true;
}
