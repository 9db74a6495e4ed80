#include "OvVolumeLookupTaskMgr.h"

OvVolumeLookupTaskMgr* OvVolumeLookupTaskMgr::instance()
{
    // Created once under the runtime's initialisation lock; destroyed (and so
    // stopped) at process exit.
    static OvVolumeLookupTaskMgr manager;
    return &manager;
}

OvVolumeLookupTaskMgr::OvVolumeLookupTaskMgr() : OvThreadTaskManager(L"OvVolumeLookupTaskMgr", nullptr)
{
    // One worker: lookups of all sessions run strictly one after another.
    setNumThreads(1);
    start();
}

OvVolumeLookupTaskMgr::~OvVolumeLookupTaskMgr()
{
    stop();
}
