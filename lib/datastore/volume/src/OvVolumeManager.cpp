/*
 * Owns the volumes from configuration to shutdown and resolves paths, buckets and ids to them.
 * configure fills the mount map; start opens the local volumes, connects the remote ones and
 * enters each in the lookup maps, which hold plain pointers to volumes the mount map owns.
 * useVolume and useBucket return references that count a use, and dropVolumes empties the maps and
 * waits for those uses before it deletes anything. m_lock guards maps and settings, m_useLock the
 * use counts and m_addrLock the server address. Opening volumes, user lookups and calls to the
 * assignment run without m_lock.
 */
#include "OvVolumeManager.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvAuthManager.h"
#include "OvConfigElement.h"
#include "OvDatabase.h"
#include "OvDatabaseManager.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroupCallbacks.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvObject.h"
#include "OvRemoteVolumeFactory.h"
#include "OvUser.h"
#include "OvUserVolumeAssignment.h"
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

OvVolumeManager::OvVolumeManager() : OvConfigListener(L"OvVolumeManager"), OvLifecycleListener(L"OvVolumeManager") {}

OvVolumeManager::~OvVolumeManager() = default;

// The one mount point that several volumes may share; addVolume exempts it from its duplicate
// check.
const OvPath& OvVolumeManager::usersMountPoint()
{
    static const OvPath users(L"/Users/*");
    return users;
}

// Without a volume_manager section nothing changes and isConfigured keeps its answer. Callbacks,
// accounting and the remote factory have to be set before this runs, because the volumes are built
// here.
void OvVolumeManager::configure(const OvConfigElement& root)
{
    Guard guard(m_lock);
    const OvConfigElement* section = root.getChild(L"volume_manager");
    if (!section)
        return;
    m_serverType = section->getAttribute(L"server_type", false, L"volume");
    const int32_t maxRecordSize =
        section->getIntAttribute(L"max_record_size", false, static_cast<int32_t>(kDefaultMaxRecordSize));
    // Checked while still signed: cast to uint32_t, -1 would become a limit of 4294967295.
    if (maxRecordSize <= 0)
        section->throwInvalidValue(L"max_record_size", std::to_wstring(maxRecordSize));
    setMaxRecordSize(static_cast<uint32_t>(maxRecordSize));
    OV_LOG(s_plog, 6, L"maximum record size is " << maxRecordSize << L" bytes");
    const int32_t maxChannelQueries =
        section->getIntAttribute(L"max_channel_queries", false, static_cast<int32_t>(kDefaultMaxChannelQueries));
    if (maxChannelQueries <= 0)
        section->throwInvalidValue(L"max_channel_queries", std::to_wstring(maxChannelQueries));
    setMaxChannelQueries(static_cast<uint32_t>(maxChannelQueries));

    std::vector<const OvConfigElement*> elements;
    section->getChildren(L"local_volume", elements, false);
    // Local volumes come first, so where a local and a remote volume share a nonzero id at
    // different mount points, addVolume keeps the local one.
    for (const OvConfigElement* element : elements)
        configureLocalVolume(*element);
    elements.clear();
    section->getChildren(L"remote_volume", elements, false);
    for (const OvConfigElement* element : elements)
        configureRemoteVolume(*element);
    // Reached only when every element was accepted; an exception on the way leaves the flag as it
    // was.
    m_configured = true;
}

