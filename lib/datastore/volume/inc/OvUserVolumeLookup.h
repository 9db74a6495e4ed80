// How the volume manager learns which volume holds a user's bucket: the
// authentication layer, which knows the user records of the service's default
// user domain, implements it and installs it in the volume manager. Called on
// any thread, without the volume manager's lock held.
#pragma once

#include <cstdint>

class OvUserVolumeLookup {
public:
    virtual ~OvUserVolumeLookup() = default;
    // The volume id ("volid") of the user whose user id is userId; false when
    // no such user exists. May throw an OvException.
    virtual bool getUserVolumeId(int32_t userId, uint32_t& volumeId) = 0;
};
