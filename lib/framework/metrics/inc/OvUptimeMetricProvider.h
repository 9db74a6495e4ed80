// Publishes "gauge:/uptime": the whole seconds since it was built.
#pragma once

#include <ctime>

#include "OvGaugeMetric.h"
#include "OvMetricProvider.h"

class OvUptimeMetricProvider : public OvMetricProvider {
public:
    OvUptimeMetricProvider();
    ~OvUptimeMetricProvider() override;

    std::vector<OvMetric*> getMetrics() override;

private:
    std::time_t m_startTime;
    OvGaugeMetric m_uptime;
};
