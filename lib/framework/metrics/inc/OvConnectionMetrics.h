// The connection manager's metrics: connections opened and closed, and the
// gauge of connections open now.
#pragma once

#include "OvCounterMetric.h"
#include "OvGaugeMetric.h"
#include "OvMetricProvider.h"

class OvConnectionMetrics : public OvMetricProvider {
public:
    OvConnectionMetrics();
    ~OvConnectionMetrics() override;

    std::vector<OvMetric*> getMetrics() override;

    void connectionOpened();
    void connectionClosed();

private:
    OvCounterMetric m_opened;
    OvCounterMetric m_closed;
    OvGaugeMetric m_open;
};
