/*
 * Pairs two growing counters with a gauge: after two openings and one closing they read 2, 1 and
 * 1.
 */
#include "OvConnectionMetrics.h"

OvConnectionMetrics::OvConnectionMetrics()
    : m_opened(OvPath(L"/connection/opened")), m_closed(OvPath(L"/connection/closed")),
      m_open(OvPath(L"gauge:/connection/open"))
{
}

OvConnectionMetrics::~OvConnectionMetrics()
{
    unregisterProvider();
}

std::vector<OvMetric*> OvConnectionMetrics::getMetrics()
{
    return {&m_opened, &m_closed, &m_open};
}

void OvConnectionMetrics::connectionOpened()
{
    // Each metric locks separately, so a reader may briefly see the counter raised before the
    // gauge.
    m_opened.incr();
    m_open.incr();
}

void OvConnectionMetrics::connectionClosed()
{
    m_closed.incr();
    m_open.decr();
}
