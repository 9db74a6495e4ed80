/*
 * Watches the folders of a volume on a thread of its own and turns raw change records into events
 * for a listener. run() lets the change monitor fill blocks of m_buffer, and Reader parses them on
 * the buffer's task lane, joining a delete and a following add of the same name into one edit or
 * move. Overflow notices go through the same lane to keep their place among the records. m_lock
 * guards the thread's state: m_running says whether cleanup has run, m_ended announces that it
 * has, and m_joinable marks a thread still to be joined.
 */
#include "OvFsMonitorThread.h"

#include <exception>
#include <typeinfo>
#include <string>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Thread.h>

#include "OvAuditDump.h"
#include "OvException.h"
#include "OvFsChangeParser.h"
#include "OvFsEvent.h"
#include "OvFsEventListener.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvTaskGroup.h"

OvLogger* OvFsMonitorThread::s_plog = ovGetLogger(L"fs.watcher.volume");

namespace {

using MonitorGuard = ACE_Guard<ACE_Thread_Mutex>;
constexpr int kMonitorStopWaitMs = 3000;

// The file name of an event path: the text after its last '/'.
bool monitorFileName(const OvString& path, OvString& name)
{
    // "/v/a/b.txt" gives "b.txt". A path ending in '/' gives an empty name and false, so it cannot
    // be paired with another event.
    const size_t slash = path.rfind(L'/');
    name = slash == OvString::npos ? path : path.substr(slash + 1);
    return !name.empty();
}

OvString monitorParentOf(const OvString& path)
{
    // The slash is kept, so "/v/a/b.txt" gives "/v/a/", while a path without any slash gives an
    // empty parent.
    const size_t slash = path.rfind(L'/');
    return slash == OvString::npos ? OvString() : path.substr(0, slash + 1);
}

// Folders whose names cannot become text, or that hold '\', are never
// watched: what happens inside them could never be synchronised.
bool isUnsyncableFolder(const std::string& relative)
{
    OvString name;
    return !ovFromOsStringStrict(relative.data(), relative.size(), name) || name.find(L'\\') != OvString::npos;
}

} // namespace

// ---------------------------------------------------------------- Reader

OvFsMonitorThread::Reader::Reader(OvFsEventListener* listener, OvTaskGroup& lane)
    : m_listener(listener), m_lane(lane), m_timerGroup(std::make_unique<OvTaskGroup>(lane.getManager(), true, false))
{
    m_timerGroup->start();
}

// Timer tasks carry a bare pointer to this reader, so they have to be stopped before it goes.
OvFsMonitorThread::Reader::~Reader()
{
    stopTimer();
}

void OvFsMonitorThread::Reader::stopTimer()
{
    // The group is started again at once, so that the reader can still set timers after a later
    // start of the monitor. If m_timerArmed stayed set, readDone() would not schedule another one.
    m_timerGroup->stop();
    m_timerGroup->start();
    // The lane is stopped, so nothing of the reader runs meanwhile.
    m_timerArmed = false;
}

// The event is handed over for good: callers release their pointer and do not touch the event
// again.
void OvFsMonitorThread::Reader::pass(OvFsEvent* event)
{
    m_listener->handleFsEvent(event);
}

void OvFsMonitorThread::Reader::passHeld(const wchar_t* why, const OvFsEvent* next)
{
    if (!m_held)
        return;
    OV_LOG(s_plog, 9, L"sending previous " << m_held->describe() << why << (next ? next->describe() : OvString()));
    pass(m_held.release());
}

