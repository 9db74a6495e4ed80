/*
 * Saves and loads a list of field names as a nested record whose fields are called "0", "1" and so
 * on.
 */
#include "OvRecordChanges.h"

#include <string>

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvRecordChanges> s_recordChangesFactory(L"OvRecordChanges", L"OvObject");
} // namespace

void OvRecordChanges::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    if (!context.isLoad()) {
        OvRecord list;
        for (size_t i = 0; i < m_fieldNames.size(); ++i)
            list.setStringField(std::to_string(i).c_str(), m_fieldNames[i], OvRecordField::FLAG_KEEP);
        context.record->getOrAddField("fieldnames").setRecord(list, OvRecordField::FLAG_KEEP);
        return;
    }
    m_fieldNames.clear();
    OvRecord list(nullptr);
    const uint8_t status = context.record->getRecordField("fieldnames", list);
    // An absent list is an error, not an empty one: saving writes the nested record even without
    // names.
    if (status != OvRecord::kFieldRead)
        ovThrowExchangeFailure("fieldnames", status);
    for (size_t i = 0;; ++i) {
        OvString name;
        // The first unreadable index ends the list, so numbering must have no gaps: after 0, 1, 3
        // only two names load.
        if (list.getStringField(std::to_string(i).c_str(), name) != OvRecord::kFieldRead)
            break;
        m_fieldNames.push_back(name);
    }
}
