// The client's transfer and synchronisation status as the sync status
// manager publishes it: connection, metadata sync, folder watcher and
// scanner texts, transfer rates, the upload backlog and one transfer status
// per active upload and download. dump() writes the multi-line form the
// manager logs. Read-only once published.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "OvDiffTransferStatusEvent.h"
#include "OvDsId.h"
#include "OvObject.h"
#include "OvPlatformEvent.h"
#include "OvString.h"

class OvFileTransferStatus : public OvObject {
public:
    OvFileTransferStatus();
    OvFileTransferStatus(const OvPath& dsid, const OvString& key, const OvString& disp, int64_t offset,
                         int64_t total);

    // "dsid", "key", "disp", "offset", "cb_tot" (required).
    void exchange(OvExchangeContext& context) override;

    const OvDsId& getDsId() const { return m_dsid; }
    const OvString& getKey() const { return m_key; }
    const OvString& getDisp() const { return m_disp; }
    int64_t getOffset() const { return m_offset; }
    void setOffset(int64_t offset) { m_offset = offset; }
    int64_t getTotal() const { return m_total; }

private:
    OvDsId m_dsid;
    OvString m_key;
    OvString m_disp;
    int64_t m_offset;
    int64_t m_total;
};

// "{dsid=<id> key=<key> display=<text> cb_transferred=<offset> cb_total=<total>}".
std::wostream& operator<<(std::wostream& os, const OvFileTransferStatus& status);

class OvStatusEvent : public OvPlatformEvent {
public:
    // Kind name of every status event.
    static constexpr const wchar_t* kKindName = L"sync_status";

    OvStatusEvent();
    OvStatusEvent(bool connected, bool mdSyncActive, const OvString& fswatch, const OvString& fsscan,
                  uint32_t uploadBw, uint32_t downloadBw, uint32_t uploadCount, int64_t uploadBytes);

    // The platform-event fields, then every member below except the
    // differential uploads, each defaulted (not written while absent and at
    // its default).
    void exchange(OvExchangeContext& context) override;

    // "------ STATUS ------", one "STATUS: name=value" line per scalar, one
    // indented line per active download and upload.
    void dump(std::wostream& os) const;

    bool isConnected() const { return m_connected; }
    bool isMdSyncActive() const { return m_mdSyncActive; }
    const OvString& getFsWatch() const { return m_fswatch; }
    const OvString& getFsScan() const { return m_fsscan; }
    // Rates in bits per second, and their display texts.
    uint32_t getUploadBw() const { return m_uploadBw; }
    uint32_t getDownloadBw() const { return m_downloadBw; }
    OvString getUploadBwText() const;
    OvString getDownloadBwText() const;
    uint32_t getUploadCount() const { return m_uploadCount; }
    int64_t getUploadBytes() const { return m_uploadBytes; }

    std::vector<OvFileTransferStatus>& getDownloads() { return m_downloads; }
    const std::vector<OvFileTransferStatus>& getDownloads() const { return m_downloads; }
    std::vector<OvFileTransferStatus>& getUploads() { return m_uploads; }
    const std::vector<OvFileTransferStatus>& getUploads() const { return m_uploads; }
    // Filled by the status manager; not part of the record.
    std::vector<OvDifferentialUploadStatus>& getDiffUploads() { return m_diffUploads; }
    const std::vector<OvDifferentialUploadStatus>& getDiffUploads() const { return m_diffUploads; }

private:
    bool m_connected;
    bool m_mdSyncActive;
    OvString m_fswatch;
    OvString m_fsscan;
    uint32_t m_uploadBw;
    uint32_t m_downloadBw;
    uint32_t m_uploadCount;
    int64_t m_uploadBytes;
    std::vector<OvFileTransferStatus> m_downloads;
    std::vector<OvFileTransferStatus> m_uploads;
    std::vector<OvDifferentialUploadStatus> m_diffUploads;
};
