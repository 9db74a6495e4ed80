// The connection manager's aggregator for network metrics made along paths;
// it has none of its own until something counts there.
#pragma once

#include "OvMetricAggregator.h"

class OvNetworkMetricAggregator : public OvMetricAggregator {
};
