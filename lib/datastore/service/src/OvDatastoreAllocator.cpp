/*
 * Chooses the storage volume for a new user and, when needed, a new file server path for a stored
 * one. allocateVolume goes round the configured volume ids in turn, or takes the volume at the
 * root path when none are configured; bindVolume in OvDatastoreAuthHandler calls it for users that
 * name no volume. m_lock guards the id list and the cursor together, while reassignFileServer uses
 * neither and does not take it.
 */
#include "OvDatastoreAllocator.h"

#include <algorithm>

#include <ace/Guard_T.h>

#include "OvDatastoreAuthHandler.h"
#include "OvException.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvStorageManager.h"
#include "OvUser.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

OvLogger* OvDatastoreAllocator::s_plog = ovGetLogger(L"datastore.allocator");

namespace {
ACE_Thread_Mutex s_datastoreAllocatorCreationLock;
using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;
} // namespace

OvDatastoreAllocator& OvDatastoreAllocator::instance()
{
    static OvDatastoreAllocator* s_instance = nullptr;
    MutexGuard guard(s_datastoreAllocatorCreationLock);
    if (!s_instance)
        s_instance = new OvDatastoreAllocator(); // kept until process exit
    return *s_instance;
}

OvDatastoreAllocator::OvDatastoreAllocator() : OvLifecycleListener(L"OvDatastoreAllocator") {}

void OvDatastoreAllocator::start()
{
    MutexGuard guard(m_lock);
    OV_LOG(s_plog, 7, L"allocator started with " << m_volumes.size() << L" user volume(s)");
}

void OvDatastoreAllocator::addVolume(uint32_t volumeId)
{
    MutexGuard guard(m_lock);
    // bindVolume reads volume id 0 as no volume chosen, so 0 cannot be an entry.
    if (volumeId == 0) {
        OV_LOG(s_plog, 5, L"Volume added without ID specified");
        OV_THROW(OvDatastoreException(L"Volume added without ID specified"));
    }
    // A second entry would give that volume two turns in each round.
    if (std::find(m_volumes.begin(), m_volumes.end(), volumeId) != m_volumes.end()) {
        OV_LOG(s_plog, 5, L"Volume ID " << volumeId << L" added more than once in volume manager configuration");
        OV_THROW(OvDatastoreException(L"duplicate volume entry"));
    }
    m_volumes.push_back(volumeId);
    m_cursor = 0;
}

void OvDatastoreAllocator::removeVolume(uint32_t volumeId)
{
    MutexGuard guard(m_lock);
    // An id that is not listed removes nothing but still restarts the rotation. Users already
    // placed on the volume keep its id.
    m_volumes.erase(std::remove(m_volumes.begin(), m_volumes.end(), volumeId), m_volumes.end());
    m_cursor = 0;
}

bool OvDatastoreAllocator::reassignFileServer(OvUser& user)
{
    OvStorageManager& storage = OvStorageManager::instance();
    OvLocalStorageProvider* local = storage.getLocalProvider();
    if (local && local->hasFileServerPath(user.getFileServerPath()))
        return true;
    const OvPath previous = user.getFileServerPath();
    const OvPath next = storage.getLocalFileServerPath();
    if (next.isEmpty()) {
        OV_LOG(s_plog, 5, L"file server reassign failed for user " << user.getUserId());
        return false;
    }
    user.setFileServerPath(next);
    // updateUser saves only a user whose id and path match a stored record, so this works for
    // existing accounts, not for one still being created.
    OvDatastoreAuthHandler::instance().updateUser(user);
    OV_LOG(s_plog, 6, L"Moving user id " << user.getUserId() << L" from file server at " << previous.getPath()
                                         << L" to server at " << next.getPath());
    return true;
}

std::vector<uint32_t> OvDatastoreAllocator::getVolumes()
{
    MutexGuard guard(m_lock);
    return m_volumes;
}

bool OvDatastoreAllocator::allocateVolume(OvUser& user)
{
    MutexGuard guard(m_lock);
    if (m_volumes.empty()) {
        OvVolume* root = nullptr;
        try {
            root = OvVolumeManager::instance()->getVolume(OvPath(L"/"));
        } catch (const OvVolumeException&) {
            // No mount point holds "/": the same as no volume there.
        }
        // A missing mount point and a null result both end here, and the exception makes
        // createUser fail.
        if (!root) {
            OV_LOG(s_plog, 5, L"no user volumes configured, no root volume available");
            OV_THROW(OvDatastoreException(L"no available volumes"));
        }
        OV_LOG(s_plog, 6, L"No user volume(s) explicitly configured. Allocating user to the root volume.");
        user.setVolumeId(root->getVolumeId());
        return true;
    }
    // The cursor moves before it is read: after a change to the list the
    // first allocation takes the second entry.
    m_cursor = (m_cursor + 1) % m_volumes.size();
    // With volumes 5, 6 and 7 and the cursor at 0, successive calls give 6, 7, 5 and 6. A single
    // volume is chosen each time, as 1 % 1 is 0.
    user.setVolumeId(m_volumes[m_cursor]);
    return true;
}
