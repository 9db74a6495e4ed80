/*
 * Network events add bytes to m_sent and m_received until the sampling thread wakes, turns both
 * into kilobits, puts them at the front of two deques and zeroes the counters. The thread then
 * averages the deques under the lock and calls the handler after releasing it. Stopping counts the
 * latch down, tells the pacer and joins the thread.
 */
#include "OvBandwidthMeter.h"

#include <cerrno>
#include <sstream>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Thread_Manager.h>

#include "OvAuditDump.h"
#include "OvBandwidthHandler.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPlatformEventTypes.h"

// The meter serves the sync status; its failures are read there.
OvLogger* OvBandwidthMeter::s_plog = ovGetLogger(L"datastore.sync.manager");

namespace {

using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;

class WallClockPacer : public OvBandwidthMeter::Pacer {
public:
    // The latch takes an absolute deadline, hence the current time plus one second rather than a
    // plain interval.
    bool wait(OvCountdown& stop) override { return stop.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(1)); }
};

// Bytes of one second in kilobits. Computed wide: bytes * 8 passes 32 bits
// from 512 MiB a second on.
uint32_t kilobits(uint32_t bytes) { return static_cast<uint32_t>(uint64_t(bytes) * 8 / 1024); }

// Divides by the samples held, not by kMaxSamples, so the first seconds are not understated: 100
// and 300 give 200. The sum is 64 bits wide because five 32-bit samples can exceed 32 bits.
uint32_t mean(const std::deque<uint32_t>& samples)
{
    if (samples.empty())
        return 0;
    uint64_t sum = 0;
    for (uint32_t sample : samples)
        sum += sample;
    return static_cast<uint32_t>(sum / samples.size());
}

OvString joined(const std::deque<uint32_t>& samples)
{
    std::wostringstream out;
    for (size_t i = 0; i < samples.size(); ++i)
        out << (i ? L"; " : L"") << samples[i];
    return out.str();
}

} // namespace

OvBandwidthMeter::OvBandwidthMeter(std::unique_ptr<Pacer> pacer)
    : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)),
      m_pacer(pacer ? std::move(pacer) : std::make_unique<WallClockPacer>())
{
    // Done last, when all members are built, since events may arrive from here on.
    attach();
}

OvBandwidthMeter::~OvBandwidthMeter()
{
    // The thread uses the members and must have ended before they are destroyed.
    stop();
    detach();
}

void OvBandwidthMeter::setHandler(std::unique_ptr<OvBandwidthHandler> handler)
{
    // Declared before the guard, the old handler goes after the lock is
    // released: its destructor is foreign code.
    std::shared_ptr<OvBandwidthHandler> previous;
    MutexGuard guard(m_lock);
    previous.swap(m_handler);
    m_handler = std::move(handler);
}

void OvBandwidthMeter::start()
{
    MutexGuard guard(m_lock);
    if (m_running)
        return;
    // The guard is held across the spawn, so stop cannot see m_running set before m_threadId is
    // filled in.
    m_running = true;
    if (ACE_Thread_Manager::instance()->spawn(&OvBandwidthMeter::threadEntry, this, THR_NEW_LWP | THR_JOINABLE,
                                              &m_threadId) == -1) {
        // errno is saved before later calls can change it. Clearing m_running keeps stop from
        // joining a thread that was not created.
        const int err = errno;
        m_running = false;
        OV_THROW(OvSysException(err));
    }
}

void OvBandwidthMeter::stop()
{
    {
        MutexGuard guard(m_lock);
        if (!m_running)
            return;
        m_running = false;
    }
    // The lock is released by now because the sampling thread needs it to finish its round;
    // joining under it would deadlock. The handler must not call stop, as it runs on the thread
    // being joined.
    m_stopLatch.countDown();
    m_pacer->stopping();
    ACE_Thread_Manager::instance()->join(m_threadId);
}

bool OvBandwidthMeter::isRunning()
{
    MutexGuard guard(m_lock);
    return m_running;
}

bool OvBandwidthMeter::acceptsEvent(OvPlatformEvent* event) { return dynamic_cast<OvNetworkEvent*>(event) != nullptr; }

void OvBandwidthMeter::handleEvent(OvPlatformEvent* event)
{
    // The cast also yields null for a null event, so both that and other event types are ignored.
    const auto* network = dynamic_cast<const OvNetworkEvent*>(event);
    if (!network)
        return;
    MutexGuard guard(m_lock);
    if (network->isIncoming())
        m_received += network->getBytes();
    else
        m_sent += network->getBytes();
}

ACE_THR_FUNC_RETURN OvBandwidthMeter::threadEntry(void* meter)
{
    static_cast<OvBandwidthMeter*>(meter)->run();
    return 0;
}

void OvBandwidthMeter::run()
{
    // A stop ends the loop without a last sample; bytes counted since the previous one stay in the
    // counters.
    while (!m_pacer->wait(m_stopLatch)) {
        takeSample();
        notifyHandler();
    }
}

void OvBandwidthMeter::takeSample()
{
    MutexGuard guard(m_lock);
    // Both deques grow and shrink together, so one size check serves both. Sampling and zeroing
    // share one guard, so no bytes are lost or counted twice between them. With 1048576 bytes
    // sent, 8192 goes to the front.
    if (m_uploadSamples.size() >= kMaxSamples) {
        m_uploadSamples.pop_back();
        m_downloadSamples.pop_back();
    }
    m_uploadSamples.push_front(kilobits(m_sent));
    m_downloadSamples.push_front(kilobits(m_received));
    m_sent = 0;
    m_received = 0;
}

void OvBandwidthMeter::notifyHandler()
{
    // Declared outside the locked block: if setHandler replaces the handler meanwhile, this may be
    // the last reference, and the destructor then runs without the lock.
    std::shared_ptr<OvBandwidthHandler> handler;
    uint32_t upload = 0;
    uint32_t download = 0;
    {
        MutexGuard guard(m_lock);
        upload = mean(m_uploadSamples);
        download = mean(m_downloadSamples);
        handler = m_handler;
    }
    if (!handler)
        return;
    // An exception leaving the thread would end the process; the next
    // second tries again.
    try {
        handler->handleBandwidth(upload, download);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"bandwidth handler failed: " << e);
    }
}

void OvBandwidthMeter::dumpStatus(OvAuditDump& dump)
{
    MutexGuard guard(m_lock);
    dump.beginElement(L"bandwidth_meter");
    // These two are raw bytes since the last sample, while the samples below are in kilobits.
    dump.addAttribute(L"sent", m_sent);
    dump.addAttribute(L"received", m_received);
    dump.addAttribute(L"running", m_running);
    dump.addAttribute(L"thread", static_cast<uint64_t>(m_threadId));
    dump.beginElement(L"samples");
    dump.addAttribute(L"upload", joined(m_uploadSamples));
    dump.addAttribute(L"download", joined(m_downloadSamples));
    dump.endElement();
    dump.endElement();
}
