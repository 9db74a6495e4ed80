/*
 * Performs each change and read of the value under the metric's lock, so concurrent increments are
 * not lost.
 */
#include "OvMetric.h"

#include <ace/Guard_T.h>

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvMetric> s_metricFactory(L"OvMetric", L"OvObject");
}

void OvMetric::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    // Keeps the stored value consistent with concurrent increments. getPath takes no lock, so a
    // load must not overlap with readers of the path.
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    OvRecordExchangeT<OvPath>::exchange(m_path, "path", context);
    OvRecordExchangeT<uint64_t>::exchange(m_value, "value", context);
}

void OvMetric::set(uint64_t value)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_value = value;
}

void OvMetric::incr()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    ++m_value;
}

uint64_t OvMetric::getValue() const
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_value;
}
