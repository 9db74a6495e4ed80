#include "OvSqliteNameKeys.h"

#include <typeinfo>

#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDataBlock.h"
#include "OvException.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvValue.h"

bool ovSqliteNameKeys(const uint8_t* bytes, uint32_t length, OvString& name, std::vector<OvString>& parents)
{
    parents.clear();
    if (length == 0)
        return false;
    OvDataBlock segment;
    segment.assign(bytes, length);
    OvRecord record;
    try {
        record.readFrom(segment, true);
    } catch (const OvException&) {
        // Bytes that are no record (the database also stores plain
        // blocks) are found by no look-up.
        return false;
    }
    if (record.getStringField("dn", name) != OvRecord::kFieldRead)
        return false;
    // Read as the child test reads the member entries.
    OvChildSpec::forEachEntry(record, [&parents](const OvRecord& entry) {
        OvPath vector;
        if (entry.getPathField("vp", vector) == OvRecord::kFieldRead)
            parents.push_back(vector.getPath());
        return false;
    });
    return !parents.empty();
}

bool ovSqliteNameLookups(const OvQuery& query, std::vector<std::pair<OvString, OvString>>& wanted)
{
    wanted.clear();
    OvQuery::TestSpecIterator specs(query);
    const OvQuery::TestSpec* spec = nullptr;
    while (specs.next(spec)) {
        // Exactly the equality test: a subclass or a caseless compare would
        // match names the key does not hold.
        const OvTestOp* test = spec->getTestOp();
        const OvMembershipSpec* member = spec->getMemberSpec();
        if (!test || !member || typeid(*test) != typeid(OvEqualOp) || typeid(*member) != typeid(OvChildSpec))
            return false;
        const auto& equal = static_cast<const OvEqualOp&>(*test);
        OvString name;
        if (equal.getFieldName() != "dn" || equal.getValue().getType() != OvValue::TYPE_STRING ||
            !equal.getValue().getString(name))
            return false;
        wanted.emplace_back(OvPath(static_cast<const OvChildSpec*>(member)->getVecId()).getPath(), name);
    }
    return !wanted.empty();
}
