/*
 * Lowers a gauge under the lock it shares with the inherited operations.
 */
#include "OvGaugeMetric.h"

#include <ace/Guard_T.h>

#include "OvLog.h"
#include "OvObjectFactory.h"

OvLogger* OvGaugeMetric::s_plog = ovGetLogger(L"framework.metric");

namespace {
OvObjectFactoryT<OvGaugeMetric> s_gaugeMetricFactory(L"OvGaugeMetric", L"OvMetric");
}

void OvGaugeMetric::decr()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    // The value is unsigned and would wrap to the largest 64-bit number. Test and decrement share
    // one guard, so no other thread can change the value between them.
    if (m_value == 0) {
        OV_LOG(s_plog, 5, L"OvGaugeMetric::decr - underflow detected for metric " << L"path=" << m_path << L" val="
                                                                                  << m_value);
        return;
    }
    --m_value;
}
