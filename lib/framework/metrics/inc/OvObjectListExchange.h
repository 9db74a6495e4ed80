// Moves an ordered list of objects (held by value) between a member and a
// record field in the list form: a sub-record with one nested record per entry
// under "0", "1", ..., then a null value named by the count. Loading empties
// the list first; a missing field throws the exchange failure with status 2, a
// field that is no sub-record with status 1; the first index that is absent
// or does not load as T ends the list without an error.
#pragma once

#include <string>
#include <vector>

#include "OvException.h"
#include "OvObject.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"

template <class T>
void ovExchangeObjectList(std::vector<T>& list, const char* name, OvExchangeContext& context)
{
    if (!context.isLoad()) {
        OvRecord entries;
        for (size_t i = 0; i < list.size(); ++i)
            entries.getOrAddField(std::to_string(i).c_str()).setObject(list[i], OvRecordField::FLAG_KEEP);
        entries.getOrAddField(std::to_string(list.size()).c_str());
        context.record->getOrAddField(name).setRecord(entries, OvRecordField::FLAG_KEEP);
        return;
    }
    list.clear();
    const OvRecordField field = context.record->findField(name);
    if (!field.isValid())
        ovThrowExchangeFailure(name, OvRecord::kFieldMissing);
    OvRecord entries(nullptr);
    if (!field.getSubRecord(entries))
        ovThrowExchangeFailure(name, OvRecord::kFieldWrongType);
    for (size_t i = 0;; ++i) {
        const OvRecordField entry = entries.findField(std::to_string(i).c_str());
        if (!entry.isValid())
            break;
        T object;
        try {
            if (!entry.loadObject(object))
                break;
        } catch (const OvException&) {
            break;
        }
        list.push_back(std::move(object));
    }
}
