// Runs the batched orphan updates of a server volume as tasks: when the
// volume opens it finds the orphan update records left in the volume and
// schedules them again, and each new one is scheduled as it is stored. A
// successful run purges the record; a failed one is queued again after a
// delay that doubles with each failure of that record (a lasting failure
// must not spin a pool thread), so a request is never lost before it has
// succeeded. A failed recovery of the stored records is reported as a fatal
// platform event. Owned by the volume, which
// starts it after open and stops it before close.
//
// start and stop are serialised by the manager's lock; schedule needs none.
#pragma once

#include <cstdint>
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

    // The wait before the next run of a record whose runs failed that many
    // times in a row: the first delay, doubled per further failure, never
    // above the ceiling.
    static constexpr int64_t kRetryFirstMs = 2000;
    static constexpr int64_t kRetryMaxMs = 5 * 60 * 1000;
    static int64_t retryDelayMs(uint32_t failures);

    static OvLogger* s_plog;

private:
    friend class OvOrphanMarkerTask;
    // failures: the runs of this record that failed so far (0: due at once).
    void addTask(std::unique_ptr<OvOrphanUpdateRecord> record, uint32_t failures);

    OvLocalVolume& m_volume;
    OvAuthToken m_token;
    std::unique_ptr<OvTaskGroup> m_group;
    ACE_Thread_Mutex m_lock;
    bool m_started = false;
};
