// The process-wide registry of volumes: builds the local and remote volumes
// the "volume_manager" section describes, opens and connects them when the
// process starts, and answers which volume holds a path, either by the most
// specific mount point that contains it or, when users are spread over user
// volumes ("/Users/*"), by the bucket number in the path, resolving an
// unknown bucket through the user's record. Created on first use, kept until
// process exit; any thread may call it. One lock guards every member but the
// server address and the use counts; it is never held while the user lookup
// runs, while volumes open or connect, while volumes are destroyed or while a
// drop waits for their uses. Lock order: this manager's lock, then a volume's
// locks, then the address lock (a leaf); the use lock is a leaf taken under
// this manager's lock or alone.
//
// Requests resolve their volume through the counted forms (useVolume,
// useBucket): a drop takes the volumes out of reach at once, then waits for
// the uses already handed out to end before it deletes them, so a request
// that has found its volume never meets a deleted one. The bare-pointer forms
// are for callers whose use ends before the volumes can go (services that
// stop before this manager, tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvPath.h"
#include "OvServerAddr.h"
#include "OvString.h"
#include "OvValidatorFactory.h"
#include "OvVolumeRef.h"

class OvConfigElement;
class OvFileGroupCallbacks;
class OvLogger;
class OvRemoteVolumeFactory;
class OvResourceUsageAccounting;
class OvUserVolumeAssignment;
class OvUserVolumeLookup;
class OvVolume;

class OvVolumeManager : public OvConfigListener, public OvValidatorFactory, public OvLifecycleListener {
public:
    static OvVolumeManager* instance();
    ~OvVolumeManager() override;

    // The mount point under which user volumes are mounted; the only one that
    // may hold more than one volume.
    static const OvPath& usersMountPoint();

    // --- configuration
    // Reads "volume_manager" (absent: nothing changes): server type, record
    // size limit, then every "local_volume" (one already mounted at its
    // mount point is skipped) and "remote_volume" (through the installed
    // factory; none installed throws OvConfigElementException). Attribute
    // errors throw the configuration exceptions of the element getters.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override {}
    bool isConfigured();

    // --- lifecycle
    void initialize() override {}
    // Opens the local volumes, then connects the remote ones; each becomes
    // reachable as it is ready.
    void start() override;
    // Withdraws the user volumes from new-user assignment and deletes every
    // volume: nothing resolves afterwards until volumes are added again.
    void stop() override;
    void cleanup() override {}
    // Opens every local volume not opened yet and makes it reachable; enables
    // datastore access in the login manager when one was opened.
    void openLocalVolumes();

    // --- mounting
    // Takes the volume. A second volume at a mount point other than
    // "/Users/*" throws OvConfigElementException "invalid volume
    // configuration"; a volume whose id (not 0) is already mounted is dropped.
    void addVolume(std::unique_ptr<OvVolume> volume, const OvPath& mountPoint);
    // Makes a mounted volume reachable: by id, and by its mount point or, for
    // a user volume, as a candidate for bucket mapping (offered to new users
    // when its flag says so). The volume at "/" also answers for the root
    // bucket.
    void activateVolume(OvVolume* volume, const OvPath& mountPoint);
    // Without a bucket in path: activates the volume there. With one: binds
    // the bucket to the volume; a bucket bound to another volume throws
    // OvDatastoreException "volume already mounted".
    void mountVolume(const OvPath& path, OvVolume* volume);

    // --- resolving
    // The volume that holds path, never consulting the user records. With a
    // bucket in path and user volumes present: the bucket's volume, or null
    // when the bucket is not mapped yet. Otherwise by mount point; none that
    // contains path throws OvVolumeException "Volume not found for path
    // '<path>'".
    OvVolume* getVolume(const OvPath& path);
    // getVolume as a counted use: null or throwing where getVolume does.
    OvVolumeRef useVolume(const OvPath& path);
    // The volume of the user whose user id is bucket, remembered once found;
    // may block on the user lookup. Null (logged) when there is no such user,
    // the user's volume is not mounted, or the lookup fails. Never throws.
    OvVolume* mapBucket(int32_t bucket);
    // mapBucket as a counted use.
    OvVolumeRef useBucket(int32_t bucket);
    // The activated volume with that id, or null (logged).
    OvVolume* getVolumeById(uint32_t volumeId);
    // The volume configured at exactly the mount point, active or not (a
    // client's start sets its volume up before the volumes start); null
    // when there is none.
    OvVolume* getMountedVolume(const OvPath& mountPoint);

