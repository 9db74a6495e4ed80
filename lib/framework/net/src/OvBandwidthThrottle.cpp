/*
 * Slows a connection's output to a configured share of the rate at which its peer takes data. When
 * the socket blocks, notifyIOBlocked notes the start; when it can be written again, onReady
 * measures the wait and works out a pause, which notifyIOReady turns into a timer. The timer leads
 * to timerExpired, which ends the pause and writes the queue again. Waits within the burst
 * allowance cost no pause. The counters and flags are kept under m_lock, which is taken inside the
 * connection's output lock.
 */
#include "OvBandwidthThrottle.h"

#include <atomic>
#include <chrono>

#include "OvConnection.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"datastore.bandwidth_throttle");

std::atomic<OvThrottleConfigSource*> s_processWide{nullptr};
} // namespace

OvThrottleConfigSource* OvThrottleConfigSource::processWide()
{
    return s_processWide.load();
}

void OvThrottleConfigSource::setProcessWide(OvThrottleConfigSource* source)
{
    s_processWide.store(source);
}

uint32_t OvBandwidthThrottle::monotonicMilliseconds()
{
    // Steady, so that a change of the wall clock never shows up as a blocked
    // time of hours or of minus a few seconds.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The count wraps after about 49.7 days; onReady subtracts unsigned, so a start at 4294967290
    // and an end at 10 still give 16 ms.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

OvBandwidthThrottle::OvBandwidthThrottle(OvThrottleConfigSource* source, MillisecondClock clock)
    : m_source(source), m_clock(clock ? std::move(clock) : MillisecondClock(&monotonicMilliseconds))
{
    if (!m_source)
        return;
    // Loaded before the listener is registered, when no change can be reported yet, hence without
    // m_lock.
    loadParams(*m_source);
    if (m_enabled)
        OV_LOG(s_plog, 8, L"throttle args: " << L"burst=" << m_burst << L"ms, " << L"reset=" << m_reset << L"ms, "
                                             << L"utilization=" << m_utilization << L"%");
    else
        OV_LOG(s_plog, 8, L"throttle disabled via connection manager");
    m_source->addThrottleListener(this);
}

OvBandwidthThrottle::~OvBandwidthThrottle()
{
    // Waits for a notification that is running on another thread.
    if (m_source)
        m_source->removeThrottleListener(this);
}

void OvBandwidthThrottle::loadParams(OvThrottleConfigSource& source)
{
    m_enabled = source.isThrottleConfigured();
    if (m_enabled) {
        unsigned burst = 0, reset = 0, utilization = 0;
        source.getThrottleParams(burst, reset, utilization);
        m_burst = burst;
        m_reset = reset;
        m_utilization = utilization;
    }
}

void OvBandwidthThrottle::setSocketBufParams(uint32_t bufferSize, uint32_t lowWaterMark)
{
    OV_LOG(s_plog, 8, L"setSocketBufParams - buffer size = " << bufferSize << L", low water mark = " << lowWaterMark);
    m_bufferSize = bufferSize;
    m_lowWaterMark = lowWaterMark;
}

void OvBandwidthThrottle::notifyIOBlocked()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (m_enabled) {
        m_blockStart = m_clock();
        m_blocked = true;
    }
}

