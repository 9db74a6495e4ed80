// One version of a stored file inside its file group: where its bytes are
// stored, whether this computer holds them, whether the server has them, and
// how urgently they should be uploaded. Values, copied freely; the sync
// manager buffers a copy of every version it uploads.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvPath.h"
#include "OvString.h"

class OvAuditDump;

class OvFileInfo : public OvObject {
public:
    OvFileInfo() = default;
    // Copies every member, the transient reprioritised mark included.
    OvFileInfo(const OvFileInfo& other) = default;
    OvFileInfo& operator=(const OvFileInfo& other) = default;
    ~OvFileInfo() override;

    // "storage_key", "upload_priority", "have_local_copy",
    // "present_on_server", "download_requested", "source_dsid", "local_size",
    // "total_size", each defaulted. The reprioritised mark is not stored.
    void exchange(OvExchangeContext& context) override;

    OvString getStorageKey() const { return m_storageKey; }
    void setStorageKey(const OvString& key) { m_storageKey = key; }
    uint32_t getUploadPriority() const { return m_uploadPriority; }
    void setUploadPriority(uint32_t priority) { m_uploadPriority = priority; }
    bool haveLocalCopy() const { return m_haveLocalCopy; }
    void setHaveLocalCopy(bool have) { m_haveLocalCopy = have; }
    bool isPresentOnServer() const { return m_presentOnServer; }
    void setPresentOnServer(bool present) { m_presentOnServer = present; }
    bool isDownloadRequested() const { return m_downloadRequested; }
    void setDownloadRequested(bool requested) { m_downloadRequested = requested; }
    const OvPath& getSourceDsId() const { return m_sourceDsId; }
    void setSourceDsId(const OvPath& dsid) { m_sourceDsId = dsid; }
    // -1 while unknown.
    int64_t getLocalSize() const { return m_localSize; }
    void setLocalSize(int64_t size) { m_localSize = size; }
    int64_t getTotalSize() const { return m_totalSize; }
    void setTotalSize(int64_t size) { m_totalSize = size; }

    // Set by the upload queue when it applied a changed priority to this
    // version; a raised priority may then preempt the active upload.
    bool isReprioritised() const { return m_reprioritised; }
    void setReprioritised(bool marked) { m_reprioritised = marked; }

    // The upload-worthy state: a local copy the server lacks, not a copy of
    // another record's version.
    bool needsUpload() const { return m_haveLocalCopy && !m_presentOnServer && m_sourceDsId.isEmpty(); }
    // Wanted here: asked for, on the server, not held locally.
    bool needsDownload() const { return !m_haveLocalCopy && m_presentOnServer && m_downloadRequested; }

    // storage_key, local_size, total_size, priority, previous_key, on_server,
    // marked_for_download as attributes of the current element.
    void dumpAttributes(OvAuditDump& dump) const;

private:
    OvString m_storageKey;
    uint32_t m_uploadPriority = 0;
    bool m_haveLocalCopy = false;
    bool m_presentOnServer = false;
    bool m_downloadRequested = false;
    OvPath m_sourceDsId;
    int64_t m_localSize = -1;
    int64_t m_totalSize = 0;
    bool m_reprioritised = false;
};
