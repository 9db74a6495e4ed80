/*
 * Moves a status object's values to and from named record fields, and prints a one-line summary.
 * The same exchange function loads and saves; the context carries the direction.
 */
#include "OvSyncStatus.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvSyncStatus> s_syncStatusFactory(L"OvSyncStatus", L"OvObject");
} // namespace

OvSyncStatus::~OvSyncStatus() = default;

void OvSyncStatus::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(pendingDownloads, "pendingDownloads", context);
    OvRecordExchangeT<uint32_t>::exchange(completedUploads, "completedUploads", context);
    // Stored names differ from some member names: syncStarted is kept as sync_started,
    // uploadBandwidth as upload_bw. Changing a name here would stop existing records from
    // matching.
    OvRecordExchangeT<bool>::exchange(syncStarted, "sync_started", context);
    OvRecordExchangeT<bool>::exchange(connected, "connected", context);
    OvRecordExchangeT<uint32_t>::exchange(changeMask, "changeMask", context);
    OvRecordExchangeT<uint32_t>::exchange(uploadBandwidth, "upload_bw", context);
    OvRecordExchangeT<uint32_t>::exchange(downloadBandwidth, "download_bw", context);
}

// Only three of the seven exchanged values are printed.
std::wostream& operator<<(std::wostream& os, const OvSyncStatus& status)
{
    return os << L"connected=" << (status.connected ? L"true" : L"false")
              << L" completed_uploads=" << status.completedUploads << L" pending_downloads="
              << status.pendingDownloads;
}
