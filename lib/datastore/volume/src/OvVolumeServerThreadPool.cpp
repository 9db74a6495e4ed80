/*
 * Creates, on first request, a single process-wide task pool that takes its thread count from the
 * general OvThreadTaskManager and starts itself.
 */
#include "OvVolumeServerThreadPool.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvTaskThreadInitializer.h"

namespace {

ACE_Thread_Mutex s_volumeServerThreadPoolCreationLock;

// The pool's per-thread hook: server work needs no thread-local set-up here.
class OvMySqlThreadInitializer : public OvTaskThreadInitializer {
public:
    void initializeThread() override {}
};

} // namespace

OvVolumeServerThreadPool* OvVolumeServerThreadPool::instance()
{
    static OvVolumeServerThreadPool* s_instance = nullptr;
    // Held across test and creation, so two simultaneous first callers cannot each start a pool.
    ACE_Guard<ACE_Thread_Mutex> guard(s_volumeServerThreadPoolCreationLock);
    if (!s_instance)
        s_instance = new OvVolumeServerThreadPool(); // kept until process exit
    return s_instance;
}

OvVolumeServerThreadPool::OvVolumeServerThreadPool()
    : OvThreadTaskManager(L"OvVolumeServerThreadPool", new OvMySqlThreadInitializer())
{
    // Read once, at construction; this also makes the general manager's instance a prerequisite.
    setNumThreads(OvThreadTaskManager::instance()->getNumThreads());
    start();
}