// Holds back at most one delete, since only the event right after it can turn it into an edit or a
// move. For delete "a/x", delete "a/y", add "b/y", the first delete is sent on when the second
// arrives, and the second joins the add as a move from "a/y" to "b/y". The held delete is a
// member, so a pair split over two batches is still joined.
void OvFsMonitorThread::Reader::read(const char* data, size_t size)
{
    OvFsChangeCursor cursor{data, size, &m_warnedNames};
    // Records that yield no event are skipped, so the loop relies on the parser to advance the
    // cursor for those as well.
    while (cursor.remaining > 0) {
        std::unique_ptr<OvFsEvent> event(new OvFsEvent());
        if (parseDirectoryChange(cursor, *event) != kFsParseReady)
            continue;
        OV_LOG(s_plog, 9, L"parsed unfiltered event " << event->describe());
        const uint8_t operation = event->operation();
        if (operation == OvFsEvent::kDelete) {
            passHeld(L" after unrelated ", event.get());
            m_held = std::move(event);
            continue;
        }
        if (operation == OvFsEvent::kAdd && m_held) {
            OvString heldName;
            OvString addName;
            const bool heldValid = monitorFileName(m_held->src, heldName);
            if (!heldValid)
                OV_LOG(s_plog, 5, L"invalid path in " << m_held->describe());
            if (heldValid && monitorFileName(event->dst, addName) && heldName == addName) {
                // Same name and same parent mean the same path, so the entry was replaced; with a
                // different parent it was moved.
                if (monitorParentOf(m_held->src) == monitorParentOf(event->dst)) {
                    // An entry stood at the name before: should the new one
                    // go again within the hold, the entry's delete stands.
                    event->flags |= OvFsEvent::kData;
                    event->replacesEntry = true;
                    OV_LOG(s_plog, 7, L"changed delete+add to edit at \"" << event->dst << L"\"");
                } else {
                    // Only the operation bits are replaced; the other flags of the add carry over
                    // to the move, whose destination is already in place.
                    event->flags = OvFsEvent::kMove | (event->flags & ~OvFsEvent::kOperationMask);
                    event->src = m_held->src;
                    OV_LOG(s_plog, 7, L"changed delete+add to move from \"" << event->src << L"\" to \""
                                                                              << event->dst << L"\"");
                }
                m_held.reset();
                pass(event.release());
                continue;
            }
        }
        // The held delete goes out first, which keeps the events in the order they were read.
        passHeld(L" after unrelated ", event.get());
        pass(event.release());
    }
}

// Counts the batches that end with a delete still held and keeps a single timer running for them.
// Without the timer, a delete followed by silence would never reach the listener.
void OvFsMonitorThread::Reader::readDone()
{
    if (!m_held)
        return;
    ++m_batchCounter;
    if (!m_timerArmed) {
        m_timerArmed = true;
        scheduleHeldTimer();
    }
}

void OvFsMonitorThread::Reader::scheduleHeldTimer()
{
    m_timerGroup->invoke(new OvInvoke2Task<void (*)(Reader*, uint16_t), Reader*, uint16_t>(
                             m_timerGroup.get(), m_holdDelay, 0, &Reader::timerDue, this, m_batchCounter),
                         0);
}

// Runs in the timer group and does nothing but pass the work to the lane. That keeps m_held and
// the counter on the lane, where read() uses them without a lock.
void OvFsMonitorThread::Reader::timerDue(Reader* self, uint16_t counter)
{
    self->m_lane.invoke(new OvInvoke2Task<void (*)(Reader*, uint16_t), Reader*, uint16_t>(
                            &self->m_lane, &Reader::onHeldTimer, self, counter),
                        0);
}

void OvFsMonitorThread::Reader::onHeldTimer(Reader* self, uint16_t counter)
{
    // If the timer was set at count 1 and another batch has raised it to 2, the delete is held for
    // one more delay, with 2 as the new count. It is sent once a delay passes with the count
    // unchanged.
    if (self->m_held && self->m_batchCounter != counter) {
        // More batches came meanwhile: one of them may still complete it.
        self->scheduleHeldTimer();
        return;
    }
    if (self->m_held) {
        OV_LOG(s_plog, 9, L"sending last " << self->m_held->describe() << L" with counter=" << counter);
        self->pass(self->m_held.release());
    }
    self->m_timerArmed = false;
}

// ---------------------------------------------------------------- monitor

OvFsMonitorThread::OvFsMonitorThread(OvFsEventListener* listener)
    : m_listener(listener), m_buffer(&m_reader), m_reader(listener, m_buffer.lane())
{
}

// stop() gives up after its time limit, so the wait below has none: destruction blocks until the
// thread's cleanup has cleared m_running. The lane and the timers are stopped after that.
OvFsMonitorThread::~OvFsMonitorThread()
{
    stop();
    {
        // The thread touches this object until its cleanup has run.
        MonitorGuard guard(m_lock);
        while (m_running)
            m_ended.wait();
    }
    joinEnded();
    m_buffer.stop();
    m_reader.stopTimer();
}

