#include "OvBandwidthThrottle.h"

#include "OvConnection.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"datastore.bandwidth_throttle");
} // namespace

void OvBandwidthThrottle::setSocketBufParams(uint32_t bufferSize, uint32_t lowWaterMark)
{
    OV_LOG(s_plog, 8, L"setSocketBufParams - buffer size = " << bufferSize << L", low water mark = " << lowWaterMark);
    m_bufferSize = bufferSize;
    m_lowWaterMark = lowWaterMark;
}

void OvBandwidthThrottle::notifyIOBlocked() {}

bool OvBandwidthThrottle::notifyIOReady(OvConnection&, OutputGuard&)
{
    OV_LOG(s_plog, 9, L"notifyIOReady: throttle disabled");
    return false;
}

void OvBandwidthThrottle::timerExpired(OvConnection& connection)
{
    OutputGuard guard(connection.getOutputLock());
    connection.purgeMsgQ(false, guard);
}
