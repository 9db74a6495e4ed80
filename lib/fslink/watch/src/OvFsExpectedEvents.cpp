#include "OvFsExpectedEvents.h"

#include <cstdint>

#include "OvFsEventFilter.h"
#include "OvFsEventFilterLocator.h"

namespace {

// The filter that will see path's events; null when none will. An event of
// a path its volume excludes is dropped before the filter, so an expectation
// for it would never be met and would hold every later one until it expired.
// A registration and its cancellation ask the same question, on the engine's
// thread, so both find the same answer.
OvFsEventFilter* filterSeeing(OvFsEventFilterLocator& volumes, const OvString& path)
{
    OvFsEventFilter* filter = volumes.getEventFilter(path);
    return filter && !volumes.isExcludedPath(path) ? filter : nullptr;
}

void expectOnVolume(OvFsEventFilterLocator& volumes, uint8_t flags, const OvString& path)
{
    if (OvFsEventFilter* filter = filterSeeing(volumes, path))
        filter->expect(flags, path);
}

void cancelOnVolume(OvFsEventFilterLocator& volumes, const OvString& path)
{
    if (OvFsEventFilter* filter = filterSeeing(volumes, path))
        filter->cancelLast();
}

} // namespace

void expectAddEvent(OvFsEventFilterLocator& volumes, const OvString& path)
{
    expectOnVolume(volumes, 2, path);
}

void expectDeleteEvent(OvFsEventFilterLocator& volumes, const OvString& path)
{
    expectOnVolume(volumes, 1, path);
}

void expectEditEvent(OvFsEventFilterLocator& volumes, const OvString& path)
{
    expectOnVolume(volumes, 4, path);
}

void expectMoveEvents(OvFsEventFilterLocator& volumes, const OvString& source, const OvString& destination)
{
    expectOnVolume(volumes, 1, source);
    expectOnVolume(volumes, 2, destination);
}

void cancelExpectedEvent(OvFsEventFilterLocator& volumes, const OvString& path)
{
    cancelOnVolume(volumes, path);
}

void cancelExpectedMove(OvFsEventFilterLocator& volumes, const OvString& source, const OvString& destination)
{
    cancelOnVolume(volumes, source);
    cancelOnVolume(volumes, destination);
}
