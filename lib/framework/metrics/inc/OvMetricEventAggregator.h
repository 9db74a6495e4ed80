// Turns the user events that the accepting roles publish into metrics:
// logins by result and client agent, file transfers by state (with gauges of
// the transfers in progress) and volume operations by operation, duration
// class and agent. Its counts appear on the metrics endpoint with every other
// provider's. One instance per process, created during the start-up and kept
// until process exit; events reach it one at a time on its own serial group
// on the shared thread task manager.
#pragma once

#include "OvMetricAggregator.h"
#include "OvPlatformEventListener.h"

class OvLogger;

class OvMetricEventAggregator : public OvMetricAggregator, public OvPlatformEventListener {
public:
    static OvMetricEventAggregator& instance();
    // The process's one is instance(); tests count events on one of their
    // own, which the shared one does not see.
    OvMetricEventAggregator();
    ~OvMetricEventAggregator() override;

    // User events (logins, transfers, volume operations, ...) only.
    bool acceptsEvent(OvPlatformEvent* event) override;
    void handleEvent(OvPlatformEvent* event) override;

    // The name of a login result code; null outside 0 to 11.
    static const wchar_t* authResultName(uint32_t result);

    static OvLogger* s_plog;
};
