// How a configured local volume gets the version pruning of file records: the
// file records layer, which sits above this module, implements it and installs
// it with OvVolumeManager::setFileGroupCallbacks. Called while the
// configuration is read, before the volume opens, with the volume manager's
// lock held (it must not call back into the manager).
#pragma once

class OvLocalVolume;

class OvFileGroupCallbacks {
public:
    virtual ~OvFileGroupCallbacks() = default;
    // Adds the pruning save callback and the pruned-versions filter for file
    // groups: the server rules on a server volume, the client rules otherwise.
    virtual void addCallbacks(OvLocalVolume& volume, bool server) = 0;
};
