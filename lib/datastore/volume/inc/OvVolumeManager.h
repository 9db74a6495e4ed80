// The process-wide registry of volumes: owns the mounted volumes and answers
// which volume holds a path, either by the most specific mount point that
// contains it or, when users are spread over user volumes ("/Users/*"), by
// the bucket number in the path, resolving an unknown bucket through the
// user's record. Created on first use, kept until process exit; any thread may
// call it. One lock guards every member; it is never held while the user
// lookup runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvPath.h"

class OvLogger;
class OvUserVolumeLookup;
class OvVolume;

class OvVolumeManager {
public:
    static OvVolumeManager* instance();
    ~OvVolumeManager();
    OvVolumeManager(const OvVolumeManager&) = delete;
    OvVolumeManager& operator=(const OvVolumeManager&) = delete;

    // The mount point under which user volumes are mounted; the only one that
    // may hold more than one volume.
    static const OvPath& usersMountPoint();

    // Takes the volume. A second volume at a mount point other than
    // "/Users/*" throws OvConfigElementException "invalid volume
    // configuration"; a volume whose id (not 0) is already mounted is dropped.
    void addVolume(std::unique_ptr<OvVolume> volume, const OvPath& mountPoint);
    // Makes a mounted volume reachable: by id, and by its mount point or, for
    // a user volume, as a candidate for bucket mapping. The volume at "/"
    // also answers for the root bucket.
    void activateVolume(OvVolume* volume, const OvPath& mountPoint);
    // Without a bucket in path: activates the volume there. With one: binds
    // the bucket to the volume; a bucket bound to another volume throws
    // OvDatastoreException "volume already mounted".
    void mountVolume(const OvPath& path, OvVolume* volume);

    // The volume that holds path, never consulting the user records. With a
    // bucket in path and user volumes present: the bucket's volume, or null
    // when the bucket is not mapped yet. Otherwise by mount point; none that
    // contains path throws OvVolumeException "Volume not found for path
    // '<path>'".
    OvVolume* getVolume(const OvPath& path);
    // The volume of the user whose user id is bucket, remembered once found;
    // may block on the user lookup. Null (logged) when there is no such user,
    // the user's volume is not mounted, or the lookup fails. Never throws.
    OvVolume* mapBucket(int32_t bucket);
    // The activated volume with that id, or null (logged).
    OvVolume* getVolumeById(uint32_t volumeId);

    // The largest record, in serialised bytes, a server volume hands out.
    static constexpr uint32_t kDefaultMaxRecordSize = 256000;
    uint32_t getMaxRecordSize() const { return m_maxRecordSize.load(); }
    void setMaxRecordSize(uint32_t bytes) { m_maxRecordSize.store(bytes); }

    // Not owned; null removes it (every unmapped bucket then fails to map).
    void setUserVolumeLookup(OvUserVolumeLookup* lookup);
    // Deletes every volume and forgets every mapping: nothing resolves
    // afterwards until volumes are added again.
    void dropVolumes();

    static OvLogger* s_plog;

private:
    OvVolumeManager();
    OvVolume* volumeByIdLocked(uint32_t volumeId);

    ACE_Recursive_Thread_Mutex m_lock;
    std::multimap<OvPath, std::unique_ptr<OvVolume>> m_mountMap;
    std::map<OvPath, OvVolume*> m_pathMap;
    std::unordered_map<int32_t, OvVolume*> m_bucketMap;
    std::map<uint32_t, OvVolume*> m_idMap;
    std::vector<OvVolume*> m_userVolumes;
    OvUserVolumeLookup* m_userLookup = nullptr;
    std::atomic<uint32_t> m_maxRecordSize{kDefaultMaxRecordSize};
};
