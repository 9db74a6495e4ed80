/*
 * Recognises file system events that were announced in advance and takes them out of the stream.
 * expect() appends to a queue, and isExpected() compares an incoming event with the front of that
 * queue alone, so announcements have to be made in the order their events will arrive. One that
 * goes unmet holds back those behind it until it expires. cancelLast() takes back the newest
 * announcement. The queue is shared under m_lock.
 */
#include "OvFsEventFilter.h"

#include <ace/Guard_T.h>

#include "OvAuditDump.h"
#include "OvFileNameHandler.h"
#include "OvFsEvent.h"
#include "OvFsStripEventParts.h"
#include "OvLog.h"
#include "OvTimeUtil.h"

OvLogger* OvFsEventFilter::s_plog = ovGetLogger(L"fs.event.filter");

namespace {

using FilterGuard = ACE_Guard<ACE_Thread_Mutex>;

OvString filterTypeText(uint8_t flags)
{
    OvFsEvent shape;
    shape.flags = flags;
    return shape.typeText();
}

} // namespace

void OvFsEventFilter::expect(uint8_t flags, const OvString& path)
{
    const int64_t now = currentTimeMillis();
    OvString upper = path;
    OvFileNameHandler::toUpperCase(upper);
    FilterGuard guard(m_lock);
    if (!m_expectations.empty()) {
        Expectation& newest = m_expectations.back();
        // A repeat of the newest entry raises its count instead of queueing a second one. The
        // count serves cancelLast(), which takes back one announcement at a time; a match in
        // isExpected() removes the entry whatever its count.
        if (newest.flags == flags && newest.path == upper && now <= newest.time + kExpiryMs) {
            ++newest.count;
            // The entry now also stands for this operation, which has its own 60 s.
            newest.time = now;
            return;
        }
    }
    m_expectations.push_back(Expectation{flags, upper, now, 1});
}

void OvFsEventFilter::cancelLast()
{
    FilterGuard guard(m_lock);
    if (m_expectations.empty())
        return;
    if (--m_expectations.back().count == 0)
        m_expectations.pop_back();
}

bool OvFsEventFilter::isExpected(OvFsEvent& event)
{
    const int64_t now = currentTimeMillis();
    FilterGuard guard(m_lock);
    // New entries go to the back and only the newest has its time refreshed, so the loop can stop
    // at the first entry still alive.
    while (!m_expectations.empty()) {
        const Expectation& head = m_expectations.front();
        if (now <= head.time + kExpiryMs)
            break;
        OV_LOG(s_plog, 5, L"removing expired event " << filterTypeText(head.flags) << L" \"" << head.path
                                                      << L"\" enqueued at "
                                                      << formatTime(head.time / 1000, "%m/%d/%y %H:%M:%S"));
        m_expectations.pop_front();
    }
    if (m_expectations.empty())
        return false;

    bool sourceMatched = false;
    // A move is announced as two entries, flags 1 for the source and then flags 2 for the
    // destination. Taking the source off first brings the destination to the front for the check
    // below, so one event can use up both.
    if ((event.flags & 1) && (m_expectations.front().flags & 1) && m_expectations.front().path == event.src) {
        sourceMatched = true;
        m_expectations.pop_front();
        if (m_expectations.empty())
            return stripEventParts(event, true, false);
    }
    bool destinationMatched = false;
    if (event.hasDst()) {
        const Expectation& head = m_expectations.front();
        // The mask leaves out the source bit: a head with flags 1 gives 1 & 0xFE = 0 and cannot
        // match a destination, while a head with flags 4 needs that same bit in the event.
        if ((event.flags & head.flags & 0xFE) != 0 && head.path == event.dst) {
            destinationMatched = true;
            m_expectations.pop_front();
        }
    }
    return stripEventParts(event, sourceMatched, destinationMatched);
}

void OvFsEventFilter::dump(OvAuditDump& dump) const
{
    FilterGuard guard(m_lock);
    if (m_expectations.empty())
        return;
    dump.beginElement(L"eventfilter");
    dump.addAttribute(L"size", static_cast<uint64_t>(m_expectations.size()));
    for (const Expectation& expectation : m_expectations) {
        dump.beginElement(L"event");
        dump.addAttribute(L"bitmap", filterTypeText(expectation.flags));
        dump.addAttribute(L"path", expectation.path);
        dump.endElement();
    }
    dump.endElement();
}

size_t OvFsEventFilter::size() const
{
    FilterGuard guard(m_lock);
    return m_expectations.size();
}
