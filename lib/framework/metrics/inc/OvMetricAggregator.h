// A metric provider that creates its counters and gauges on first use from
// their paths and counts an event along a path and each of its ancestors. It
// owns every metric it created, until it is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvMetricProvider.h"
#include "OvPath.h"
#include "OvString.h"

class OvCounterMetric;
class OvGaugeMetric;
class OvLogger;

class OvMetricAggregator : public OvMetricProvider {
public:
    OvMetricAggregator();
    ~OvMetricAggregator() override;

    std::vector<OvMetric*> getMetrics() override;

    OvCounterMetric* addCounter(const OvPath& path);
    // The gauge's own path is "gauge:" and the path; it is found under path.
    OvGaugeMetric* addGauge(const OvPath& path);

    // The counter (gauge) of path, null when none was made.
    OvCounterMetric* findCounter(const OvPath& path);
    OvGaugeMetric* findGauge(const OvPath& path);

    // Count path and each ancestor up to, not including, stop, which must be
    // an ancestor of path (a path equal to stop changes nothing).
    void incrementCounters(const OvPath& path, const OvPath& stop);
    void incrementGauges(const OvPath& path, const OvPath& stop);
    void decrementGauges(const OvPath& path, const OvPath& stop);

    // Counts /volume/<id>/<operation name>/<type> and its ancestors below
    // /volume.
    void recordVolumeOp(int volumeId, uint16_t operation, const OvString& objectType);
    static const wchar_t* volumeOpName(uint16_t operation);

    static OvLogger* s_plog;

private:
    template <class Metric, class Step>
    void walk(std::map<OvPath, Metric*>& metrics, const OvPath& path, const OvPath& stop, const wchar_t* verb,
              Step step);
    OvCounterMetric* addCounterLocked(const OvPath& path);
    OvGaugeMetric* addGaugeLocked(const OvPath& path);

    std::vector<std::unique_ptr<OvMetric>> m_metrics;
    std::map<OvPath, OvCounterMetric*> m_counters;
    std::map<OvPath, OvGaugeMetric*> m_gauges;
    ACE_Thread_Mutex m_lock;
};

// The decimal order of magnitude of value: "0" for 1 to 9, "1" for 10 to 99,
// and so on. value is never 0.
OvString log10Bucket(uint64_t value);
