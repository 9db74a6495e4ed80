// The synchronisation manager's small status record: transfer counts and the
// started and connected flags, published inside the "sync" event.
#pragma once

#include <cstdint>
#include <ostream>

#include "OvObject.h"

class OvSyncStatus : public OvObject {
public:
    OvSyncStatus() = default;
    OvSyncStatus(const OvSyncStatus& other) = default;
    OvSyncStatus& operator=(const OvSyncStatus& other) = default;
    ~OvSyncStatus() override;

    // "pendingDownloads", "completedUploads", "sync_started", "connected",
    // "changeMask", "upload_bw", "download_bw", all required on load.
    void exchange(OvExchangeContext& context) override;

    uint32_t completedUploads = 0;
    uint32_t pendingDownloads = 0;
    bool syncStarted = false;
    bool connected = false;
    uint32_t uploadBandwidth = 0;
    uint32_t downloadBandwidth = 0;
    uint32_t changeMask = 0;
};

// "connected=<true|false> completed_uploads=<n> pending_downloads=<n>"
std::wostream& operator<<(std::wostream& os, const OvSyncStatus& status);
