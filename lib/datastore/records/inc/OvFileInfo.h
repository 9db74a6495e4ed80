// One version of a stored file inside its file group: where its bytes are
// stored, whether this computer holds them, whether the server has them, and
// how urgently they should be uploaded. Values, copied freely; the sync
// manager buffers a copy of every version it uploads. Fields that describe
// this computer only (local size, priority, cache, download marks, storage,
// the local previous key, the pruning immunity) are written as local fields,
// so a record merge never carries them to another computer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OvFileHash.h"
#include "OvMediaType.h"
#include "OvObject.h"
#include "OvPath.h"
#include "OvString.h"

class OvAuditDump;
class OvRecord;

class OvFileInfo : public OvObject {
public:
    // The cache name of a version no file cache holds, and of one whose cached
    // file must stay until its upload is done.
    static const wchar_t* const kCacheNone;
    static const wchar_t* const kCachePendingUpload;
    // The previous key of a version that conflict resolution branched off.
    static const wchar_t* const kBranchKey;

    // Copy destination (group DsId text) to whether it has been copied there.
    using CopyDestinations = std::map<OvString, bool>;

    OvFileInfo();
    explicit OvFileInfo(const OvPath& originWorkspace);
    // Copies every member; the hashes are cloned, never shared. A copy starts
    // without the size-priority mark, and assignment keeps the target's.
    OvFileInfo(const OvFileInfo& other);
    OvFileInfo& operator=(const OvFileInfo& other);
    ~OvFileInfo() override;

    // Every member to the value of a new version.
    void setDefaults(const OvPath& originWorkspace);

    // The object type, then every field in a fixed order. "total_size" and
    // "present_on_server" are always written and required on load; the
    // others stay out of the record until they first differ from their
    // defaults.
    void exchange(OvExchangeContext& context) override;
    // The fields the exchange writes local, which a version received from a
    // peer never brings (OvLocalFields.h): this computer's copy, cache,
    // download marks, storage, local previous key, pruning immunity and
    // upload priority. A file group declares them for every version.
    static const std::vector<std::string>& localFieldNames();

    OvString getStorageKey() const { return m_storageKey; }
    void setStorageKey(const OvString& key) { m_storageKey = key; }
    const OvString& getStorageClass() const { return m_storageClass; }
    void setStorageClass(const OvString& storageClass) { m_storageClass = storageClass; }
    uint32_t getUploadPriority() const { return m_uploadPriority; }
    void setUploadPriority(uint32_t priority) { m_uploadPriority = priority; }
    bool haveLocalCopy() const { return m_haveLocalCopy; }
    void setHaveLocalCopy(bool have) { m_haveLocalCopy = have; }
    bool isPresentOnServer() const { return m_presentOnServer; }
    void setPresentOnServer(bool present) { m_presentOnServer = present; }
    bool isDownloadRequested() const { return m_downloadRequested; }
    void setDownloadRequested(bool requested) { m_downloadRequested = requested; }
    bool isResumableDownloadRequested() const { return m_resumableDownloadRequested; }
    void setResumableDownloadRequested(bool requested) { m_resumableDownloadRequested = requested; }
    const OvPath& getSourceDsId() const { return m_sourceDsId; }
    void setSourceDsId(const OvPath& dsid) { m_sourceDsId = dsid; }
    // -1 while unknown.
    int64_t getLocalSize() const { return m_localSize; }
    void setLocalSize(int64_t size) { m_localSize = size; }
    int64_t getTotalSize() const { return m_totalSize; }
    void setTotalSize(int64_t size) { m_totalSize = size; }
    const OvString& getCacheName() const { return m_cacheName; }
    // Logged at debug3.
    void setCacheName(const OvString& name);
    const CopyDestinations& getCopyDestinations() const { return m_copyDestinations; }
    CopyDestinations& getCopyDestinations() { return m_copyDestinations; }
    const OvString& getPreviousKey() const { return m_previousKey; }
    void setPreviousKey(const OvString& key) { m_previousKey = key; }
    const OvString& getLocalPreviousKey() const { return m_localPreviousKey; }
    void setLocalPreviousKey(const OvString& key) { m_localPreviousKey = key; }
    // The local previous key when it is set, else the synced one.
    OvString getEffectivePreviousKey() const;
    int64_t getLastModified() const { return m_lastModified; }
    void setLastModified(int64_t time) { m_lastModified = time; }
    const OvFileHash* getFileHash() const { return m_fileHash.get(); }
    void setFileHash(std::unique_ptr<OvFileHash> hash) { m_fileHash = std::move(hash); }
    const OvFileHash* getFileHashEx() const { return m_fileHashEx.get(); }
    // Keeps a clone; null leaves the member as it is.
    void setFileHashEx(const OvFileHash* hash);
    OvMediaType getMediaType() const { return OvMediaType(m_mediaType, m_mediaSubtype); }
    void setMediaType(const OvMediaType& type);
    bool didConflictResolution() const { return m_didConflictResolution; }
    void setDidConflictResolution(bool done) { m_didConflictResolution = done; }
    bool isNotHeadRevision() const { return m_notHeadRevision; }
    void setNotHeadRevision(bool notHead) { m_notHeadRevision = notHead; }
    bool isImmuneFromPruning() const { return m_immuneFromPruning; }
    void setImmuneFromPruning(bool immune) { m_immuneFromPruning = immune; }
    // Wall-clock milliseconds when the version joined its group; -1 before.
    int64_t getTimeAdded() const { return m_timeAdded; }
    void setTimeAdded(int64_t millis) { m_timeAdded = millis; }
    const OvPath& getOriginWorkspace() const { return m_originWorkspace; }
    void setOriginWorkspace(const OvPath& workspace) { m_originWorkspace = workspace; }

