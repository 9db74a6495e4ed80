#include "OvVolume.h"

OvVolume::~OvVolume() = default;

void OvVolume::close()
{
    m_open = false;
}

void OvVolume::cancelRequest(OvDatastoreResponseListener*) {}

OvVolumeStatus OvVolume::saveRecords(const OvAuthToken&, std::vector<OvRecord*>, uint32_t)
{
    return VOL_STATUS_SYSTEM_ERROR;
}
