/*
 * Counts an event on a path and its ancestors by walking upwards and creating missing metrics on
 * the way. m_metrics owns the metrics, while the two maps hold raw pointers into it for lookup by
 * path. One lock covers these containers and a whole walk; each metric's own lock is taken inside
 * it.
 */
#include "OvMetricAggregator.h"

#include <cmath>

#include <ace/Guard_T.h>

#include "OvCounterMetric.h"
#include "OvGaugeMetric.h"
#include "OvLog.h"

OvLogger* OvMetricAggregator::s_plog = ovGetLogger(L"metric.aggregator");

OvMetricAggregator::OvMetricAggregator() = default;

OvMetricAggregator::~OvMetricAggregator()
{
    // Comes before m_lock is taken: a reader holding the manager's lock calls getMetrics, which
    // waits for m_lock, so the opposite order could deadlock.
    unregisterProvider();
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    // The maps go first, so they do not point at deleted metrics.
    m_counters.clear();
    m_gauges.clear();
    m_metrics.clear();
}

std::vector<OvMetric*> OvMetricAggregator::getMetrics()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    std::vector<OvMetric*> result;
    result.reserve(m_metrics.size());
    for (const auto& metric : m_metrics)
        result.push_back(metric.get());
    // The pointers stay valid after the lock is released, because metrics are removed only in the
    // destructor.
    return result;
}

// The caller holds m_lock. The raw pointer survives the move into m_metrics, since only the owning
// pointer moves, not the metric. Adding a path again points the map at a new counter, while the
// earlier one stays in the list.
OvCounterMetric* OvMetricAggregator::addCounterLocked(const OvPath& path)
{
    auto counter = std::make_unique<OvCounterMetric>(path);
    OvCounterMetric* raw = counter.get();
    m_counters[path] = raw;
    m_metrics.push_back(std::move(counter));
    return raw;
}

OvGaugeMetric* OvMetricAggregator::addGaugeLocked(const OvPath& path)
{
    auto gauge = std::make_unique<OvGaugeMetric>(OvPath(L"gauge:" + path.getPath()));
    OvGaugeMetric* raw = gauge.get();
    // Keyed by the plain path, so a walk can look gauges up by the same ancestors as counters.
    m_gauges[path] = raw;
    m_metrics.push_back(std::move(gauge));
    return raw;
}

OvCounterMetric* OvMetricAggregator::addCounter(const OvPath& path)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return addCounterLocked(path);
}

OvGaugeMetric* OvMetricAggregator::addGauge(const OvPath& path)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return addGaugeLocked(path);
}

OvCounterMetric* OvMetricAggregator::findCounter(const OvPath& path)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto it = m_counters.find(path);
    return it == m_counters.end() ? nullptr : it->second;
}

OvGaugeMetric* OvMetricAggregator::findGauge(const OvPath& path)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto it = m_gauges.find(path);
    return it == m_gauges.end() ? nullptr : it->second;
}

template <class Metric, class Step>
void OvMetricAggregator::walk(std::map<OvPath, Metric*>& metrics, const OvPath& path, const OvPath& stop,
                              const wchar_t* verb, Step step)
{
    // Held for the whole walk, so two threads cannot both create the metric of one path. This is
    // why the helpers ending in Locked are called here and not addCounter or addGauge.
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    // A stop path that is not an ancestor would walk to the root and past
    // it; the root's parent is the root, so stop there as well.
    for (OvPath at = path; at != stop && !at.isEmpty(); at = at.getParent()) {
        auto it = metrics.find(at);
        Metric* metric = nullptr;
        // The branch is chosen at compile time, as the two helpers return different pointer types
        // and only one fits Metric.
        if (it != metrics.end())
            metric = it->second;
        else if constexpr (std::is_same_v<Metric, OvCounterMetric>)
            metric = addCounterLocked(at);
        else
            metric = addGaugeLocked(at);
        OV_LOG(s_plog, 8, verb << at << L" by " << 1);
        step(*metric);
        if (at.getParent() == at)
            break;
    }
}

void OvMetricAggregator::incrementCounters(const OvPath& path, const OvPath& stop)
{
    walk(m_counters, path, stop, L"Incrementing counter ", [](OvCounterMetric& m) { m.incr(); });
}

void OvMetricAggregator::incrementGauges(const OvPath& path, const OvPath& stop)
{
    walk(m_gauges, path, stop, L"Incrementing gauge ", [](OvGaugeMetric& m) { m.incr(); });
}

// A gauge missing on the way is created at 0, so its decrement logs an underflow and leaves it at
// 0.
void OvMetricAggregator::decrementGauges(const OvPath& path, const OvPath& stop)
{
    walk(m_gauges, path, stop, L"Decrementing gauge ", [](OvGaugeMetric& m) { m.decr(); });
}

const wchar_t* OvMetricAggregator::volumeOpName(uint16_t operation)
{
    switch (operation) {
    case 1: return L"close_query";
    case 2: return L"execute_query";
    case 3: return L"save_object";
    case 4: return L"remove_object";
    case 5: return L"create_object";
    case 6: return L"update_object";
    case 7: return L"match_query";
    // Code 0 and all codes above 7 land here as well.
    default: return L"open_query";
    }
}

// Volume 7, operation 3 and type File raise three counters: /volume/7/save_object/File,
// /volume/7/save_object and /volume/7. The /volume counter is left alone because it is the stop
// path.
void OvMetricAggregator::recordVolumeOp(int volumeId, uint16_t operation, const OvString& objectType)
{
    const OvPath stop(L"/volume");
    OvPath path = stop;
    path.append(OvPath(std::to_wstring(volumeId)));
    path.append(OvPath(volumeOpName(operation)));
    path.append(OvPath(objectType));
    incrementCounters(path, stop);
}

OvString log10Bucket(uint64_t value)
{
    // Digits counted exactly: the floating-point logarithm rounds 999...9
    // values near a power of ten up to the next bucket.
    int magnitude = 0;
    // Each division drops one digit: 999 goes to 99 and 9, giving "2", while 1000 takes three
    // steps and gives "3".
    for (uint64_t v = value; v >= 10; v /= 10)
        ++magnitude;
    return std::to_wstring(magnitude);
}
