// Turns the byte counts that connections publish ("network" events) into
// upload and download rates for the status display: adds them up, closes a
// sample once a second on a thread of its own, keeps the last five samples
// per direction and hands their means to its handler. Owned, started and
// stopped by the sync status manager.
//
// Threads: the event delivery group adds bytes; the sampling thread samples
// and calls the handler (outside the lock); the owner starts, stops, dumps
// and replaces the handler. One lock guards all state.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include <ace/Thread.h>
#include <ace/Thread_Mutex.h>

#include "OvCountdown.h"
#include "OvPlatformEventListener.h"

class OvAuditDump;
class OvBandwidthHandler;
class OvLogger;
class OvPlatformEvent;

class OvBandwidthMeter : public OvPlatformEventListener {
public:
    static constexpr size_t kMaxSamples = 5;

    // Paces the sampling thread: one sample per wait. The default waits one
    // wall-clock second on the stop latch; tests step it by hand.
    class Pacer {
    public:
        virtual ~Pacer() = default;
        // Waits until the next sample is due; true when stop was counted
        // down first (the thread then ends).
        virtual bool wait(OvCountdown& stop) = 0;
        // stop has been counted down: a wait that does not watch the latch
        // must end now.
        virtual void stopping() {}
    };

    // Registers for network events on a group of its own on the shared
    // thread task manager. pacer: null for the wall clock.
    explicit OvBandwidthMeter(std::unique_ptr<Pacer> pacer = nullptr);
    // Stops the thread if it still runs, then unregisters.
    ~OvBandwidthMeter() override;
    OvBandwidthMeter(const OvBandwidthMeter&) = delete;
    OvBandwidthMeter& operator=(const OvBandwidthMeter&) = delete;

    // Replaces the handler; the old one goes once no call to it is running.
    void setHandler(std::unique_ptr<OvBandwidthHandler> handler);

    // Spawns the sampling thread (once: the stop latch is not reset, so a
    // stopped meter stays stopped). A failed spawn throws OvSysException.
    void start();
    // Ends the sampling thread and waits for it.
    void stop();
    bool isRunning();

    bool acceptsEvent(OvPlatformEvent* event) override;
    void handleEvent(OvPlatformEvent* event) override;

    // "bandwidth_meter" (sent, received, running, thread) with "samples"
    // (upload, download: newest first, joined by "; ").
    void dumpStatus(OvAuditDump& dump);

    static OvLogger* s_plog;

private:
    static ACE_THR_FUNC_RETURN threadEntry(void* meter);
    void run();
    void takeSample();
    void notifyHandler();

    std::unique_ptr<Pacer> m_pacer;
    ACE_Thread_Mutex m_lock;
    ACE_thread_t m_threadId{};
    bool m_running = false;
    std::deque<uint32_t> m_uploadSamples;
    std::deque<uint32_t> m_downloadSamples;
    uint32_t m_sent = 0;
    uint32_t m_received = 0;
    // Shared with a handler call in progress, which keeps a replaced handler
    // alive until it returns.
    std::shared_ptr<OvBandwidthHandler> m_handler;
    OvCountdown m_stopLatch{1};
};
