#include "OvCounterMetric.h"

#include "OvObjectFactory.h"

namespace {
OvObjectFactoryT<OvCounterMetric> s_factory(L"OvCounterMetric", L"OvMetric");
}
