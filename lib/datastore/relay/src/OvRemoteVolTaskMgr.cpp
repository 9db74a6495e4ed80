#include "OvRemoteVolTaskMgr.h"

#include <memory>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

namespace {

ACE_Thread_Mutex s_remoteVolTaskMgrCreationLock;

} // namespace

OvRemoteVolTaskMgr::OvRemoteVolTaskMgr() : OvThreadTaskManager(L"OvRemoteVolTaskMgr", nullptr)
{
    // The shared manager's count as it stands now: its running workers, or
    // what it is configured to start.
    int threads = OvThreadTaskManager::instance()->getRemoteVolumeThreads();
    setNumThreads(threads > 0 ? threads : 1);
    start();
}

OvRemoteVolTaskMgr::~OvRemoteVolTaskMgr()
{
    stop();
}

OvRemoteVolTaskMgr* OvRemoteVolTaskMgr::instance()
{
    static std::unique_ptr<OvRemoteVolTaskMgr> s_instance;
    ACE_Guard<ACE_Thread_Mutex> guard(s_remoteVolTaskMgrCreationLock);
    if (!s_instance)
        s_instance.reset(new OvRemoteVolTaskMgr());
    return s_instance.get();
}
