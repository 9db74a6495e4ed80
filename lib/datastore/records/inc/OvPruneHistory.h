// A file group's prune history on the server: a ring of copies of the last
// pruned versions in "prune_history" ("prune_hist_size", "prune_hist_next",
// the slots "0", "1", ... of "prune_hist_vec" ended by a null field). Free
// functions on records, any thread.
#pragma once

#include "OvRecord.h"

// A copy of the group's "prune_history", or a new history of five empty
// slots when it is absent or not a record.
OvRecord ovGetPruneHistory(const OvRecord& group);
// Stores a copy of the version in the next slot and moves on, wrapping at
// the ring's size; a next slot out of range starts again at 0.
void ovAddPrunedVersion(const OvRecord& version, OvRecord& history);
