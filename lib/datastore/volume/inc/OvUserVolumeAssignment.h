// Where the volume manager lists the user volumes that may receive new users:
// the service's allocator, which sits above this module, implements it and
// installs it in the volume manager. Called on the lifecycle thread while the
// volume manager starts and stops, without the volume manager's lock.
#pragma once

#include <cstdint>

class OvUserVolumeAssignment {
public:
    virtual ~OvUserVolumeAssignment() = default;
    // Offers the volume to new users. May throw an OvException (an id of 0
    // or one listed twice is a configuration error).
    virtual void addVolume(uint32_t volumeId) = 0;
    // Withdraws every entry of the volume.
    virtual void removeVolume(uint32_t volumeId) = 0;
};
