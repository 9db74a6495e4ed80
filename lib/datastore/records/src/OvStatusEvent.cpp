/*
 * Carries a snapshot of the client's state: connection, file watching and scanning texts, transfer
 * rates, and the uploads and downloads under way. An OvStatusEvent holds lists of
 * OvFileTransferStatus, and its exchange method passes the plain fields first and then both lists
 * through the record. dump writes the same snapshot as text, using the stream operator of the
 * transfer status for the single lines and the rate helpers for the bandwidths.
 */
#include "OvStatusEvent.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"
#include "OvTransferRate.h"

namespace {

OvObjectFactoryT<OvFileTransferStatus> s_transferFactory(L"OvFileTransferStatus", L"OvObject");
OvObjectFactoryT<OvStatusEvent> s_statusEventFactory(L"OvStatusEvent", L"OvPlatformEvent");

// formatTransferRate fills its second argument, so this wrapper lets both bandwidth getters return
// the text directly.
OvString rateText(uint32_t rate)
{
    OvString text;
    formatTransferRate(rate, text);
    return text;
}

} // namespace

OvFileTransferStatus::OvFileTransferStatus() : m_offset(0), m_total(0) {}

OvFileTransferStatus::OvFileTransferStatus(const OvPath& dsid, const OvString& key, const OvString& disp,
                                           int64_t offset, int64_t total)
    : m_dsid(dsid), m_key(key), m_disp(disp), m_offset(offset), m_total(total)
{
}

void OvFileTransferStatus::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvDsId>::exchange(m_dsid, "dsid", context);
    OvRecordExchangeT<OvString>::exchange(m_key, "key", context);
    OvRecordExchangeT<OvString>::exchange(m_disp, "disp", context);
    OvRecordExchangeT<int64_t>::exchange(m_offset, "offset", context);
    // The stored name is cb_tot, while the printed form below says cb_total; only the stored one
    // matters to existing records.
    OvRecordExchangeT<int64_t>::exchange(m_total, "cb_tot", context);
}

// Returns the stream, so dump can chain it after its own label.
std::wostream& operator<<(std::wostream& os, const OvFileTransferStatus& status)
{
    return os << L"{dsid=" << status.getDsId() << L" key=" << status.getKey() << L" display=" << status.getDisp()
              << L" cb_transferred=" << status.getOffset() << L" cb_total=" << status.getTotal() << L"}";
}

OvStatusEvent::OvStatusEvent()
    : OvPlatformEvent(kKindName), m_connected(false), m_mdSyncActive(false), m_uploadBw(0), m_downloadBw(0),
      m_uploadCount(0), m_uploadBytes(0)
{
}

// The transfer lists are not among the arguments and start out empty.
OvStatusEvent::OvStatusEvent(bool connected, bool mdSyncActive, const OvString& fswatch, const OvString& fsscan,
                             uint32_t uploadBw, uint32_t downloadBw, uint32_t uploadCount, int64_t uploadBytes)
    : OvPlatformEvent(kKindName), m_connected(connected), m_mdSyncActive(mdSyncActive), m_fswatch(fswatch),
      m_fsscan(fsscan), m_uploadBw(uploadBw), m_downloadBw(downloadBw), m_uploadCount(uploadCount),
      m_uploadBytes(uploadBytes)
{
}

void OvStatusEvent::exchange(OvExchangeContext& context)
{
    OvPlatformEvent::exchange(context);
    // Each plain field is passed with a default equal to the value the default constructor gives
    // it, so keep the two in step.
    OvRecordExchangeT<bool>::exchangeDefault(m_connected, "connected", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_mdSyncActive, "md_sync_active", false, context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_fswatch, "fswatch", OvString(), context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_fsscan, "fsscan", OvString(), context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_uploadBw, "upload_bw", 0, context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_downloadBw, "download_bw", 0, context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_uploadCount, "upload_count", 0, context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_uploadBytes, "upload_bytes", 0, context);
    if (context.isLoad()) {
        // The outcome of the list reads is not examined here, so a record without these lists does
        // not fail the load at this point.
        ovReadObjectList(*context.record, "downloads", m_downloads);
        ovReadObjectList(*context.record, "uploads", m_uploads);
    } else {
        ovWriteObjectList(*context.record, "downloads", m_downloads);
        ovWriteObjectList(*context.record, "uploads", m_uploads);
    }
}

OvString OvStatusEvent::getUploadBwText() const { return rateText(m_uploadBw); }

OvString OvStatusEvent::getDownloadBwText() const { return rateText(m_downloadBw); }

void OvStatusEvent::dump(std::wostream& os) const
{
    // The flag is turned into 1 or 0 by hand, so the output does not depend on the stream's
    // boolalpha setting.
    os << L"------ STATUS ------\n"
       << L"STATUS: connected=" << (m_connected ? 1 : 0) << L"\n"
       << L"STATUS: fswatch=\"" << m_fswatch << L"\"\n"
       << L"STATUS: fsscan=\"" << m_fsscan << L"\"\n"
       << L"STATUS: upload_bw=" << getUploadBwText() << L"\n"
       << L"STATUS: download_bw=" << getDownloadBwText() << L"\n"
       << L"STATUS: upload_count=" << m_uploadCount << L"\n"
       << L"STATUS: upload_bytes_remaining=" << m_uploadBytes << L"\n";
    // Each transfer starts with a line break instead of ending with one. After the summary this
    // gives one blank line and then one line per transfer, and the last break below closes the
    // text; with no transfers just the blank line remains.
    for (const OvFileTransferStatus& download : m_downloads)
        os << L"\n    STATUS: active download " << download;
    for (const OvFileTransferStatus& upload : m_uploads)
        os << L"\n    STATUS: active upload " << upload;
    os << L"\n";
}
