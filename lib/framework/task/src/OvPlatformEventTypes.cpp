/*
 * Ties each platform event class to the object factory and defines which of its fields pass
 * through an OvExchangeContext. The factory objects are built during static initialisation, with a
 * class name and a parent name. An exchange method runs its parent's exchange first and then hands
 * its own members to OvRecordExchangeT under fixed string keys. For an OvLoginEvent that means
 * OvPlatformEvent::exchange, then authToken and timestamp, then username and authResult.
 */
#include "OvPlatformEventTypes.h"

#include <ctime>

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {

// Both names are plain strings, so the compiler does not notice when one disagrees with the
// template argument. The parent named here is the class whose exchange the event calls first; keep
// the two in step when a base changes.
OvObjectFactoryT<OvSyncEvent> s_sync(L"OvSyncEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvBucketSyncEvent> s_bucketSync(L"OvBucketSyncEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvMessageChannelErrorEvent> s_channel(L"OvMessageChannelErrorEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvVolumeBootstrapEvent> s_bootstrap(L"OvVolumeBootstrapEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvUserEvent> s_user(L"OvUserEvent", L"OvPlatformEvent");
// Objects in one source file are initialised in the order written, so the OvUserEvent entry above
// exists before the four entries that name it as parent.
OvObjectFactoryT<OvLoginEvent> s_login(L"OvLoginEvent", L"OvUserEvent");
OvObjectFactoryT<OvNetworkEvent> s_network(L"OvNetworkEvent", L"OvUserEvent");
OvObjectFactoryT<OvFileEvent> s_file(L"OvFileEvent", L"OvUserEvent");
OvObjectFactoryT<OvVolumeEvent> s_volume(L"OvVolumeEvent", L"OvUserEvent");
OvObjectFactoryT<OvFileProgressEvent> s_progress(L"OvFileProgressEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvFileTransferStatusEvent> s_transfer(L"OvFileTransferStatusEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvFileSystemWatchEvent> s_watch(L"OvFileSystemWatchEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvFileSystemScanEvent> s_scan(L"OvFileSystemScanEvent", L"OvPlatformEvent");
OvObjectFactoryT<OvConnectionIOErrorEvent> s_ioError(L"OvConnectionIOErrorEvent", L"OvPlatformEvent");

} // namespace

void OvSyncEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<OvSyncStatus>::exchange(m_status, "status", c);
}

// The event name given to the base, bucket_sync, is separate from the class name OvBucketSyncEvent
// that the factory entry uses; changing one does not change the other.
OvBucketSyncEvent::OvBucketSyncEvent(uint32_t bucket, bool inProgress, bool uploadsComplete, bool downloadsComplete)
    : OvPlatformEvent(L"bucket_sync"), m_bucket(bucket), m_inProgress(inProgress), m_uploadsComplete(uploadsComplete),
      m_downloadsComplete(downloadsComplete)
{
}

void OvBucketSyncEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<uint32_t>::exchange(m_bucket, "bucket", c);
    // Keys are independent of member names and their style differs between events (in_progress
    // here, statusCode below), so renaming a member leaves its key as it was.
    OvRecordExchangeT<bool>::exchange(m_inProgress, "in_progress", c);
    OvRecordExchangeT<bool>::exchange(m_uploadsComplete, "uploads_complete", c);
    OvRecordExchangeT<bool>::exchange(m_downloadsComplete, "downloads_complete", c);
}

void OvMessageChannelErrorEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<uint32_t>::exchange(m_statusCode, "statusCode", c);
}

void OvVolumeBootstrapEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<uint32_t>::exchange(m_volumeId, "volumeId", c);
}

// The time is taken at construction, in whole seconds, and stays that way until exchange or other
// code replaces it. The cast keeps the low 32 bits: 4294967295 still fits, while 4294967296 would
// become 0.
OvUserEvent::OvUserEvent() : m_timestamp(static_cast<uint32_t>(std::time(nullptr))) {}

OvUserEvent::OvUserEvent(const OvAuthToken& token, const OvString& name)
    : OvPlatformEvent(name), m_authToken(token), m_timestamp(static_cast<uint32_t>(std::time(nullptr)))
{
}

void OvUserEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<OvAuthToken>::exchange(m_authToken, "authToken", c);
    OvRecordExchangeT<uint32_t>::exchange(m_timestamp, "timestamp", c);
}

void OvLoginEvent::exchange(OvExchangeContext& c)
{
    OvUserEvent::exchange(c);
    OvRecordExchangeT<OvString>::exchange(m_username, "username", c);
    OvRecordExchangeT<uint32_t>::exchange(m_authResult, "authResult", c);
}

void OvNetworkEvent::exchange(OvExchangeContext& c)
{
    OvUserEvent::exchange(c);
    // An unsigned 32-bit count, so one event can carry at most 4294967295 bytes, unlike the 64-bit
    // offset and total of the progress events.
    OvRecordExchangeT<uint32_t>::exchange(m_bytes, "bytes", c);
    OvRecordExchangeT<bool>::exchange(m_incoming, "incoming", c);
}

void OvFileEvent::exchange(OvExchangeContext& c)
{
    OvUserEvent::exchange(c);
    OvRecordExchangeT<uint16_t>::exchange(m_transferState, "transferState", c);
}

void OvVolumeEvent::exchange(OvExchangeContext& c)
{
    OvUserEvent::exchange(c);
    OvRecordExchangeT<uint32_t>::exchange(m_volumeId, "volumeId", c);
    OvRecordExchangeT<uint16_t>::exchange(m_volumeOp, "volumeOp", c);
    OvRecordExchangeT<uint64_t>::exchange(m_milliseconds, "milliseconds", c);
}

void OvFileProgressEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<OvString>::exchange(m_key, "key", c);
    OvRecordExchangeT<int64_t>::exchange(m_offset, "offset", c);
    OvRecordExchangeT<int64_t>::exchange(m_total, "total", c);
}

void OvFileTransferStatusEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    // Exchanged as an OvPath, not as an OvString like the key that follows; the template argument
    // selects the conversion and has to suit the member's type.
    OvRecordExchangeT<OvPath>::exchange(m_dsid, "dsid", c);
    OvRecordExchangeT<OvString>::exchange(m_key, "key", c);
    OvRecordExchangeT<uint32_t>::exchange(m_type, "type", c);
    OvRecordExchangeT<int64_t>::exchange(m_cur, "cur", c);
    OvRecordExchangeT<int64_t>::exchange(m_total, "total", c);
}

void OvFileSystemWatchEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    // Goes through exchangeDefault, which also takes a fallback value, whereas the fields of the
    // other events, the scan event apart, have none.
    OvRecordExchangeT<OvString>::exchangeDefault(m_dir, "dir", OvString(), c);
}

void OvFileSystemScanEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<OvString>::exchangeDefault(m_dir, "dir", OvString(), c);
}

void OvConnectionIOErrorEvent::exchange(OvExchangeContext& c)
{
    OvPlatformEvent::exchange(c);
    OvRecordExchangeT<OvString>::exchange(m_storageKey, "storage_key", c);
}
