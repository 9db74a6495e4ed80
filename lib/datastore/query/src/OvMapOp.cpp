/*
 * Tests the entries of a map, which is a sub-record whose fields are themselves sub-records. The
 * mode picks the entry: a fixed key, a key read from another field of the tested record, or any
 * entry that satisfies the nested operator. Without a nested operator it is enough that the entry
 * exists. exchange and copyTo carry the same five members, so saved and cloned operators keep the
 * mode together with its key.
 */
#include "OvMapOp.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvUtf8.h"

namespace {
OvObjectFactoryT<OvMapOp> s_mapOpFactory(L"OvMapOp", L"OvTestOp");
} // namespace

OvMapOp::OvMapOp(const char* mapFieldName, const OvString& key, std::unique_ptr<OvTestOp> entryOp)
    : m_mapFieldName(mapFieldName ? mapFieldName : ""), m_mode(MODE_KEY), m_mapKeyName(wideStringToUtf8(key)),
      m_mapEntryOp(std::move(entryOp))
{
}

OvMapOp::OvMapOp(const char* mapFieldName, std::unique_ptr<OvTestOp> entryOp)
    : m_mapFieldName(mapFieldName ? mapFieldName : ""), m_mode(MODE_ANY), m_mapEntryOp(std::move(entryOp))
{
}

void OvMapOp::exchange(OvExchangeContext& context)
{
    OvTestOp::exchange(context);
    OvRecordExchangeT<std::string>::exchange(m_mapFieldName, "map_field_name", context);
    OvRecordExchangeT<uint32_t>::exchange(m_mode, "mode", context);
    OvRecordExchangeT<std::string>::exchange(m_mapKeyName, "map_key_name", context);
    exchangeOp(m_mapEntryOp, "map_entry_op", context);
    OvRecordExchangeT<std::string>::exchange(m_mapKeyFieldName, "map_key_field_name", context);
}

bool OvMapOp::entryPasses(const OvRecord& map, const char* key) const
{
    if (map.isNull())
        return false;
    OvRecord entry(nullptr);
    const OvRecordField field = map.findField(key);
    // An absent key and a field that is not a sub-record both count as no entry, and the nested
    // operator is not run for them.
    if (!field.isValid() || !field.getSubRecord(entry))
        return false;
    return !m_mapEntryOp || m_mapEntryOp->test(entry);
}

bool OvMapOp::test(const OvRecord& record) const
{
    // A missing map, or a field that holds no sub-record, is an empty map.
    OvRecord map(nullptr);
    const OvRecordField mapField = record.findField(m_mapFieldName.c_str());
    if (mapField.isValid())
        mapField.getSubRecord(map);

    switch (m_mode) {
    case MODE_KEY:
        return entryPasses(map, m_mapKeyName.c_str());
    case MODE_ANY: {
        if (map.isNull())
            return false;
        const uint32_t count = map.getUsedCount();
        for (uint32_t i = 0; i < count; ++i) {
            OvRecord entry(nullptr);
            // Fields that hold no sub-record are skipped and do not end the search.
            if (!map.getFieldAt(i).getSubRecord(entry))
                continue;
            if (!m_mapEntryOp || m_mapEntryOp->test(entry))
                return true;
        }
        return false;
    }
    case MODE_KEY_FIELD: {
        std::string key;
        if (record.getStringField(m_mapKeyFieldName.c_str(), key) != OvRecord::kFieldRead)
            return false;
        return entryPasses(map, key.c_str());
    }
    // m_mode is a plain number that exchange can load, so an unknown value may arrive; it matches
    // nothing.
    default:
        return false;
    }
}

void OvMapOp::copyTo(OvMapOp& target) const
{
    target.m_mapFieldName = m_mapFieldName;
    target.m_mode = m_mode;
    target.m_mapKeyName = m_mapKeyName;
    // Each operator owns its nested operator through a unique_ptr, so the target needs a clone of
    // its own.
    target.m_mapEntryOp = cloneOf(m_mapEntryOp);
    target.m_mapKeyFieldName = m_mapKeyFieldName;
}

std::unique_ptr<OvTestOp> OvMapOp::clone() const
{
    auto copy = std::make_unique<OvMapOp>();
    copyTo(*copy);
    return copy;
}
