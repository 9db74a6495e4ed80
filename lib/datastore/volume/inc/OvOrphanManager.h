// Runs the batched orphan updates of a server volume as tasks: when the
// volume opens it finds the orphan update records left in the volume and
// schedules them again, and each new one is scheduled as it is stored. A
// successful run purges the record; a failed one is queued again, so a
// request is never lost before it has succeeded. Owned by the volume, which
// starts it after open and stops it before close.
//
// start and stop are serialised by the manager's lock; schedule needs none.
#pragma once

#include <memory>

#include <ace/Thread_Mutex.h>

#include "OvAuthToken.h"

class OvLocalVolume;
class OvLogger;
class OvOrphanUpdateRecord;
class OvTaskGroup;
class OvTaskManager;

class OvOrphanManager {
public:
    // manager: where the runs go (null: the shared thread task manager).
    OvOrphanManager(OvLocalVolume& volume, OvTaskManager* manager);
    ~OvOrphanManager();
    OvOrphanManager(const OvOrphanManager&) = delete;
    OvOrphanManager& operator=(const OvOrphanManager&) = delete;

    // Schedules the stored requests, newest first, then starts the task
    // group. A failed recovery is logged; the manager still starts.
    void start();
    // Drops the queued runs; their records stay for the next start.
    void stop();
    void schedule(std::unique_ptr<OvOrphanUpdateRecord> record);

    static OvLogger* s_plog;

private:
    friend class OvOrphanMarkerTask;
    void addTask(std::unique_ptr<OvOrphanUpdateRecord> record);

    OvLocalVolume& m_volume;
    OvAuthToken m_token;
    std::unique_ptr<OvTaskGroup> m_group;
    ACE_Thread_Mutex m_lock;
    bool m_started = false;
};
