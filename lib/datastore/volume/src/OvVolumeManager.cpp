#include "OvVolumeManager.h"

#include <algorithm>

#include <ace/Guard_T.h>

#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvUserVolumeLookup.h"
#include "OvVolume.h"

OvLogger* OvVolumeManager::s_plog = ovGetLogger(L"datastore.volume_manager");

namespace {
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
} // namespace

OvVolumeManager* OvVolumeManager::instance()
{
    // Function-local static: created once, under the runtime's own lock.
    static OvVolumeManager manager;
    return &manager;
}

OvVolumeManager::OvVolumeManager() = default;

OvVolumeManager::~OvVolumeManager() = default;

const OvPath& OvVolumeManager::usersMountPoint()
{
    static const OvPath users(L"/Users/*");
    return users;
}

void OvVolumeManager::addVolume(std::unique_ptr<OvVolume> volume, const OvPath& mountPoint)
{
    if (!volume)
        return;
    Guard guard(m_lock);
    if (m_mountMap.count(mountPoint) != 0 && mountPoint != usersMountPoint()) {
        OV_LOG(s_plog, 5, L"duplicate volume configuration for mount point " << mountPoint);
        OV_THROW(OvConfigElementException(L"invalid volume configuration"));
    }
    const uint32_t id = volume->getVolumeId();
    if (id != 0) {
        for (const auto& entry : m_mountMap) {
            if (entry.second->getVolumeId() == id) {
                OV_LOG(s_plog, 8, L"volume " << id << L" already configured");
                return; // the new volume is dropped here
            }
        }
    }
    m_mountMap.emplace(mountPoint, std::move(volume));
}

void OvVolumeManager::activateVolume(OvVolume* volume, const OvPath& mountPoint)
{
    Guard guard(m_lock);
    m_idMap[volume->getVolumeId()] = volume;
    if (usersMountPoint() == mountPoint || usersMountPoint().contains(mountPoint)) {
        if (std::find(m_userVolumes.begin(), m_userVolumes.end(), volume) == m_userVolumes.end())
            m_userVolumes.push_back(volume);
    } else {
        m_pathMap[mountPoint] = volume;
    }
    if (mountPoint == L"/") {
        OV_LOG(s_plog, 8, L"auto-mapping root bucket");
        OvDsId root;
        m_bucketMap[OvDsIdManager::instance().getRootBucketDsId(root).getBucket()] = volume;
    }
}

void OvVolumeManager::mountVolume(const OvPath& path, OvVolume* volume)
{
    Guard guard(m_lock);
    const int32_t bucket = path.getBucketNumber();
    if (bucket == -1) {
        activateVolume(volume, path);
        return;
    }
    auto it = m_bucketMap.find(bucket);
    if (it != m_bucketMap.end()) {
        if (it->second != volume) {
            OV_LOG(s_plog, 5, L"volume already mounted at bucket " << bucket);
            OV_THROW(OvDatastoreException(L"volume already mounted"));
        }
        OV_LOG(s_plog, 8, L"volume already mounted");
        return;
    }
    m_bucketMap[bucket] = volume;
    OV_LOG(s_plog, 6, L"mounting volume " << static_cast<const void*>(volume) << L" with id " << volume->getVolumeId()
                                          << L" at bucket " << bucket);
}

OvVolume* OvVolumeManager::getVolume(const OvPath& path)
{
    Guard guard(m_lock);
    const int32_t bucket = path.getBucketNumber();
    if (bucket == -1 || m_userVolumes.empty()) {
        // Greatest mount point first, so a nested mount point wins over the
        // one that contains it.
        for (auto it = m_pathMap.rbegin(); it != m_pathMap.rend(); ++it) {
            if (it->first == path || it->first.contains(path)) {
                OV_LOG(s_plog, 8, L"getVolume: path " << path << L" resolves to volume "
                                                      << static_cast<const void*>(it->second) << L" with id "
                                                      << it->second->getVolumeId());
                return it->second;
            }
        }
        OV_THROW(OvVolumeException(L"Volume not found for path '" + path.getPath() + L"'"));
    }
    auto it = m_bucketMap.find(bucket);
    if (it == m_bucketMap.end()) {
        OV_LOG(s_plog, 8, L"volume not found for path " << path);
        return nullptr;
    }
    OV_LOG(s_plog, 8, L"getVolume: path " << path << L" resolves to volume " << static_cast<const void*>(it->second)
                                          << L" with id " << it->second->getVolumeId());
    return it->second;
}

OvVolume* OvVolumeManager::mapBucket(int32_t bucket)
{
    try {
        OvUserVolumeLookup* lookup = nullptr;
        {
            Guard guard(m_lock);
            OV_LOG(s_plog, 8, L"mapBucket: " << bucket);
            auto it = m_bucketMap.find(bucket);
            if (it != m_bucketMap.end()) {
                OV_LOG(s_plog, 8, L"mapBucket: bucket id " << bucket << L" maps to volume id "
                                                           << it->second->getVolumeId());
                return it->second;
            }
            lookup = m_userLookup;
        }
        // The lookup may read the user record from a volume, which may come
        // back here: it runs without the lock.
        uint32_t volumeId = 0;
        if (!lookup || !lookup->getUserVolumeId(bucket, volumeId)) {
            OV_LOG(s_plog, 5, L"mapBucket: user record not found for ID " << bucket);
            return nullptr;
        }
        Guard guard(m_lock);
        OV_LOG(s_plog, 6, L"mapBucket: bucket id " << bucket << L" maps to volume id " << volumeId);
        OvVolume* volume = volumeByIdLocked(volumeId);
        if (!volume) {
            OV_LOG(s_plog, 5, L"mapBucket: bucket " << bucket << L" maps to unmounted volume with id " << volumeId);
            return nullptr;
        }
        // A mapping another thread made meanwhile wins: every caller gets the
        // one volume the bucket is mapped to.
        const auto placed = m_bucketMap.emplace(bucket, volume);
        if (!placed.second)
            OV_LOG(s_plog, 8, L"mapBucket: preempted");
        return placed.first->second;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception mapping bucket " << bucket << L": " << e.getMessage());
        return nullptr;
    }
}

OvVolume* OvVolumeManager::getVolumeById(uint32_t volumeId)
{
    Guard guard(m_lock);
    return volumeByIdLocked(volumeId);
}

OvVolume* OvVolumeManager::volumeByIdLocked(uint32_t volumeId)
{
    auto it = m_idMap.find(volumeId);
    if (it == m_idMap.end()) {
        OV_LOG(s_plog, 5, L"volume not found at ID " << volumeId);
        return nullptr;
    }
    return it->second;
}

void OvVolumeManager::setUserVolumeLookup(OvUserVolumeLookup* lookup)
{
    Guard guard(m_lock);
    m_userLookup = lookup;
}

void OvVolumeManager::dropVolumes()
{
    Guard guard(m_lock);
    m_pathMap.clear();
    m_bucketMap.clear();
    m_idMap.clear();
    m_userVolumes.clear();
    m_mountMap.clear();
}
