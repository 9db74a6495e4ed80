// A datastore object holding an ordered list of aggregation events, kept as
// copies; stored in the list form under "events". A new log is empty.
#pragma once

#include <vector>

#include "OvAggregationEvent.h"
#include "OvDatastoreObject.h"

class OvDatastoreEventLog : public OvDatastoreObject {
public:
    OvDatastoreEventLog() = default;

    // The datastore-object fields, then "events" (required on load: absent
    // or not a list fails the load; the first entry that does not load ends
    // the list).
    void exchange(OvExchangeContext& context) override;

    void addEvent(const OvAggregationEvent& event) { m_events.push_back(event); }
    const std::vector<OvAggregationEvent>& getEvents() const { return m_events; }

private:
    std::vector<OvAggregationEvent> m_events;
};
