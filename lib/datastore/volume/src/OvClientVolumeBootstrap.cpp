#include "OvClientVolumeBootstrap.h"

#include <atomic>

namespace {

std::atomic<OvClientVolumeBootstrap*> s_installed{nullptr};

} // namespace

OvClientVolumeBootstrap* OvClientVolumeBootstrap::install(OvClientVolumeBootstrap* bootstrap)
{
    return s_installed.exchange(bootstrap);
}

OvClientVolumeBootstrap* OvClientVolumeBootstrap::installed() { return s_installed.load(); }
