// The receiver of the bandwidth meter's rates (the sync status manager).
// Called on the meter's sampling thread once a second, without the meter's
// lock held.
#pragma once

#include <cstdint>

class OvBandwidthHandler {
public:
    virtual ~OvBandwidthHandler() = default;
    // Mean rates over the kept samples, in kilobits per second.
    virtual void handleBandwidth(uint32_t uploadRate, uint32_t downloadRate) = 0;
};
