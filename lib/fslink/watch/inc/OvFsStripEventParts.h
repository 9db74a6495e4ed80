// Removes the source part, the destination part or both from an event, as
// the exclusion masks and the event filters decide: a move that loses its
// source becomes an add of its destination, one that loses its destination a
// delete of its source; an add, edit or delete that loses its only part is
// left with flags 0. Logs what went at debug level.
#pragma once

struct OvFsEvent;

// True when nothing is left of event (its flags are then 0).
bool stripEventParts(OvFsEvent& event, bool dropSource, bool dropDestination);
