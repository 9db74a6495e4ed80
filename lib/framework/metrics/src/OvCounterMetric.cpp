/*
 * Registers the counter class by name with the object factory; counting itself is inherited.
 */
#include "OvCounterMetric.h"

#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvCounterMetric> s_counterMetricFactory(L"OvCounterMetric", L"OvMetric");
}