// Runs with m_lock held by configure. addVolume takes it again, which works because the mutex is
// recursive.
void OvVolumeManager::configureLocalVolume(const OvConfigElement& element)
{
    const OvPath mountPoint(element.getAttribute(L"mount_point", true));
    // Tested before the volume and its database are created, so configuring again leaves mounted
    // volumes alone. It applies to the users' mount point too: a second local volume there is
    // skipped, although addVolume would accept it.
    if (m_mountMap.count(mountPoint) != 0) {
        OV_LOG(s_plog, 8, L"local volume already mounted at path " << mountPoint);
        return;
    }
    auto volume = std::make_unique<OvLocalVolume>();
    if (const OvConfigElement* database = element.getChild(L"database")) {
        std::unique_ptr<OvDatabase> db;
        OvDatabaseManager::instance().createDatabase(*database, db);
        volume->setDatabase(std::move(db));
    }
    const int32_t id = element.getIntAttribute(L"id", false, 0);
    const bool server = element.getBoolAttribute(L"server", false, false);
    const bool assignNewUsers = element.getBoolAttribute(L"assign_new_users", false, true);
    OV_LOG(s_plog, 6, L"Configuring local volume at path " << mountPoint);
    volume->setVolumeId(static_cast<uint32_t>(id));
    volume->setServer(server);
    volume->setAssignNewUsers(assignNewUsers);
    // The volume gets the callbacks and the accounting known at this moment. The setters only
    // store their pointer, so a later change does not reach volumes already built.
    if (m_fileGroupCallbacks)
        m_fileGroupCallbacks->addCallbacks(*volume, server);
    volume->setResourceAccounting(m_accounting);
    addVolume(std::move(volume), mountPoint);
}

void OvVolumeManager::configureRemoteVolume(const OvConfigElement& element)
{
    const OvString host = element.getAttribute(L"hostname", true);
    const int32_t port = element.getIntAttribute(L"port", true);
    // The range has to be checked before the cast to uint16_t below, which would turn 65536 into 0
    // and 65537 into 1.
    if (port <= 0 || port > 65535)
        element.throwInvalidValue(L"port", std::to_wstring(port));
    OvRemoteVolumeSettings settings;
    settings.volumeId = static_cast<uint32_t>(element.getIntAttribute(L"id", false, 0));
    const OvPath mountPoint(element.getAttribute(L"mount_point", true));
    settings.channelCount = element.getIntAttribute(L"channel_count", false, kDefaultChannelCount);
    if (settings.channelCount <= 0)
        element.throwInvalidValue(L"channel_count", std::to_wstring(settings.channelCount));
    const bool ssl = element.getBoolAttribute(L"ssl", false, false);
    settings.assignNewUsers = element.getBoolAttribute(L"assign_new_users", false, true);
    settings.address = OvServerAddr(host, static_cast<uint16_t>(port), ssl);
    // A configured remote volume without a factory is an error, not something to skip: the
    // exception ends configure before it sets m_configured.
    if (!m_remoteFactory) {
        OV_LOG(s_plog, 5, L"remote volume at path " << mountPoint << L" configured, but remote volumes are not available");
        OV_THROW(OvConfigElementException(L"remote volumes are not available"));
    }
    std::unique_ptr<OvVolume> volume = m_remoteFactory->createRemoteVolume(settings);
    OV_LOG(s_plog, 6, L"Configuring remote volume " << host << L":" << port << L" at path " << mountPoint
                                                    << L" with channel count " << settings.channelCount);
    addVolume(std::move(volume), mountPoint);
}

bool OvVolumeManager::isConfigured()
{
    Guard guard(m_lock);
    return m_configured;
}

void OvVolumeManager::openLocalVolumes()
{
    // Opening reads (and on a first client start bootstraps) the database,
    // which may take long: the lock is not held meanwhile, so sessions of
    // volumes already open keep resolving. Only the lifecycle thread opens.
    std::vector<std::pair<OvPath, OvVolume*>> toOpen;
    {
        Guard guard(m_lock);
        for (const auto& entry : m_mountMap) {
            // Volumes opened by an earlier call are left out, so a repeated call handles only
            // those added since.
            OvVolume* volume = entry.second.get();
            if (volume->isLocal() &&
                std::find(m_openedVolumes.begin(), m_openedVolumes.end(), volume) == m_openedVolumes.end())
                toOpen.emplace_back(entry.first, volume);
        }
    }
    bool opened = false;
    for (const auto& entry : toOpen) {
        OvVolume* volume = entry.second;
        OV_LOG(s_plog, 6, L"opening local volume " << static_cast<const void*>(volume) << L" with ID "
                                                   << volume->getVolumeId());
        if (auto* local = dynamic_cast<OvLocalVolume*>(volume)) {
            local->open();
            opened = true;
        }
        {
            // Recorded only after open has returned; if open throws, the volume is not listed and
            // a later call tries it again.
            Guard guard(m_lock);
            m_openedVolumes.push_back(volume);
        }
        // Comes after open, since from here on requests can resolve to the volume.
        activateVolume(volume, entry.first);
    }
    if (opened)
        OvLoginManager::instance().enableDatastoreAccess();
    Guard guard(m_lock);
    m_localVolumesOpened = true;
}