    // Links the version to the content behind a storage key: sizes and date
    // from the content, key, class and media type from the arguments, and a
    // local copy; the size class as upload priority when asked and none is
    // set. Throws OvIoException "OvFileInfo::linkToFile failed", changing
    // nothing, when the content cannot be opened or examined.
    void linkToFile(const OvString& storageKey, const OvString& storageClass, const OvMediaType& mediaType);

    // The upload priority a newly linked version takes from its size: 4 for
    // unknown sizes and up to 128 KiB, 3 up to 4 MiB, 2 above (inclusive).
    int getSizeClass() const;
    // Whether linking the version to a file assigns the size class as its
    // upload priority. Not stored, not copied.
    bool isPriorityFromSize() const { return m_priorityFromSize; }
    void setPriorityFromSize(bool fromSize) { m_priorityFromSize = fromSize; }

    // Set by the upload queue when it applied a changed priority to this
    // version; a raised priority may then preempt the active upload. Copied,
    // never stored.
    bool isReprioritised() const { return m_reprioritised; }
    void setReprioritised(bool marked) { m_reprioritised = marked; }

    // The upload-worthy state: a local copy the server lacks, not a copy of
    // another record's version.
    bool needsUpload() const { return m_haveLocalCopy && !m_presentOnServer && m_sourceDsId.isEmpty(); }
    // Wanted here: asked for, on the server, not held locally.
    bool needsDownload() const { return !m_haveLocalCopy && m_presentOnServer && m_downloadRequested; }

    // storage_key, local_size and total_size always; priority, previous_key,
    // on_server and marked_for_download only when they say something.
    void dumpAttributes(OvAuditDump& dump) const;

    // --- a version's record inside a stored group, without an object ---
    static OvPath getRecordSourceDsid(const OvRecord& record);
    static OvString getRecordPreviousKey(const OvRecord& record);
    static OvString getRecordStorageKey(const OvRecord& record);
    static OvPath getRecordOriginWorkspace(const OvRecord& record);
    // "local_previous_key" when it holds text, else "previous_key".
    static OvString getRecordEffectivePreviousKey(const OvRecord& record);
    // True when some copy destination is not marked copied. Without a
    // destination record: false, and absent tells whether it was missing.
    static bool hasPendingCopyDestination(const OvRecord& record, bool& absent);
    // Adds the destination as not yet copied.
    static void addRecordCopyDestination(const OvPath& destination, OvRecord& record);
    // Marks the version as a branch of its chain.
    static void setRecordBranch(OvRecord& record);

private:
    void copyFrom(const OvFileInfo& other);

    int64_t m_localSize;
    int64_t m_totalSize;
    bool m_presentOnServer;
    uint32_t m_uploadPriority;
    OvString m_cacheName;
    bool m_haveLocalCopy;
    bool m_downloadRequested;
    bool m_resumableDownloadRequested;
    OvPath m_sourceDsId;
    CopyDestinations m_copyDestinations;
    OvString m_storageKey;
    OvString m_storageClass;
    OvString m_previousKey;
    int64_t m_lastModified;
    std::unique_ptr<OvFileHash> m_fileHash;
    std::string m_mediaType;
    std::string m_mediaSubtype;
    bool m_didConflictResolution;
    bool m_notHeadRevision;
    OvString m_localPreviousKey;
    bool m_immuneFromPruning;
    std::unique_ptr<OvFileHash> m_fileHashEx;
    int64_t m_timeAdded;
    OvPath m_originWorkspace;
    bool m_priorityFromSize = false;
    bool m_reprioritised = false;
};
