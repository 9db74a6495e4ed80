// One key/value pair of an aggregation event.
#pragma once

#include "OvObject.h"
#include "OvString.h"

// There are no setters: both texts come from the constructor, from exchange or from assigning a
// whole pair, and are held exactly as given.
class OvAggregationEventField : public OvObject {
public:
    OvAggregationEventField() = default;
    OvAggregationEventField(const OvString& key, const OvString& value) : m_key(key), m_value(value) {}

    void exchange(OvExchangeContext& context) override;

    const OvString& getKey() const { return m_key; }
    const OvString& getValue() const { return m_value; }

private:
    OvString m_key;
    OvString m_value;
};