uint32_t OvBandwidthThrottle::onReady()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (!m_enabled) {
        OV_LOG(s_plog, 9, L"notifyIOReady: throttle disabled");
        return 0;
    }
    if (!m_blocked) {
        OV_LOG(s_plog, 9, L"notifyIOReady: not throttling (socket was not blocked)");
        return 0;
    }
    const uint32_t elapsed = m_clock() - m_blockStart;
    // Decides the log line alone: with a burst of 500, 400 used and 150 elapsed, 100 < 150 marks
    // the crossing. The first test keeps the subtraction from wrapping.
    if (m_blockedTime < m_burst && m_burst - m_blockedTime < elapsed)
        OV_LOG(s_plog, 8, L"burst complete.  beginning throttle interval");
    m_blockedTime += elapsed;
    m_blocked = false;
    m_blockStart = 0;
    if (m_blockedTime <= m_burst) {
        OV_LOG(s_plog, 9, L"notifyIOReady: not throttling: " << m_blockedTime << L" into ramp-up burst period of "
                                                             << m_burst << L"ms");
        return 0;
    }
    // Without a drained share of the buffer there is no rate to measure (and
    // the drain formula would divide by zero).
    if (m_lowWaterMark == 0 || m_bufferSize <= m_lowWaterMark) {
        OV_LOG(s_plog, 9, L"notifyIOReady: bypassing throttle for lack of socket params");
        return 0;
    }
    const uint32_t drained = m_bufferSize - m_lowWaterMark;
    // The time the peer needs for the rest of the buffer at the measured rate: with a buffer of
    // 64000, a mark of 16000 and 300 ms blocked, 48000 bytes went out, so the remaining 16000 take
    // 100 ms.
    const uint32_t drain = static_cast<uint32_t>(static_cast<uint64_t>(m_lowWaterMark) * elapsed / drained);
    if (OV_LOG_ENABLED(s_plog, 8)) {
        const double rate = drained * 8.0 / (elapsed / 1000.0) / 1000.0;
        OV_LOG(s_plog, 8, L"Calculated send rate:       " << rate);
    }
    // Idle time on top of the drain: at a utilization of 75, 25 percent of 300 + 100 ms is 100 ms,
    // which makes the whole pause 200 ms.
    const uint32_t empty =
        static_cast<uint32_t>((100u - m_utilization) * (static_cast<uint64_t>(elapsed) + drain) / 100u);
    m_throttleTime += empty;
    const uint32_t total = drain + empty;
    OV_LOG(s_plog, 9, L"notifyIOReady: throttling. drain=" << drain << L"ms, empty=" << empty << L"ms, total_delay="
                                                            << total << L"ms, elapsed_throttle_time= "
                                                            << m_throttleTime << L"ms");
    m_throttling = true;
    return total;
}

bool OvBandwidthThrottle::notifyIOReady(OvConnection& connection, OutputGuard& guard)
{
    const uint32_t delay = onReady();
    if (delay == 0)
        return false;
    // onReady set m_throttling while this lock was held, so a writer that gets it now sees the
    // pause and only queues. Returning true tells the caller that the guard is no longer held.
    guard.release();
    ACE_Time_Value when;
    when.msec(static_cast<long>(delay));
    if (connection.scheduleTimer(when, OvConnection::TIMER_THROTTLED_WRITE) == -1) {
        // The connection is going away: nothing will resume it.
        ACE_Guard<ACE_Thread_Mutex> lock(m_lock);
        m_throttling = false;
    }
    return true;
}

void OvBandwidthThrottle::onPauseEnded()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (!m_enabled)
        return;
    m_throttling = false;
    // With m_reset at 0 the burst is not renewed here. Otherwise both counters start again from 0
    // once their sum passes it, and the next waits are free up to m_burst.
    if (m_reset != 0 && m_blockedTime + m_throttleTime > m_reset) {
        OV_LOG(s_plog, 8, L"beginning new burst: " << m_blockedTime << L"ms blocked, " << m_throttleTime
                                                   << L" ms throttled, " << m_burst << L" ms rampup this period");
        m_blocked = false;
        m_throttleTime = 0;
        m_blockedTime = 0;
    }
}

// Keeps the output lock from the end of the pause through the purge, so that no other writer gets
// in between.
void OvBandwidthThrottle::timerExpired(OvConnection& connection)
{
    OutputGuard guard(connection.getOutputLock());
    onPauseEnded();
    connection.purgeMsgQ(false, guard);
}

void OvBandwidthThrottle::throttleConfigChanged(OvThrottleConfigSource& source)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    loadParams(source);
    // Switching off forgets the accounts; a change that leaves the throttle on keeps them and
    // applies the new parameters from the next wait.
    if (!m_enabled) {
        m_throttling = false;
        m_blocked = false;
        m_throttleTime = 0;
        m_blockedTime = 0;
    }
}

bool OvBandwidthThrottle::isThrottling()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_throttling;
}

bool OvBandwidthThrottle::isBlocked()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_blocked;
}

uint32_t OvBandwidthThrottle::getBlockedTime()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_blockedTime;
}

uint32_t OvBandwidthThrottle::getThrottleTime()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_throttleTime;
}
