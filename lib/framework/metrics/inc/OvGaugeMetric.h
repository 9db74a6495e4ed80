// A metric that goes up and down; it never goes below 0.
#pragma once

#include "OvMetric.h"

class OvLogger;

class OvGaugeMetric : public OvMetric {
public:
    OvGaugeMetric() = default;
    explicit OvGaugeMetric(const OvPath& path) : OvMetric(path) {}

    // At 0 the value stays 0 and the underflow is logged: a decrement
    // without its increment is a fault of the caller, not a count.
    void decr();

    static OvLogger* s_plog;
};
