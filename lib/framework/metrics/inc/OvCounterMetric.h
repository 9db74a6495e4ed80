// A metric that only grows.
#pragma once

#include "OvMetric.h"

class OvCounterMetric : public OvMetric {
public:
    OvCounterMetric() = default;
    explicit OvCounterMetric(const OvPath& path) : OvMetric(path) {}
};
