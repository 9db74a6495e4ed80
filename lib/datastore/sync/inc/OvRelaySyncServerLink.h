// The sync manager's way to its sync server over the volume relay: each start
// of sync gets a fresh remote volume of relay client channels, each channel a
// connection of its own that does not reconnect by itself (a lost channel
// means a restart of sync, which makes a new volume). One channel unless the
// creator asks for more: the sync manager's sessions share it, and each more
// channel is one more login at the service and one more loss that restarts
// sync. Each file channel is a connection of its own too.
#pragma once

#include <cstdint>

#include "OvSyncServerLink.h"

class OvRelaySyncServerLink : public OvSyncServerLink {
public:
    static constexpr uint32_t kDefaultChannelCount = 1;

    // The process's link, with the default channel count; lives until exit.
    static OvRelaySyncServerLink& instance();

    explicit OvRelaySyncServerLink(uint32_t channelCount = kDefaultChannelCount);

    std::unique_ptr<OvVolume> createRemoteVolume() override;
    // Throws OvVolumeException for a volume this link did not make.
    void connectRemoteVolume(OvVolume& volume, const OvServerAddr& server, OvChannelStatusListener* listener,
                             int delaySeconds) override;
    void closeRemoteVolume(OvVolume& volume, OvChannelStatusListener* listener) override;
    // A client's file channel, reporting transfer progress.
    std::unique_ptr<OvSyncFileChannel> createFileChannel() override;

private:
    uint32_t m_channelCount;
};