    // --- process settings
    // The largest record, in serialised bytes, a server volume hands out.
    static constexpr uint32_t kDefaultMaxRecordSize = 256000;
    uint32_t getMaxRecordSize() const { return m_maxRecordSize.load(); }
    void setMaxRecordSize(uint32_t bytes) { m_maxRecordSize.store(bytes); }
    // The most standing queries one relay channel of a peer may hold: each is
    // offered every change of its buckets while the change is committed.
    static constexpr uint32_t kDefaultMaxChannelQueries = 64;
    uint32_t getMaxChannelQueries() const { return m_maxChannelQueries.load(); }
    void setMaxChannelQueries(uint32_t queries) { m_maxChannelQueries.store(queries); }
    // The process's server role; empty until configured, "volume" on a client.
    OvString getServerType();
    void setVolumeServerType();
    // Where volumes and channels reach their server: the address set here,
    // else the synchronisation server the source names (an empty address
    // when neither is there).
    OvServerAddr getServerAddr();
    void setServerAddr(const OvServerAddr& address);
    void clearServerAddr();
    void setSyncServerAddrSource(std::function<OvServerAddr()> source);

    // --- collaborators of the layers above (not owned; null removes)
    // The user lookup of mapBucket; without one, the authentication manager
    // is asked in the login domain.
    void setUserVolumeLookup(OvUserVolumeLookup* lookup);
    void setRemoteVolumeFactory(OvRemoteVolumeFactory* factory);
    void setUserVolumeAssignment(OvUserVolumeAssignment* assignment);
    void setFileGroupCallbacks(OvFileGroupCallbacks* callbacks);
    // Keeps the quota records of the local volumes configured from here on.
    void setResourceAccounting(OvResourceUsageAccounting* accounting);

    // Deletes every volume and forgets every mapping (stop without the
    // new-user withdrawal). Nothing resolves to the volumes once it has
    // begun; each is deleted once the counted uses handed out before have
    // ended. The calling thread must hold no such use.
    void dropVolumes();

    static constexpr int32_t kDefaultChannelCount = 16;
    static OvLogger* s_plog;

private:
    friend class OvVolumeRef;

    OvVolumeManager();
    OvVolumeManager(const OvVolumeManager&) = delete;
    OvVolumeManager& operator=(const OvVolumeManager&) = delete;

    void configureLocalVolume(const OvConfigElement& element);
    void configureRemoteVolume(const OvConfigElement& element);
    OvVolume* volumeByIdLocked(uint32_t volumeId);
    bool lookupUserVolume(OvUserVolumeLookup* lookup, int32_t bucket, uint32_t& volumeId);
    // Empties every map under the lock; the volumes go to the caller, who
    // deletes them without it.
    std::multimap<OvPath, std::unique_ptr<OvVolume>> takeVolumes();
    // A counted use of volume (may be null); called under m_lock, while the
    // volume is still reachable.
    OvVolumeRef countUse(OvVolume* volume);
    void releaseUse(OvVolume* volume);
    // Returns once no counted use of the volumes is left.
    void waitForUses(const std::multimap<OvPath, std::unique_ptr<OvVolume>>& volumes);

    ACE_Recursive_Thread_Mutex m_lock;
    // Counted uses by volume, under their own leaf lock; an entry goes when
    // its count is back at 0, and m_unused is signalled.
    ACE_Thread_Mutex m_useLock;
    ACE_Condition_Thread_Mutex m_unused{m_useLock};
    std::unordered_map<const OvVolume*, uint32_t> m_uses;
    std::multimap<OvPath, std::unique_ptr<OvVolume>> m_mountMap;
    std::map<OvPath, OvVolume*> m_pathMap;
    std::unordered_map<int32_t, OvVolume*> m_bucketMap;
    std::map<uint32_t, OvVolume*> m_idMap;
    std::vector<OvVolume*> m_userVolumes;
    // Local volumes opened so far; each opens once.
    std::vector<OvVolume*> m_openedVolumes;
    bool m_configured = false;
    bool m_localVolumesOpened = false;
    OvString m_serverType;
    // The server address and its source have a leaf lock of their own: a
    // client volume asks for the address while it opens under its state
    // lock, which this manager's lock comes before.
    ACE_Thread_Mutex m_addrLock;
    std::unique_ptr<OvServerAddr> m_serverAddr;
    std::function<OvServerAddr()> m_syncServerAddr;
    OvUserVolumeLookup* m_userLookup = nullptr;
    OvRemoteVolumeFactory* m_remoteFactory = nullptr;
    OvUserVolumeAssignment* m_assignment = nullptr;
    OvFileGroupCallbacks* m_fileGroupCallbacks = nullptr;
    OvResourceUsageAccounting* m_accounting = nullptr;
    std::atomic<uint32_t> m_maxRecordSize{kDefaultMaxRecordSize};
    std::atomic<uint32_t> m_maxChannelQueries{kDefaultMaxChannelQueries};
};
