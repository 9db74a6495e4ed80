// A map of plain values by key as a sub-record of one field per key, named by
// the key's UTF-8 text. Saved when the map holds entries or the field exists;
// keys that left the map become null fields, so a record merge removes them
// elsewhere too. Loaded with null fields skipped; any other entry of the
// wrong kind spoils the whole map, which then loads empty.
#pragma once

#include <cstdint>
#include <map>

#include "OvObject.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvUtf8.h"
#include "OvValue.h"

namespace ov_scalar_map {

inline bool readEntry(const OvRecordField& field, bool& out) { return field.getBool(out); }
inline bool readEntry(const OvRecordField& field, uint64_t& out) { return field.getUInt64(out); }
inline void writeEntry(OvRecordField field, bool value) { field.setBool(value, OvRecordField::FLAG_KEEP); }
inline void writeEntry(OvRecordField field, uint64_t value) { field.setUInt64(value, OvRecordField::FLAG_KEEP); }

template <class V>
void exchange(std::map<OvString, V>& member, const char* name, OvExchangeContext& context)
{
    OvRecordField field = context.record->findField(name);
    if (context.isLoad()) {
        member.clear();
        OvRecord sub(nullptr);
        if (!field.isValid() || !field.getSubRecord(sub))
            return;
        for (uint32_t i = 0; i < sub.getUsedCount(); ++i) {
            const OvRecordField entry = sub.getFieldAt(i);
            if (entry.getType() == OvValue::TYPE_NULL)
                continue;
            V value{};
            if (!readEntry(entry, value)) {
                member.clear();
                return;
            }
            member.emplace(utf8ToWide(entry.getName()), value);
        }
        return;
    }
    if (member.empty() && !field.isValid())
        return;
    if (!field.isValid())
        field = context.record->getOrAddField(name);
    field.makeRecord(OvRecord::kDefaultTocSlots);
    OvRecord sub(nullptr);
    field.getSubRecord(sub);
    for (uint32_t i = 0; i < sub.getUsedCount(); ++i) {
        OvRecordField entry = sub.getFieldAt(i);
        if (entry.getType() != OvValue::TYPE_NULL && !member.count(utf8ToWide(entry.getName())))
            entry.setValue(OvValue(), OvRecordField::FLAG_KEEP);
    }
    for (const auto& entry : member)
        writeEntry(sub.getOrAddField(wideStringToUtf8(entry.first).c_str()), entry.second);
}

} // namespace ov_scalar_map
