#include "OvVolume.h"

OvVolume::OvVolume() : m_presence(std::make_shared<Presence>(this)) {}

OvVolume::~OvVolume() { retire(); }

OvVolume* OvVolume::Presence::peek()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_volume;
}

void OvVolume::Presence::retire()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_volume = nullptr;
}

void OvVolume::close()
{
    m_open = false;
}

void OvVolume::cancelRequest(OvDatastoreResponseListener*) {}

OvVolumeStatus OvVolume::saveRecords(const OvAuthToken&, std::vector<OvRecord*>, uint32_t)
{
    return VOL_STATUS_SYSTEM_ERROR;
}
