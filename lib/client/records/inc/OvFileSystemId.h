// This computer's identity, stored as a workspace's "comp_id": 64 bits of the
// system's machine id, or the id the configuration's "this_computer" section
// names (two data directories on one machine share the machine id; the
// setting makes them two computers). Any thread.
#pragma once

#include <cstdint>

// 0 when this computer has no identity: no machine id can be read, or the
// configured one is no number. 0 is never an id: nothing may adopt or bind a
// workspace with it.
uint64_t getFileSystemId();
