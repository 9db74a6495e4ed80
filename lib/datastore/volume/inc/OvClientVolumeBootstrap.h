// What a client volume opened for the first time, without a volume id, needs
// from the layers above it: a volume id the service hands out, and the
// records a new client volume starts with. The client start installs one
// (the relay layer implements it); without one, a client volume without an
// id cannot be created. Called on the thread that opens the volume, without
// the volume's locks held.
#pragma once

#include <cstdint>

class OvLocalVolume;

class OvClientVolumeBootstrap {
public:
    virtual ~OvClientVolumeBootstrap() = default;

    // Blocks until the service hands out a new volume id; 0 when none can be
    // had.
    virtual uint32_t obtainVolumeId() = 0;
    // Fills the newly created volume (open, its id and the saved login
    // stored) with the records a client starts with; keeps trying until it
    // has.
    virtual void populate(OvLocalVolume& volume) = 0;

    // Not owned; null removes it. Returns the one it replaces.
    static OvClientVolumeBootstrap* install(OvClientVolumeBootstrap* bootstrap);
    static OvClientVolumeBootstrap* installed();
};