int OvFsMonitorThread::start(const OvString& volumeKey)
{
    // Has to come before the guard, as joinEnded() takes m_lock itself. It also collects an
    // earlier thread that ended by itself, whose handle would otherwise be overwritten below.
    joinEnded();
    MonitorGuard guard(m_lock);
    if (m_running)
        return kStatusFailed;
    m_volumeKey = volumeKey;
    m_monitor = std::make_unique<ovplatform::ChangeMonitor>(ovToOsString(volumeKey));
    if (!m_monitor->open()) {
        const uint32_t error = ovplatform::getLastError();
        OV_LOG(s_plog, 5, L"Failed opening folder \"" << volumeKey << L"\" for monitoring with error " << error
                                                     << L": " << ovplatform::systemMessage(error));
        m_monitor.reset();
        return kStatusFailed;
    }
    m_buffer.start();
    // The lock is held across the spawn. Even a thread that ends at once cannot clear m_running
    // before its handle and m_joinable have been stored.
    m_running = true;
    ACE_thread_t id = 0;
    if (ACE_Thread::spawn(&OvFsMonitorThread::threadEntry, this, THR_NEW_LWP | THR_JOINABLE, &id, &m_thread) != 0) {
        OV_LOG(s_plog, 5, L"Failed spawning thread to monitor \"" << volumeKey << L"\"");
        m_running = false;
        m_monitor->close();
        m_monitor.reset();
        return kStatusFailed;
    }
    m_joinable = true;
    return kStatusOk;
}

// Fails if no thread is running. It returns kStatusOk even when the time limit passes first, so
// isRunning() is what tells whether the thread has really ended.
int OvFsMonitorThread::stop()
{
    {
        MonitorGuard guard(m_lock);
        if (!m_running)
            return kStatusFailed;
        m_monitor->stop();
        // The deadline is a point in time, so waking early does not lengthen the total wait: 3000
        // * 1000 microseconds, or 3 s, from here. Waiting gives up m_lock, which cleanup() needs
        // in order to finish.
        const ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(0, kMonitorStopWaitMs * 1000);
        while (m_running) {
            if (m_ended.wait(&deadline) != 0)
                break;
        }
    }
    joinEnded();
    return kStatusOk;
}

void OvFsMonitorThread::joinEnded()
{
    // A thread whose cleanup has run is past its last use of this object but
    // still inside the thread library's exit, which touches process-wide state;
    // joining it orders that before whatever the owner does next (up to the
    // process's own exit). One still running is left alone: the bounded stop
    // gave up on it and the destructor waits for it first.
    ACE_hthread_t thread = 0;
    {
        MonitorGuard guard(m_lock);
        if (!m_joinable || m_running)
            return;
        // The handle is claimed under the lock, so of two callers only one joins the thread. The
        // join itself happens outside the lock.
        thread = m_thread;
        m_joinable = false;
    }
    ACE_Thread::join(thread, nullptr);
}

// Fails as long as no start has opened a monitor. The predicate keeps unsyncable folders within
// the tree from being watched.
int OvFsMonitorThread::addFolder(const OvString& path)
{
    MonitorGuard guard(m_lock);
    if (!m_monitor)
        return kStatusFailed;
    if (!m_monitor->addTree(ovToOsString(path), &isUnsyncableFolder)) {
        const uint32_t error = ovplatform::getLastError();
        OV_LOG(s_plog, 5, L"Failed watching folder \"" << path << L"\" with error " << error << L": "
                                                      << ovplatform::systemMessage(error));
        return kStatusFailed;
    }
    return kStatusOk;
}

void OvFsMonitorThread::removeFolder(const OvString& path)
{
    MonitorGuard guard(m_lock);
    if (m_monitor)
        m_monitor->removeTree(ovToOsString(path));
}

bool OvFsMonitorThread::isRunning() const
{
    MonitorGuard guard(m_lock);
    return m_running;
}

void OvFsMonitorThread::dump(OvAuditDump& dump) const
{
    m_buffer.dump(dump);
}

ACE_THR_FUNC_RETURN OvFsMonitorThread::threadEntry(void* self)
{
    static_cast<OvFsMonitorThread*>(self)->run();
    return 0;
}

