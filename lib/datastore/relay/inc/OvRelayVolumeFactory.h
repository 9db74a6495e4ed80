// Builds the volume manager's remote volumes: each an OvRemoteVolume with the
// configured channel count, server address, volume id and new-user flag,
// connected to reconnect on loss over a shared connection. One per process,
// installed in the volume manager at start-up.
#pragma once

#include "OvRemoteVolumeFactory.h"

class OvRelayVolumeFactory : public OvRemoteVolumeFactory {
public:
    static OvRelayVolumeFactory& instance();

    std::unique_ptr<OvVolume> createRemoteVolume(const OvRemoteVolumeSettings& settings) override;
    // Throws OvVolumeException for a volume this factory did not make.
    void connectRemoteVolume(OvVolume& volume) override;
};
