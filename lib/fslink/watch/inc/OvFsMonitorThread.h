// The change monitor of one monitored volume: one thread that only waits for
// the system's change records and hands each filled area to the buffer, and
// a reader on the buffer's serial lane that turns the records into events for
// the volume, joining a delete with a following add of the same name into one
// move or edit. Created and owned by the monitored volume; start, stop and
// the folder calls come from its callers' threads, events leave on the lane.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include "OvFsChangeParser.h"
#include "OvPlatformChangeMonitor.h"
#include "OvReadWriteBuffer.h"
#include "OvString.h"

class OvAuditDump;
class OvFsEventListener;
class OvLogger;
class OvTaskGroup;
struct OvFsEvent;

class OvFsMonitorThread {
public:
    static constexpr int kStatusOk = 0;
    static constexpr int kStatusFailed = 5;
    // What one read offers the system at most, and what the overflow line names.
    static constexpr size_t kReadSize = 0x40000;

    // Parses areas into events and holds a lone delete until it is known
    // not to be the first half of a move or an edit in place.
    class Reader : public OvReadWriteBuffer::Reader {
    public:
        Reader(OvFsEventListener* listener, OvTaskGroup& lane);
        ~Reader() override;

        void read(const char* data, size_t size) override;
        void readDone() override;

        // How long a lone delete waits for a batch that might complete it.
        void setHoldDelay(const ACE_Time_Value& delay) { m_holdDelay = delay; }
        // Cancels a waiting timer. Only with the lane stopped: the timer's
        // state belongs to the lane.
        void stopTimer();

    private:
        void pass(OvFsEvent* event);
        void passHeld(const wchar_t* why, const OvFsEvent* next);
        void scheduleHeldTimer();
        static void timerDue(Reader* self, uint16_t counter);
        static void onHeldTimer(Reader* self, uint16_t counter);

        OvFsEventListener* m_listener;
        OvTaskGroup& m_lane;
        // The timer's wait runs apart from the lane, which it would block;
        // its expiry then runs on the lane.
        std::unique_ptr<OvTaskGroup> m_timerGroup;
        std::unique_ptr<OvFsEvent> m_held;
        uint16_t m_batchCounter = 0;
        bool m_timerArmed = false;
        ACE_Time_Value m_holdDelay{2, 0};
        OvFsUnsyncableNames m_warnedNames;
    };

    // listener: the monitored volume, not owned.
    explicit OvFsMonitorThread(OvFsEventListener* listener);
    ~OvFsMonitorThread();
    OvFsMonitorThread(const OvFsMonitorThread&) = delete;
    OvFsMonitorThread& operator=(const OvFsMonitorThread&) = delete;

    // Opens the monitor of volumeKey (a mount point and '/') and starts the
    // thread; 5 when it runs already or cannot start. A monitor whose thread
    // ended may start again.
    int start(const OvString& volumeKey);
    // Wakes the thread and waits up to 3000 ms for it to end; 5 when it was
    // not running.
    int stop();
    // Watches a folder on the volume and everything below it; folders whose
    // names cannot be synchronised are not entered. 5 when it cannot.
    int addFolder(const OvString& path);
    void removeFolder(const OvString& path);
    bool isRunning() const;
    void dump(OvAuditDump& dump) const;

    // Called by the reading thread before each wait for changes: tests hold
    // the reader with it, or stand in for a system limit they cannot reach by
    // returning an ovplatform::ChangeMonitor::OverflowCause, which the read
    // then reports as an overflow of that cause; -1 reads as usual. Set only
    // while the monitor is not running.
    using ReadHook = std::function<int()>;
    void setReadHook(ReadHook hook) { m_readHook = std::move(hook); }

    Reader& reader() { return m_reader; }
    const OvReadWriteBuffer& buffer() const { return m_buffer; }

private:
    static ACE_THR_FUNC_RETURN threadEntry(void* self);
    void run();
    void cleanup();
    void joinEnded();
    static void deliverOverflow(OvFsMonitorThread* self);
    void reportOverflow(ovplatform::ChangeMonitor::OverflowCause cause);

    static OvLogger* s_plog;

    OvFsEventListener* m_listener;
    std::unique_ptr<ovplatform::ChangeMonitor> m_monitor;
    OvString m_volumeKey;
    // Guards m_running and m_monitor; the thread's end signals m_ended. Taken
    // before the change monitor's own lock, never after it.
    mutable ACE_Thread_Mutex m_lock;
    ACE_Condition_Thread_Mutex m_ended{m_lock};
    bool m_running = false;
    // The reading thread, joined once it has ended (joinEnded).
    ACE_hthread_t m_thread = 0;
    bool m_joinable = false;
    ReadHook m_readHook;
    OvReadWriteBuffer m_buffer;
    Reader m_reader;
};
