// A small named set of key/value texts that a server role reports to the
// external event server as one text line (through the platform monitor
// agent). A plain value, made and destroyed by its reporter.
#pragma once

#include <cstdint>
#include <vector>

#include "OvAggregationEventField.h"
#include "OvObject.h"
#include "OvString.h"

class OvAggregationEvent : public OvObject {
public:
    // Empty list (for the object factory).
    OvAggregationEvent() = default;
    // "vers" = "1", "name" = name, "timestamp" = seconds since 1970 (UTC).
    explicit OvAggregationEvent(const OvString& name);

    void exchange(OvExchangeContext& context) override;

    // Appends, even when the key is already there.
    void addField(const OvString& key, const OvString& value);
    void addInt64Field(const OvString& key, int64_t value);

    // "key=value" per entry, joined by tabs, ending in a newline. Backslash,
    // tab, CR and LF inside keys and values are written as \\, \t, \r and \n:
    // a value comes from a peer (its agent name, say) and must not be able to
    // add fields or lines of its own.
    OvString renderLine() const;

    const std::vector<OvAggregationEventField>& getFields() const { return m_fields; }

private:
    std::vector<OvAggregationEventField> m_fields;
};
