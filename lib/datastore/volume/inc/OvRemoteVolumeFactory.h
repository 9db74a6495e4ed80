// How the volume manager builds and connects the volumes that relay to a
// volume server: the relay layer sits above this module, so it implements
// this and installs it with OvVolumeManager::setRemoteVolumeFactory before
// the configuration is read. Called on the thread that configures or starts
// the process: createRemoteVolume with the volume manager's lock held (it
// must not call back into the manager), connectRemoteVolume without it.
#pragma once

#include <cstdint>
#include <memory>

#include "OvServerAddr.h"

class OvVolume;

// What a "remote_volume" element configures.
struct OvRemoteVolumeSettings {
    OvServerAddr address;
    uint32_t volumeId = 0;
    int32_t channelCount = 16;
    bool assignNewUsers = true;
};

class OvRemoteVolumeFactory {
public:
    virtual ~OvRemoteVolumeFactory() = default;
    // A new remote volume with every setting applied, not connected yet.
    // isLocal() of the result is false. May throw an OvException.
    virtual std::unique_ptr<OvVolume> createRemoteVolume(const OvRemoteVolumeSettings& settings) = 0;
    // Connects a volume this factory created: reconnecting whenever the
    // connection is lost, over a shared connection, without delay.
    virtual void connectRemoteVolume(OvVolume& volume) = 0;
};
