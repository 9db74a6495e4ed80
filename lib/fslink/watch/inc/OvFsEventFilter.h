// The changes the engine is about to make on one monitored volume, so that
// the events they cause are dropped instead of coming back as local changes.
// The engine registers (expects) each operation before it touches the disk
// and cancels the registration when the operation fails; the volume asks
// isExpected for every event it accepts. Expectations are consumed strictly
// oldest first and expire 60 s after their registration. Owned by its
// monitored volume; the engine registers on its own thread, the volume asks on
// the monitor's read lane.
#pragma once

#include <cstdint>
#include <list>

#include <ace/Thread_Mutex.h>

#include "OvString.h"

class OvAuditDump;
class OvLogger;
struct OvFsEvent;

class OvFsEventFilter {
public:
    static constexpr int64_t kExpiryMs = 60000;

    // flags as OvFsEvent's: 1 the source side of a delete or move, 2 an add
    // or a move's destination, 4 an edit of the content. path is a full local
    // path; it is kept upper-cased.
    void expect(uint8_t flags, const OvString& path);
    // Withdraws the newest registration; nothing when there is none.
    void cancelLast();
    // True when nothing is left of event once the expected parts are removed;
    // its flags may be reduced.
    bool isExpected(OvFsEvent& event);
    // Element "eventfilter" with an "event" child per expectation, oldest
    // first; nothing while empty.
    void dump(OvAuditDump& dump) const;
    size_t size() const;

private:
    struct Expectation {
        uint8_t flags;
        OvString path;
        int64_t time;
        // Identical registrations in a row share one entry: the system may
        // report the changes of two operations on one file as one event, and
        // a second entry would then wait for an event that never comes,
        // holding up every later expectation until it expired.
        int count;
    };

    static OvLogger* s_plog;

    mutable ACE_Thread_Mutex m_lock;  // guards m_expectations; taken last
    std::list<Expectation> m_expectations;  // oldest first
};