void OvFsMonitorThread::deliverOverflow(OvFsMonitorThread* self)
{
    self->m_listener->onOverflow(self->m_volumeKey);
}

void OvFsMonitorThread::reportOverflow(ovplatform::ChangeMonitor::OverflowCause cause)
{
    OV_LOG(s_plog, 5, L"WRF-1978: OvFsWatcher dropped fs events. Buffer size: " << kReadSize << L" bytes.");
    if (cause == ovplatform::ChangeMonitor::kWatchLimit)
        OV_LOG(s_plog, 5, L"a folder of \"" << m_volumeKey
                              << L"\" could not be watched: the limit user.max_inotify_watches is reached; its "
                                 L"changes are found by a scan");
    // On the lane, behind the records read before it.
    m_buffer.lane().invoke(new OvInvoke1Task<void (*)(OvFsMonitorThread*), OvFsMonitorThread*>(
                               &m_buffer.lane(), &OvFsMonitorThread::deliverOverflow, this),
                           0);
}

// The outer loop exists for exceptions: both handlers leave more set, so reading resumes with the
// same monitor. A stop, a failed read or a missing buffer clears it and leads to cleanup().
void OvFsMonitorThread::run()
{
    // Read under no lock: stop and the folder calls take it meanwhile.
    ovplatform::ChangeMonitor* monitor = m_monitor.get();
    size_t bytes = 0;
    OV_LOG(s_plog, 8, L"Starting monitoring thread " << ACE_Thread::self());
    bool more = true;
    while (more) {
        try {
            while (more) {
                size_t size = 0;
                // Reports how much the previous read wrote and gets the area for the next one.
                // After a read of 512 bytes this call passes 512, and bytes is then zeroed so that
                // an overflow or an exception later in the pass does not report them a second
                // time.
                char* area = m_buffer.getWriteBuffer(bytes, size);
                bytes = 0;
                if (size > kReadSize)
                    size = kReadSize;
                if (size == 0) {
                    OV_LOG(s_plog, 5, L"blockUntilNextEvent failed getting buffer from rwbuffer");
                    more = false;
                    break;
                }
                // A hook result of 0 or more is taken as an overflow cause and replaces the read
                // for this pass; a negative one lets the read go ahead.
                const int injected = m_readHook ? m_readHook() : -1;
                if (injected >= 0) {
                    reportOverflow(static_cast<ovplatform::ChangeMonitor::OverflowCause>(injected));
                    continue;
                }
                size_t used = 0;
                switch (monitor->readChanges(area, size, used)) {
                case ovplatform::ChangeMonitor::kReadChanges:
                    bytes = used;
                    break;
                // An overflow does not end the thread. The loss is reported through the lane and
                // reading goes on, with bytes left at 0.
                case ovplatform::ChangeMonitor::kReadOverflow:
                    reportOverflow(monitor->lastOverflowCause());
                    break;
                case ovplatform::ChangeMonitor::kReadStopped:
                    more = false;
                    break;
                case ovplatform::ChangeMonitor::kReadFailed: {
                    const uint32_t error = ovplatform::getLastError();
                    OV_LOG(s_plog, 5, L"reading changes failed with error " << error << L": "
                                                                            << ovplatform::systemMessage(error));
                    more = false;
                    break;
                }
                }
            }
        } catch (const OvException& e) {
            OV_LOG(s_plog, 1, L"Unhandled Exception: " << ovWiden(typeid(e).name()) << L": " << e.getMessage()
                                                       << L"; restarting monitoring thread (notifications may have been missed)");
        } catch (...) {
            OV_LOG(s_plog, 1, L"Unhandled Exception (not an OvException); restarting monitoring thread "
                              L"(notifications may have been missed)");
        }
    }
    OV_LOG(s_plog, 8, L"Stopped monitoring thread " << ACE_Thread::self());
    cleanup();
}

void OvFsMonitorThread::cleanup()
{
    // Frees the blocks; a later start takes a fresh one.
    m_buffer.stop();
    // The lock is taken only after the buffer has stopped, so stop() and the folder calls are not
    // blocked meanwhile.
    MonitorGuard guard(m_lock);
    m_monitor->close();
    m_running = false;
    // Both stop() and the destructor may be waiting, hence a broadcast. It is sent with the lock
    // held, so neither can go on before this function has finished with the members.
    m_ended.broadcast();
}
