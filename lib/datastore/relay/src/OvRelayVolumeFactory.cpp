/*
 * Builds volumes that reach their data over relay channels, and connects them in a separate, later
 * step.
 */
#include "OvRelayVolumeFactory.h"

#include "OvRemoteVolume.h"

OvRelayVolumeFactory& OvRelayVolumeFactory::instance()
{
    static OvRelayVolumeFactory s_instance;
    return s_instance;
}

std::unique_ptr<OvVolume> OvRelayVolumeFactory::createRemoteVolume(const OvRemoteVolumeSettings& settings)
{
    // A count of zero or less becomes one channel.
    auto volume = std::make_unique<OvRemoteVolume>(settings.channelCount > 0 ? settings.channelCount : 1);
    volume->setServerAddr(settings.address);
    volume->setVolumeId(settings.volumeId);
    volume->setAssignNewUsers(settings.assignNewUsers);
    // Only a service mounts a volume server's volume this way.
    volume->setSharesLocalFields(true);
    return volume;
}

void OvRelayVolumeFactory::connectRemoteVolume(OvVolume& volume)
{
    // Callers hold the plain volume type, so the cast rejects any other kind of volume with an
    // exception.
    auto* remote = dynamic_cast<OvRemoteVolume*>(&volume);
    if (!remote)
        OV_THROW_L(OvRemoteVolume::s_plog, OvVolumeException(L"not a remote volume"));
    // Reconnects on loss, shares the connection and starts without delay.
    remote->connect(true, true, 0);
}
