// The process-wide holder of the current transfer rates and their texts,
// updated by the datastore facade with every sync event's status and read by
// the file module. One listener is registered at a time.
//
// The manager's (recursive) lock is held while the listener is called, so
// that setListener and clearListener, which take it, return only once a
// running call has finished; the listener may read the manager again from
// inside the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvString.h"

class OvLogger;
class OvSyncStatus;

namespace OVIMPL {

class OvPhotosStatusListener;

class OvPhotosStatusManager {
public:
    static OvPhotosStatusManager& instance();

    void updateFromStatus(const OvSyncStatus& status);

    // The last registration wins.
    void setListener(OvPhotosStatusListener* listener);
    // Removes listener only when it is the registered one (a later module
    // may have taken its place).
    void clearListener(OvPhotosStatusListener* listener);

    bool isConnected() const { return m_connected.load(); }
    uint32_t getUploadRate() const { return m_uploadRate.load(); }
    uint32_t getDownloadRate() const { return m_downloadRate.load(); }
    // Copies, taken under the lock: an update replaces the texts on another
    // thread, so a pointer into them could dangle while the reader uses it.
    OvString getUploadRateText() const;
    OvString getDownloadRateText() const;
    int getRemainingUploadCount() const;
    // The text last handed to the listener.
    OvString getStatusText() const;

    static OvLogger* s_plog;

private:
    OvPhotosStatusManager();

    mutable ACE_Recursive_Thread_Mutex m_lock;
    const bool m_enabled = true;
    const bool m_loading = true;
    std::atomic<bool> m_connected{false};
    std::atomic<uint32_t> m_uploadRate{0};
    std::atomic<uint32_t> m_downloadRate{0};
    OvString m_uploadText;
    OvString m_downloadText;
    OvString m_statusText;
    std::set<OvString> m_pendingUploads;
    OvPhotosStatusListener* m_listener = nullptr;
};

} // namespace OVIMPL
