// What the engine's components call before they change a synced path (and,
// when the change failed, after): each registers with, or withdraws from, the
// event filter of the path's monitored volume. A path on no monitored volume,
// or one its volume does not sync (outside every root, inside an excluded
// folder), is ignored: no event of it reaches the filter, so a move out of
// the synced area is expected as a delete and one into it as an add. Called
// on the engine's thread, one registration and its cancellation with nothing
// between them.
#pragma once

#include "OvString.h"

class OvFsEventFilterLocator;

void expectAddEvent(OvFsEventFilterLocator& volumes, const OvString& path);
void expectDeleteEvent(OvFsEventFilterLocator& volumes, const OvString& path);
void expectEditEvent(OvFsEventFilterLocator& volumes, const OvString& path);
// The source's delete on its volume, then the destination's add on its own.
void expectMoveEvents(OvFsEventFilterLocator& volumes, const OvString& source, const OvString& destination);
void cancelExpectedEvent(OvFsEventFilterLocator& volumes, const OvString& path);
void cancelExpectedMove(OvFsEventFilterLocator& volumes, const OvString& source, const OvString& destination);