// Local volumes are open and active before the first remote one is connected. The remote volumes
// are collected under the lock but connected without it, so a slow connection does not block
// lookups.
void OvVolumeManager::start()
{
    openLocalVolumes();
    std::vector<std::pair<OvPath, OvVolume*>> remote;
    OvRemoteVolumeFactory* factory = nullptr;
    {
        Guard guard(m_lock);
        factory = m_remoteFactory;
        for (const auto& entry : m_mountMap)
            if (!entry.second->isLocal())
                remote.emplace_back(entry.first, entry.second.get());
    }
    for (const auto& entry : remote) {
        OvVolume* volume = entry.second;
        OV_LOG(s_plog, 6, L"connecting remote volume " << static_cast<const void*>(volume) << L" with ID "
                                                       << volume->getVolumeId());
        // Without a factory the volume is still activated, just not connected here.
        if (factory)
            factory->connectRemoteVolume(*volume);
        activateVolume(volume, entry.first);
    }
}

// Withdraws the volumes from new user assignment first, while they can still be found by id, and
// only then drops them.
void OvVolumeManager::stop()
{
    std::vector<uint32_t> withdrawn;
    OvUserVolumeAssignment* assignment = nullptr;
    {
        Guard guard(m_lock);
        assignment = m_assignment;
        for (OvVolume* volume : m_userVolumes)
            if (volume->getAssignNewUsers())
                withdrawn.push_back(volume->getVolumeId());
    }
    // The allocator takes its own lock and then asks this manager: it is
    // called without this one held.
    if (assignment)
        for (uint32_t id : withdrawn)
            assignment->removeVolume(id);
    dropVolumes();
}

// Empties all lookup maps and the owning map under one lock, so no lookup can see a pointer whose
// owner has been taken out. The caller becomes the owner of the volumes.
std::multimap<OvPath, std::unique_ptr<OvVolume>> OvVolumeManager::takeVolumes()
{
    Guard guard(m_lock);
    m_pathMap.clear();
    m_bucketMap.clear();
    m_idMap.clear();
    m_userVolumes.clear();
    m_openedVolumes.clear();
    m_localVolumesOpened = false;
    std::multimap<OvPath, std::unique_ptr<OvVolume>> taken;
    taken.swap(m_mountMap);
    return taken;
}

void OvVolumeManager::dropVolumes()
{
    // Closing a volume waits for its running work, which may be resolving a
    // path here: the volumes are deleted after the lock is released.
    std::multimap<OvPath, std::unique_ptr<OvVolume>> volumes = takeVolumes();
    // The saved login's session is pinned to a local volume: it goes before
    // the volume does, and the next use opens one on whatever is mounted then.
    OvLoginManager::instance().closeLocalSession();
    // A request that found its volume before the maps were emptied may not
    // have entered it yet: the volume lives until that use has ended.
    waitForUses(volumes);
    volumes.clear();
}

// useVolume and useBucket call this with m_lock still held, which fixes the order m_lock, then
// m_useLock. It also means that a use is counted before takeVolumes can empty the maps, so
// waitForUses cannot miss it. A null volume gives an empty reference.
OvVolumeRef OvVolumeManager::countUse(OvVolume* volume)
{
    if (!volume)
        return OvVolumeRef();
    ACE_Guard<ACE_Thread_Mutex> guard(m_useLock);
    ++m_uses[volume];
    return OvVolumeRef(volume, this);
}

// Takes only m_useLock, so a use can end while another thread holds m_lock.
void OvVolumeManager::releaseUse(OvVolume* volume)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_useLock);
    auto it = m_uses.find(volume);
    if (it == m_uses.end())
        return;
    // The entry goes with its last use because waitForUses tests for the entry, not its number.
    // With two uses the first release leaves 1, and the second erases the entry and wakes the
    // waiters.
    if (--it->second == 0) {
        m_uses.erase(it);
        m_unused.broadcast();
    }
}

