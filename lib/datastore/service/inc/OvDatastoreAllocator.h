// Decides on which volume a new user's records live: round robin over the
// user volumes that the volume manager offers for new users, else the volume
// mounted at "/". One instance per process, created on first use and kept
// until process exit; a lifecycle listener so that it starts and stops with
// the other services. One mutex guards the list and the cursor; it is taken
// before the volume manager's lock, never after.
#pragma once

#include <cstdint>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvFileServerReassignment.h"
#include "OvLifecycleListener.h"
#include "OvUserVolumeAssignment.h"

class OvLogger;
class OvUser;

class OvDatastoreAllocator : public OvLifecycleListener,
                             public OvUserVolumeAssignment,
                             public OvFileServerReassignment {
public:
    static OvDatastoreAllocator& instance();

    // Appends a volume offered for new users and sends the cursor back to the
    // first entry. Id 0 throws OvDatastoreException "Volume added without ID
    // specified"; an id already listed throws "duplicate volume entry".
    void addVolume(uint32_t volumeId) override;
    // Removes every entry of the id (the volume manager stopping its volume);
    // the cursor goes back to the first entry.
    void removeVolume(uint32_t volumeId) override;
    // Sets the user's "volid": the next user volume after the cursor, or the
    // root volume when none is listed. Throws OvDatastoreException "no
    // available volumes" when there is neither.
    bool allocateVolume(OvUser& user);

    // True when the storage manager's local provider holds the user's
    // file-server directory; otherwise moves the user to the provider's next
    // directory and saves the user, false when there is none.
    bool reassignFileServer(OvUser& user) override;

    // The listed volume ids, in order.
    std::vector<uint32_t> getVolumes();

    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override {}

    static OvLogger* s_plog;

private:
    OvDatastoreAllocator();

    ACE_Thread_Mutex m_lock;
    std::vector<uint32_t> m_volumes;
    size_t m_cursor = 0;
};
