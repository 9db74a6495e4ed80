// The names of the fields a save changed, handed with a change notification
// through a query to its listener, which owns it from then on. The query layer
// only carries and frees it.
#pragma once

#include <vector>

#include "OvObject.h"
#include "OvString.h"

class OvRecordChanges : public OvObject {
public:
    OvRecordChanges() = default;
    explicit OvRecordChanges(std::vector<OvString> fieldNames) : m_fieldNames(std::move(fieldNames)) {}

    // "fieldnames": a sub-record with the names under "0", "1", ... in order;
    // reading stops at the first missing index. Required on load.
    void exchange(OvExchangeContext& context) override;

    const std::vector<OvString>& getFieldNames() const { return m_fieldNames; }
    void addFieldName(const OvString& name) { m_fieldNames.push_back(name); }

private:
    std::vector<OvString> m_fieldNames;
};
