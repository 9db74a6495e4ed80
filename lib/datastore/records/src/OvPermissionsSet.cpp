/*
 * Holds 32-bit masks by string key, plus the separate value m_colPerms, and converts both to and
 * from records. exchange calls readMasks or writeMasks depending on direction; keys are UTF-8
 * field names in the record and wide strings in memory. Maps of whole sets go through the two
 * functions at the end, under "permset_map".
 */
#include "OvPermissionsSet.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"
#include "OvUtf8.h"

namespace {

OvObjectFactoryT<OvPermissionsSet> s_permissionsSetFactory(L"OvPermissionsSet", L"OvObject");

uint8_t readMasks(const OvRecord& record, std::map<OvString, uint32_t>& out)
{
    out.clear();
    OvRecord map(nullptr);
    if (const uint8_t status = ovOpenSubRecord(record, "map", map))
        return status;
    const uint32_t count = map.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField entry = map.getFieldAt(i);
        // A key dropped from the set can remain in the stored map as null, so null means no entry,
        // not a wrong type.
        if (entry.getType() == OvValue::TYPE_NULL)
            continue;
        uint64_t mask = 0;
        if (!entry.getUInt64(mask)) {
            // Drops the masks read so far, so a failed read leaves an empty map and not part of
            // one.
            out.clear();
            return OvRecord::kFieldWrongType;
        }
        out[utf8ToWide(entry.getName())] = static_cast<uint32_t>(mask);
    }
    return OvRecord::kFieldRead;
}

void writeMasks(OvRecord& record, const std::map<OvString, uint32_t>& masks)
{
    OvRecord map;
    for (const auto& entry : masks)
        map.getOrAddField(wideStringToUtf8(entry.first).c_str()).setUInt32(entry.second, OvRecordField::FLAG_KEEP);
    // Merging into an existing map leaves keys that left this one as null.
    record.getOrAddField("map").setRecord(map, OvRecordField::FLAG_KEEP);
}

} // namespace

OvPermissionsSet::OvPermissionsSet() : m_colPerms(0) {}

OvPermissionsSet::OvPermissionsSet(const OvPermissionsSet& other)
    : OvObject(other), m_map(other.m_map), m_colPerms(other.m_colPerms)
{
}

OvPermissionsSet& OvPermissionsSet::operator=(const OvPermissionsSet& other)
{
    // The guard is needed because clearing m_map first would empty the source when a set is
    // assigned to itself.
    if (this != &other) {
        m_map.clear();
        m_map = other.m_map;
        m_colPerms = other.m_colPerms;
    }
    return *this;
}

void OvPermissionsSet::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    if (context.isLoad())
        ovRequireField(readMasks(*context.record, m_map), "map");
    else
        writeMasks(*context.record, m_map);
    OvRecordExchangeT<uint32_t>::exchange(m_colPerms, "col_perms", context);
}

// Writes mask only when the key is found, so on false the caller's value is unchanged. A stored
// mask of 0 still returns true.
bool OvPermissionsSet::getPerm(const OvString& key, uint32_t& mask) const
{
    const auto found = m_map.find(key);
    if (found == m_map.end())
        return false;
    mask = found->second;
    return true;
}

// Merges by overwriting, not by combining bits: {a:1, b:2} taking {b:4, c:8} becomes {a:1, b:4,
// c:8}. Keys found only here stay, while m_colPerms is replaced.
void OvPermissionsSet::copyEntriesFrom(const OvPermissionsSet& other)
{
    for (const auto& entry : other.m_map)
        m_map[entry.first] = entry.second;
    m_colPerms = other.m_colPerms;
}

bool OvPermissionsSet::operator==(const OvPermissionsSet& other) const
{
    if (m_map.size() != other.m_map.size() || m_colPerms != other.m_colPerms)
        return false;
    // Sizes are equal and keys unique, so finding each key of this map in the other proves that
    // the other has no extra ones.
    for (const auto& entry : m_map) {
        const auto found = other.m_map.find(entry.first);
        if (found == other.m_map.end() || found->second != entry.second)
            return false;
    }
    return true;
}

void ovLoadPermSetMap(const OvRecord& record, OvPermSetMap& map) { ovReadObjectMap(record, "permset_map", map); }

void ovSavePermSetMap(OvRecord& record, const OvPermSetMap& map)
{
    ovWriteObjectMap(record, "permset_map", map, false);
}