// Returns only when none of the volumes has a counted use. The volumes must be out of the maps
// already, or new uses could keep coming. The caller must not hold a reference to one of them, as
// it would wait for itself.
void OvVolumeManager::waitForUses(const std::multimap<OvPath, std::unique_ptr<OvVolume>>& volumes)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_useLock);
    const OvVolume* logged = nullptr;
    for (;;) {
        const OvVolume* used = nullptr;
        for (const auto& entry : volumes) {
            if (m_uses.count(entry.second.get()) != 0) {
                used = entry.second.get();
                break;
            }
        }
        if (!used)
            return;
        // Logs once for each volume it comes to wait for, not at every wake-up.
        if (used != logged) {
            OV_LOG(s_plog, 6, L"dropVolumes: waiting for " << m_uses[used] << L" request(s) still using volume "
                                                           << used->getVolumeId());
            logged = used;
        }
        // Uses are short (one volume call); a long wait is worth a line.
        ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(30);
        if (m_unused.wait(&deadline) == -1 && errno == ETIME)
            OV_LOG(s_plog, 5, L"dropVolumes: still waiting for " << m_uses[used] << L" request(s) using volume "
                                                                 << used->getVolumeId());
    }
}

void OvVolumeManager::addVolume(std::unique_ptr<OvVolume> volume, const OvPath& mountPoint)
{
    if (!volume)
        return;
    Guard guard(m_lock);
    // Checked before the id, so a second volume at an ordinary mount point throws even if it
    // repeats the id of the first.
    if (m_mountMap.count(mountPoint) != 0 && mountPoint != usersMountPoint()) {
        OV_LOG(s_plog, 5, L"duplicate volume configuration for mount point " << mountPoint);
        OV_THROW(OvConfigElementException(L"invalid volume configuration"));
    }
    const uint32_t id = volume->getVolumeId();
    // Id 0 stands for no id yet and may occur more than once. Of two volumes with id 7 at
    // different mount points, the second is dropped without an error.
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

// Makes a volume reachable by its id and by either path or bucket. The id is read at this point
// and not taken from addVolume, so one that the volume received while opening is the one mapped.
void OvVolumeManager::activateVolume(OvVolume* volume, const OvPath& mountPoint)
{
    bool offer = false;
    OvUserVolumeAssignment* assignment = nullptr;
    const uint32_t id = volume->getVolumeId();
    {
        Guard guard(m_lock);
        m_idMap[id] = volume;
        // Volumes at or under the users' mount point do not enter m_pathMap; their users reach
        // them through the bucket map.
        if (usersMountPoint() == mountPoint || usersMountPoint().contains(mountPoint)) {
            // Activating a volume again neither lists it twice nor offers it twice for assignment.
            if (std::find(m_userVolumes.begin(), m_userVolumes.end(), volume) == m_userVolumes.end()) {
                m_userVolumes.push_back(volume);
                offer = volume->getAssignNewUsers();
                if (offer)
                    OV_LOG(s_plog, 6, L"adding volume with vid " << id << L" for new user assignment");
                else
                    OV_LOG(s_plog, 6, L"volume with vid " << id << L" not eligible for new user assignment");
            }
        } else {
            m_pathMap[mountPoint] = volume;
        }
        // Once there are user volumes, useVolume resolves paths with a bucket through the bucket
        // map alone, so the root bucket needs an entry there.
        if (mountPoint == L"/") {
            OV_LOG(s_plog, 8, L"auto-mapping root bucket");
            OvDsId root;
            m_bucketMap[OvDsIdManager::instance().getRootBucketDsId(root).getBucket()] = volume;
        }
        assignment = m_assignment;
    }
    // The allocator takes its own lock and then asks this manager: it is
    // called without this one held.
    if (offer && assignment)
        assignment->addVolume(id);
}

// A path without a bucket number is activated as a mount point; otherwise only its bucket is
// mapped. Repeating a mapping is harmless, but a bucket that belongs to another volume throws and
// keeps its mapping.
void OvVolumeManager::mountVolume(const OvPath& path, OvVolume* volume)
{
    const int32_t bucket = path.getBucketNumber();
    if (bucket == -1) {
        activateVolume(volume, path);
        return;
    }
    Guard guard(m_lock);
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

// The counted reference is a temporary, so the use does not extend to the returned pointer. A
// caller that needs dropVolumes to wait for it takes useVolume instead.
OvVolume* OvVolumeManager::getVolume(const OvPath& path)
{
    return useVolume(path).get();
}

// Fails in two ways: a path resolved by mount point throws when no volume matches, while one
// resolved by bucket returns an empty reference.
OvVolumeRef OvVolumeManager::useVolume(const OvPath& path)
{
    Guard guard(m_lock);
    const int32_t bucket = path.getBucketNumber();
    if (bucket == -1 || m_userVolumes.empty()) {
        // Greatest mount point first, so a nested mount point wins over the
        // one that contains it.
        for (auto it = m_pathMap.rbegin(); it != m_pathMap.rend(); ++it) {
            // With volumes at / and /a, the path /a/b meets /a first, and /c goes on to /.
            if (it->first == path || it->first.contains(path)) {
                OV_LOG(s_plog, 8, L"getVolume: path " << path << L" resolves to volume "
                                                      << static_cast<const void*>(it->second) << L" with id "
                                                      << it->second->getVolumeId());
                return countUse(it->second);
            }
        }
        OV_THROW(OvVolumeException(L"Volume not found for path '" + path.getPath() + L"'"));
    }
    // Looks only at existing mappings. The user's volume is not looked up here, so a new bucket
    // yields nothing until useBucket or mountVolume has mapped it.
    auto it = m_bucketMap.find(bucket);
    if (it == m_bucketMap.end()) {
        OV_LOG(s_plog, 8, L"volume not found for path " << path);
        return OvVolumeRef();
    }
    OV_LOG(s_plog, 8, L"getVolume: path " << path << L" resolves to volume " << static_cast<const void*>(it->second)
                                          << L" with id " << it->second->getVolumeId());
    return countUse(it->second);
}

// An installed lookup decides alone; its failure does not lead on to the user records below. On
// that second way volumeId is written only when the result is true.
bool OvVolumeManager::lookupUserVolume(OvUserVolumeLookup* lookup, int32_t bucket, uint32_t& volumeId)
{
    if (lookup)
        return lookup->getUserVolumeId(bucket, volumeId);
    // The users of the service's own domain, which is also the login's.
    OvObject* found = nullptr;
    if (!OvAuthManager::instance().getUserById(OvLoginManager::instance().getLoginDomain(),
                                               static_cast<uint32_t>(bucket), found) ||
        !found)
        return false;
    // The object found belongs to this function and is freed on return, so the volume id is copied
    // out of it first.
    std::unique_ptr<OvObject> user(found);
    auto* record = dynamic_cast<OvUser*>(user.get());
    if (!record)
        return false;
    volumeId = record->getVolumeId();
    return true;
}

OvVolume* OvVolumeManager::mapBucket(int32_t bucket)
{
    return useBucket(bucket).get();
}

// Tries the bucket map, then finds the user's volume id and adds the mapping. An unknown user, an
// unmounted volume and an OvException all give an empty reference; only the log tells them apart.
OvVolumeRef OvVolumeManager::useBucket(int32_t bucket)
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
                return countUse(it->second);
            }
            lookup = m_userLookup;
        }
        // The lookup may read the user record from a volume, which may come
        // back here: it runs without the lock.
        uint32_t volumeId = 0;
        if (!lookupUserVolume(lookup, bucket, volumeId)) {
            OV_LOG(s_plog, 5, L"mapBucket: user record not found for ID " << bucket);
            return OvVolumeRef();
        }
        // The maps may have changed during the lookup, so the volume is sought under the lock now.
        // After a dropVolumes in between, the id is no longer found.
        Guard guard(m_lock);
        OV_LOG(s_plog, 6, L"mapBucket: bucket id " << bucket << L" maps to volume id " << volumeId);
        OvVolume* volume = volumeByIdLocked(volumeId);
        if (!volume) {
            OV_LOG(s_plog, 5, L"mapBucket: bucket " << bucket << L" maps to unmounted volume with id " << volumeId);
            return OvVolumeRef();
        }
        // A mapping another thread made meanwhile wins: every caller gets the
        // one volume the bucket is mapped to.
        const auto placed = m_bucketMap.emplace(bucket, volume);
        if (!placed.second)
            OV_LOG(s_plog, 8, L"mapBucket: preempted");
        return countUse(placed.first->second);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception mapping bucket " << bucket << L": " << e.getMessage());
        return OvVolumeRef();
    }
}

