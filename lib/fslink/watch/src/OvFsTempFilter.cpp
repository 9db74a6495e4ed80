/*
 * Strips from an event each side that lies in a registered folder, provided the event is older
 * than the time stored with that folder, and lists the registered folders for an audit dump.
 */
#include "OvFsTempFilter.h"

#include "OvAuditDump.h"
#include "OvFsEvent.h"
#include "OvFsStripEventParts.h"
#include "OvPathUtil.h"
#include "OvTimeUtil.h"

namespace {

bool tempFilterCovers(const OvString& folder, const OvString& path)
{
    // The folder itself is covered as well as everything below it.
    const int relation = getPathRelation(path, folder, L'/');
    return relation == kPathsEqual || relation == kFirstBelowSecond;
}

} // namespace

bool OvFsTempFilter::match(OvFsEvent& event)
{
    bool sourceMatched = !event.hasSrc();
    bool destinationMatched = !event.hasDst();
    int64_t newestStale = 0;
    for (const auto& [time, folder] : m_folders) {
        // A folder covers events older than its own time: one entered at 5000 catches an event of
        // 4999 but not one of 5000.
        if (time <= event.time) {
            newestStale = time;
            continue;
        }
        // The two sides may be matched by different folders, so a move between two of them loses
        // both its parts.
        if (!sourceMatched && tempFilterCovers(folder, event.src))
            sourceMatched = true;
        if (!destinationMatched && tempFilterCovers(folder, event.dst))
            destinationMatched = true;
        if (sourceMatched && destinationMatched)
            break;
    }
    if (newestStale != 0)
        m_folders.erase(newestStale);
    // A side the event never had was counted as matched only to end the walk.
    return stripEventParts(event, sourceMatched && event.hasSrc(), destinationMatched && event.hasDst());
}

void OvFsTempFilter::dump(OvAuditDump& dump) const
{
    if (m_folders.empty())
        return;
    dump.beginElement(L"tempfilter");
    dump.addAttribute(L"size", static_cast<uint64_t>(m_folders.size()));
    for (const auto& [time, folder] : m_folders) {
        dump.beginElement(L"dir");
        dump.addAttribute(L"path", folder);
        dump.addAttribute(L"time", formatTime(time / 1000, "%m/%d/%y %H:%M:%S"));
        dump.endElement();
    }
    dump.endElement();
}
