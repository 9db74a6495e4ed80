/*
 * Reports the whole seconds since its construction as one gauge, computed at each read and 0 if
 * the clock was set back.
 */
#include "OvUptimeMetricProvider.h"



OvUptimeMetricProvider::OvUptimeMetricProvider() : m_startTime(std::time(nullptr)), m_uptime(OvPath(L"gauge:/uptime"))
{
}

std::vector<OvMetric*> OvUptimeMetricProvider::getMetrics()
{
    const std::time_t now = std::time(nullptr);
    m_uptime.set(now > m_startTime ? static_cast<uint64_t>(now - m_startTime) : 0);
    return {&m_uptime};
}

OvUptimeMetricProvider::~OvUptimeMetricProvider()
{
    // Unregisters while m_uptime still exists, since a listing may be reading it.
    unregisterProvider();
}
