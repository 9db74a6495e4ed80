// The output pacing of one connection: keeps uploads to a configured share of
// the time without knowing the link's speed. Whenever the socket refused data
// it measures how long the send buffer took to drain, derives the time the
// rest of the buffer needs, and adds an idle pause so that on average the
// connection sends during the configured percentage of the time. The first
// part of every period (the burst) is not throttled; after the reset time a
// new period starts. Parameters come from the throttle source (the
// connection manager), which tells every throttle when they change.
//
// Threads: the connection's output path (event loop) calls blocked, ready and
// timer with the connection's output lock held; the source's notification
// comes from the thread that changed the parameters, with the source's own
// and listener locks held. Lock orders: output lock, then the throttle lock;
// source lock, then listener lock, then the throttle lock (the accessors take
// the source lock again, recursively).
#pragma once

#include <cstdint>
#include <functional>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvConnectionThrottleConfigListener.h"
#include "OvThrottleConfigSource.h"

class OvConnection;

class OvBandwidthThrottle : public OvConnectionThrottleConfigListener {
public:
    using OutputGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
    // Milliseconds in 32 bits; wraps, differences are taken unsigned.
    using MillisecondClock = std::function<uint32_t()>;

    // Reads the source's parameters and registers with it; without a source
    // the throttle never delays. Without a clock the monotonic clock is used.
    explicit OvBandwidthThrottle(OvThrottleConfigSource* source = OvThrottleConfigSource::processWide(),
                                 MillisecondClock clock = MillisecondClock());
    ~OvBandwidthThrottle() override;
    OvBandwidthThrottle(const OvBandwidthThrottle&) = delete;
    OvBandwidthThrottle& operator=(const OvBandwidthThrottle&) = delete;

    // The socket's send-buffer size and the point where it reports itself
    // writable again; set before the connection writes.
    void setSocketBufParams(uint32_t bufferSize, uint32_t lowWaterMark);
    // A send took only part of the data.
    void notifyIOBlocked();
    // The socket became writable. True means: do not write now (the guard
    // was released and the connection's throttled-write timer will resume
    // output).
    bool notifyIOReady(OvConnection& connection, OutputGuard& guard);
    // The throttled-write timer fired: ends the pause and resumes output.
    void timerExpired(OvConnection& connection);

    void throttleConfigChanged(OvThrottleConfigSource& source) override;

    // The accounting of notifyIOReady and timerExpired without the
    // connection: the pause in milliseconds that the socket's readiness calls
    // for (0: write now, and nothing is throttling), and the end of a pause.
    uint32_t onReady();
    void onPauseEnded();

    bool isThrottling();
    bool isBlocked();
    uint32_t getBufferSize() const { return m_bufferSize; }
    uint32_t getLowWaterMark() const { return m_lowWaterMark; }
    uint32_t getBlockedTime();
    uint32_t getThrottleTime();

    static uint32_t monotonicMilliseconds();

private:
    void loadParams(OvThrottleConfigSource& source);

    OvThrottleConfigSource* m_source;
    MillisecondClock m_clock;
    uint32_t m_utilization = 0;
    uint32_t m_burst = 0;
    uint32_t m_reset = 0;
    uint32_t m_blockedTime = 0;
    uint32_t m_throttleTime = 0;
    uint32_t m_blockStart = 0;
    bool m_blocked = false;
    bool m_throttling = false;
    uint32_t m_lowWaterMark = 0;
    uint32_t m_bufferSize = 0;
    bool m_enabled = false;
    ACE_Thread_Mutex m_lock;
};
