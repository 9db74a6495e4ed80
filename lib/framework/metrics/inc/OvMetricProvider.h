// A component's set of metrics. A provider registers with the metric manager
// when built and unregisters when destroyed, so the metrics endpoint reaches
// every live provider.
#pragma once

#include <vector>

class OvMetric;

class OvMetricProvider {
public:
    OvMetricProvider();
    virtual ~OvMetricProvider();
    OvMetricProvider(const OvMetricProvider&) = delete;
    OvMetricProvider& operator=(const OvMetricProvider&) = delete;

    // The provider's metrics, in its own order; the provider keeps them.
    virtual std::vector<OvMetric*> getMetrics() = 0;

protected:
    // A provider whose metrics die before this base's destructor runs calls
    // it first, so that no reader of the manager still reaches them. Safe to
    // call again.
    void unregisterProvider();

private:
    bool m_registered = true;
};
