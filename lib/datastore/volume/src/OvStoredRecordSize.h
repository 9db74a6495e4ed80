// The largest record a server volume stores and hands out: the maximum size
// of a record a save may send, and room for what the service adds to it when
// it stores it (change id, creator, agent, creation time, flags and revision
// stamps: some 150 bytes for a small record). Saves are checked against the
// same bound as reads, so that what a save acknowledges can always be read
// back.
#pragma once

#include <cstdint>

#include "OvVolumeManager.h"

constexpr uint32_t kOvStoredRecordRoom = 512;

inline uint64_t ovMaxStoredRecordSize()
{
    return uint64_t(OvVolumeManager::instance()->getMaxRecordSize()) + kOvStoredRecordRoom;
}
