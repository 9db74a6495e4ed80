#include "OvFsExpectedEvents.h"

#include <cstdint>

#include "OvFsEventFilter.h"
#include "OvFsEventFilterLocator.h"

namespace {

void expectOnVolume(OvFsEventFilterLocator& volumes, uint8_t flags, const OvString& path)
{
    if (OvFsEventFilter* filter = volumes.getEventFilter(path))
        filter->expect(flags, path);
}

void cancelOnVolume(OvFsEventFilterLocator& volumes, const OvString& path)
{
    if (OvFsEventFilter* filter = volumes.getEventFilter(path))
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
