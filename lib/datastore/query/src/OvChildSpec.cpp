/*
 * Decides from a record's own "vm" entries whether it is a direct member of a collection.
 * forEachEntry walks the entries and stops at the first one its visitor accepts; testMembership
 * supplies a visitor that checks path, name and removed mark.
 */
#include "OvChildSpec.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvChildSpec> s_childSpecFactory(L"OvChildSpec", L"OvMembershipSpec");
}

OvChildSpec::OvChildSpec() : m_singleEntry(false) {}

OvChildSpec::OvChildSpec(const OvDsId& vecId, const OvString& vecName)
    : OvMembershipSpec(vecId, vecName.c_str(), false), m_singleEntry(false)
{
}

void OvChildSpec::exchange(OvExchangeContext& context)
{
    OvMembershipSpec::exchange(context);
    OvRecordExchangeT<bool>::exchangeDefault(m_singleEntry, "single_entry", false, context);
}

bool OvChildSpec::forEachEntry(const OvRecord& record, const std::function<bool(const OvRecord& entry)>& visit)
{
    // Each "vm" entry is read where it lies, as a map test reads it: an entry
    // this process cannot load as a membership still counts when its "vp",
    // "vn" and "rm" say so.
    const OvRecordField field = record.findField("vm");
    OvRecord entries(nullptr);
    if (!field.isValid() || !field.getSubRecord(entries))
        return false;
    const uint32_t count = entries.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        OvRecord entry(nullptr);
        // An entry that is not a sub-record is skipped and the walk goes on.
        if (entries.getFieldAt(i).getSubRecord(entry) && visit(entry))
            return true;
    }
    return false;
}

bool OvChildSpec::testMembership(const OvRecord& record) const
{
    return forEachEntry(record, [this](const OvRecord& entry) {
        OvPath vectorPath;
        // Path and name must match within one entry: for collection A and name "y", entries (A,
        // "x") and (B, "y") give false.
        if (entry.getPathField("vp", vectorPath) != OvRecord::kFieldRead || vectorPath != getVecId())
            return false;
        if (!getVecName().empty()) {
            OvString vectorName;
            if (entry.getStringField("vn", vectorName) != OvRecord::kFieldRead || vectorName != getVecName())
                return false;
        }
        bool removed = false;
        // A missing or unreadable "rm" counts as not removed; a removed entry is only passed over,
        // so a later live one can still match.
        return !(entry.getBoolField("rm", removed) == OvRecord::kFieldRead && removed);
    });
}
