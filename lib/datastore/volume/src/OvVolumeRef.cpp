/*
 * Holds one use of a volume and gives it back to the manager once, through reset, on destruction
 * or move assignment.
 */
#include "OvVolumeRef.h"

#include <utility>

#include "OvVolumeManager.h"

OvVolumeRef OvVolumeRef::unmanaged(OvVolume* volume)
{
    return OvVolumeRef(volume, nullptr);
}

OvVolumeRef::~OvVolumeRef()
{
    reset();
}

OvVolumeRef::OvVolumeRef(OvVolumeRef&& other) noexcept
    : m_volume(std::exchange(other.m_volume, nullptr)), m_manager(std::exchange(other.m_manager, nullptr))
{
}

OvVolumeRef& OvVolumeRef::operator=(OvVolumeRef&& other) noexcept
{
    if (this != &other) {
        reset();
        m_volume = std::exchange(other.m_volume, nullptr);
        m_manager = std::exchange(other.m_manager, nullptr);
    }
    return *this;
}

void OvVolumeRef::reset()
{
    // Both fields are cleared before the release, so a second reset does nothing; without a
    // manager the volume is merely forgotten.
    OvVolume* volume = std::exchange(m_volume, nullptr);
    OvVolumeManager* manager = std::exchange(m_manager, nullptr);
    if (volume && manager)
        manager->releaseUse(volume);
}
