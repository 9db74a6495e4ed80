/*
 * Keeps one process-wide bootstrap pointer in an atomic, so threads swap and read it without a
 * lock.
 */
#include "OvClientVolumeBootstrap.h"

#include <atomic>

namespace {

std::atomic<OvClientVolumeBootstrap*> s_clientVolumeBootstrapInstalled{nullptr};

} // namespace

// Hands back the replaced pointer undeleted; null leaves none installed.
OvClientVolumeBootstrap* OvClientVolumeBootstrap::install(OvClientVolumeBootstrap* bootstrap)
{
    return s_clientVolumeBootstrapInstalled.exchange(bootstrap);
}

OvClientVolumeBootstrap* OvClientVolumeBootstrap::installed() { return s_clientVolumeBootstrapInstalled.load(); }
