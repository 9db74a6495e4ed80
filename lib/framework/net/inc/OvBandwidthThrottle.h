// The output pacing of one connection, consulted on every writable event.
// Until upload throttling is configured it lets every write through: it never
// pauses output and never reports the socket as blocked.
#pragma once

#include <cstdint>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

class OvConnection;

class OvBandwidthThrottle {
public:
    using OutputGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    // The socket's send-buffer size and the point where it reports itself
    // writable again; set before the connection writes.
    void setSocketBufParams(uint32_t bufferSize, uint32_t lowWaterMark);
    // A send took only part of the data.
    void notifyIOBlocked();
    // The socket became writable. True means: do not write now (the guard
    // was released and the connection's throttled-write timer will resume
    // output).
    bool notifyIOReady(OvConnection& connection, OutputGuard& guard);
    // The throttled-write timer fired: resumes the connection's output.
    void timerExpired(OvConnection& connection);

    bool isThrottling() const { return false; }
    bool isBlocked() const { return false; }
    uint32_t getBufferSize() const { return m_bufferSize; }
    uint32_t getLowWaterMark() const { return m_lowWaterMark; }

private:
    uint32_t m_bufferSize = 0;
    uint32_t m_lowWaterMark = 0;
};
