/*
 * Provides one process-wide thread pool of its own, created and started on first use.
 */
#include "OvVRSResultTaskManager.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

namespace {
ACE_Thread_Mutex s_vRSResultTaskManagerCreationLock;
}

OvVRSResultTaskManager* OvVRSResultTaskManager::instance()
{
    static OvVRSResultTaskManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_vRSResultTaskManagerCreationLock);
    if (!s_instance)
        s_instance = new OvVRSResultTaskManager(); // kept until process exit
    return s_instance;
}

OvVRSResultTaskManager::OvVRSResultTaskManager() : OvThreadTaskManager(L"OvVRSResultTaskManager", nullptr)
{
    // Copies the default pool's thread count once, before the threads start; later changes to that
    // pool are not followed.
    setNumThreads(OvThreadTaskManager::instance()->getNumThreads());
    start();
}
