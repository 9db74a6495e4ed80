// The metrics of one local volume: how often its queries are opened and
// closed, per agent, as /volume/<id>/open_query/<agent> and
// /volume/<id>/close_query/<agent> with their ancestors below /volume. Owned
// by the volume and published with every other metric provider; any thread
// may count.
#pragma once

#include <cstdint>

#include "OvMetricAggregator.h"
#include "OvString.h"

class OvVolumeMetricAggregator : public OvMetricAggregator {
public:
    // Operation codes of recordVolumeOp.
    static constexpr uint16_t OP_OPEN_QUERY = 0;
    static constexpr uint16_t OP_CLOSE_QUERY = 1;

    void recordOpenQuery(uint32_t volumeId, const OvString& agent)
    {
        recordVolumeOp(static_cast<int>(volumeId), OP_OPEN_QUERY, agent);
    }
    void recordCloseQuery(uint32_t volumeId, const OvString& agent)
    {
        recordVolumeOp(static_cast<int>(volumeId), OP_CLOSE_QUERY, agent);
    }
};