// Also finds volumes that are configured but not yet active. Where several share the mount point,
// it returns one of them, with no promise which.
OvVolume* OvVolumeManager::getMountedVolume(const OvPath& mountPoint)
{
    Guard guard(m_lock);
    auto it = m_mountMap.find(mountPoint);
    return it == m_mountMap.end() ? nullptr : it->second.get();
}

// Finds only activated volumes, as the id map is filled by activateVolume. The pointer is not
// counted as a use.
OvVolume* OvVolumeManager::getVolumeById(uint32_t volumeId)
{
    Guard guard(m_lock);
    return volumeByIdLocked(volumeId);
}

// The caller must hold m_lock.
OvVolume* OvVolumeManager::volumeByIdLocked(uint32_t volumeId)
{
    auto it = m_idMap.find(volumeId);
    if (it == m_idMap.end()) {
        OV_LOG(s_plog, 5, L"volume not found at ID " << volumeId);
        return nullptr;
    }
    return it->second;
}

OvString OvVolumeManager::getServerType()
{
    Guard guard(m_lock);
    return m_serverType;
}

void OvVolumeManager::setVolumeServerType()
{
    Guard guard(m_lock);
    m_serverType = L"volume";
}

// An address that was set explicitly wins over the source, and with neither the result is a
// default address. The source is copied and called after the lock is released, so it may use the
// address methods here itself.
OvServerAddr OvVolumeManager::getServerAddr()
{
    std::function<OvServerAddr()> source;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_addrLock);
        if (m_serverAddr)
            return *m_serverAddr;
        source = m_syncServerAddr;
    }
    return source ? source() : OvServerAddr();
}

