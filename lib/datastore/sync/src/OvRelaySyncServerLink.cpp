/*
 * Supplies the sync manager with remote volumes and file channels of the relay kind. Connecting
 * puts one status listener on each channel of the volume, and closing takes it off again before
 * the channels go.
 */
#include "OvRelaySyncServerLink.h"

#include "OvFileChannel.h"

#include "OvRemoteVolume.h"
#include "OvVolumeRelayClient.h"

namespace {

// Volumes arrive as the base type. One of another kind throws here, so the callers can use the
// result without a test.
OvRemoteVolume& remoteOf(OvVolume& volume)
{
    auto* remote = dynamic_cast<OvRemoteVolume*>(&volume);
    if (!remote)
        OV_THROW_L(OvRemoteVolume::s_plog, OvVolumeException(L"not a remote volume"));
    return *remote;
}

} // namespace

OvRelaySyncServerLink& OvRelaySyncServerLink::instance()
{
    static OvRelaySyncServerLink* s_instance = new OvRelaySyncServerLink(); // kept until process exit
    return *s_instance;
}

// A count of 0 becomes 1, so createRemoteVolume asks for at least one channel.
OvRelaySyncServerLink::OvRelaySyncServerLink(uint32_t channelCount)
    : m_channelCount(channelCount > 0 ? channelCount : 1)
{
}

std::unique_ptr<OvVolume> OvRelaySyncServerLink::createRemoteVolume()
{
    return std::make_unique<OvRemoteVolume>(m_channelCount);
}

void OvRelaySyncServerLink::connectRemoteVolume(OvVolume& volume, const OvServerAddr& server,
                                                OvChannelStatusListener* listener, int delaySeconds)
{
    OvRemoteVolume& remote = remoteOf(volume);
    // Registered before the connect, so that no opening goes unheard.
    for (uint32_t i = 0; i < remote.getChannelCount(); ++i)
        remote.getChannel(i).registerStatusListener(listener);
    // The address has to be set first, since connect is not given one.
    remote.setServerAddr(server);
    remote.connect(false, false, delaySeconds);
}

void OvRelaySyncServerLink::closeRemoteVolume(OvVolume& volume, OvChannelStatusListener* listener)
{
    OvRemoteVolume& remote = remoteOf(volume);
    // Removed first: the closing below must not read as a lost channel.
    for (uint32_t i = 0; i < remote.getChannelCount(); ++i)
        remote.getChannel(i).removeStatusListener(listener);
    remote.closeChannels();
}

std::unique_ptr<OvSyncFileChannel> OvRelaySyncServerLink::createFileChannel()
{
    return std::make_unique<OvFileChannel>(true);
}
