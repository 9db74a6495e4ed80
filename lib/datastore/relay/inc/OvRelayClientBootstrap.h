// The first start of a client volume over the relay: the volume id comes from
// the volume bootstrap channel (or a source of the caller's), and the
// records a new client volume starts with (the user's quota record) are
// fetched from the service over a short-lived remote volume of one channel
// and saved as sync saves. A failed fetch or save is tried again after 2 s,
// doubling to 64 s, until it succeeds. Installed by the client start as the
// process's OvClientVolumeBootstrap; called on the thread that opens the
// local volume.
#pragma once

#include <cstdint>
#include <functional>

#include "OvClientVolumeBootstrap.h"
#include "OvServerAddr.h"

class OvLogger;

class OvRelayClientBootstrap : public OvClientVolumeBootstrap {
public:
    // The process's: ids from a volume bootstrap channel, records from the
    // volume manager's server address. Installed by the client start.
    static OvRelayClientBootstrap& instance();

    // idSource blocks until the service hands out a volume id (0: none);
    // serverAddr names the service the records come from.
    OvRelayClientBootstrap(std::function<uint32_t()> idSource, std::function<OvServerAddr()> serverAddr);

    uint32_t obtainVolumeId() override;
    void populate(OvLocalVolume& volume) override;

    // The wait between attempts (tests); null restores the sleep.
    void setBackOff(std::function<void(int seconds)> backOff);

    static constexpr int kMaxDelaySeconds = 64;
    static OvLogger* s_plog;

private:
    std::function<uint32_t()> m_idSource;
    std::function<OvServerAddr()> m_serverAddr;
    std::function<void(int)> m_backOff;
};