void OvVolumeManager::setServerAddr(const OvServerAddr& address)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_addrLock);
    m_serverAddr = std::make_unique<OvServerAddr>(address);
}

// From here on getServerAddr asks the source again.
void OvVolumeManager::clearServerAddr()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_addrLock);
    m_serverAddr.reset();
}

void OvVolumeManager::setSyncServerAddrSource(std::function<OvServerAddr()> source)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_addrLock);
    m_syncServerAddr = std::move(source);
}

// The lookup is not owned. useBucket calls it after releasing m_lock, so it must outlive calls
// already under way even when it is replaced. Null brings back the search in the user records.
void OvVolumeManager::setUserVolumeLookup(OvUserVolumeLookup* lookup)
{
    Guard guard(m_lock);
    m_userLookup = lookup;
}

void OvVolumeManager::setRemoteVolumeFactory(OvRemoteVolumeFactory* factory)
{
    Guard guard(m_lock);
    m_remoteFactory = factory;
}

// Should be set before volumes are activated: each user volume is offered just once, and an
// assignment set later is not told of the earlier ones.
void OvVolumeManager::setUserVolumeAssignment(OvUserVolumeAssignment* assignment)
{
    Guard guard(m_lock);
    m_assignment = assignment;
}

void OvVolumeManager::setFileGroupCallbacks(OvFileGroupCallbacks* callbacks)
{
    Guard guard(m_lock);
    m_fileGroupCallbacks = callbacks;
}

void OvVolumeManager::setResourceAccounting(OvResourceUsageAccounting* accounting)
{
    Guard guard(m_lock);
    m_accounting = accounting;
}
