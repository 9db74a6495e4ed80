/*
 * Provides one process-wide object that hands out a user id, with -1 meaning that none is known.
 * Creation is guarded by a file-level lock, reads of the id by the object's own lock.
 */
#include "OvLoginManager.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvLog.h"

OvLogger* OvLoginManager::s_plog = ovGetLogger(L"framework.login_manager");

namespace {
ACE_Thread_Mutex s_creationLock;
}

OvLoginManager& OvLoginManager::instance()
{
    static OvLoginManager* s_instance = nullptr;
    // Taken before the pointer is tested, so that two threads making the first call cannot both
    // create an instance.
    ACE_Guard<ACE_Thread_Mutex> guard(s_creationLock);
    if (!s_instance)
        s_instance = new OvLoginManager(); // kept until process exit
    return *s_instance;
}

OvLoginManager::OvLoginManager() : OvConfigListener(L"OvLoginManager"), m_userId(-1) {}

OvLoginManager::~OvLoginManager() = default;

void OvLoginManager::configure(const OvConfigElement&) {}

// The bucket id is the user id itself, or -1 without one.
int32_t OvLoginManager::getBucketId()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    if (m_userId == -1) {
        OV_LOG(s_plog, 8, L"working path unavailable");
        return -1;
    }
    OV_LOG(s_plog, 8, L"bucketId " << m_userId);
    return m_userId;
}

int32_t OvLoginManager::getUserId()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    if (m_userId == -1)
        OV_LOG(s_plog, 6, L"user id not available");
    return m_userId;
}
