// The process-wide synchronisation manager, as far as the datastore engine
// asks it: whether a stored record still needs its metadata or its file
// synchronised. Both answers come from replaceable test operators held here;
// the client-sync index asks them for every record it indexes. The
// volumes-and-synchronisation layer extends this class with the manager's
// own work (syncers, uploads, downloads, lifecycle).
//
// Any thread may ask; a replaced test takes effect for the records indexed
// afterwards (entries already in an index keep the answers they were filed
// with until their record is written again).
#pragma once

#include <memory>

#include "OvPath.h"
#include "OvString.h"
#include "OvSyncDownloadState.h"
#include "OvSyncRequirement.h"
#include "OvSyncStatus.h"
#include "OvSyncUploadState.h"

class OvAuditDump;
class OvFileChannel;
class OvFileGroup;
class OvFileHash;
class OvLogger;
class OvSyncTransferRuntime;
class OvTask;
class OvRecord;
class OvTestOp;

class OvSyncManager : public OvSyncRequirement {
public:
    // Created on first use under a recursive lock; lives until process exit.
    static OvSyncManager& instance();

    // The metadata-sync test applied to the record: by default "fs" false,
    // "f" neither 6 nor 12 (each holding when the field is absent). No test:
    // false. Logs the answer at level 9.
    bool isMetaSyncRequired(const OvRecord& record) const override;
    // False unless the record is a file group (or derives from one) and the
    // file-sync test passes it. There is no file-sync test until the file
    // records layer installs its needs-upload or needs-download test.
    bool isFileSyncRequired(const OvRecord& record) const override;

    // Replace a test; null makes the answer false for every record.
    void setMetaSyncTest(std::unique_ptr<OvTestOp> test);
    void setFileSyncTest(std::unique_ptr<OvTestOp> test);

    // The default metadata-sync test.
    static std::unique_ptr<OvTestOp> createMetaSyncTest();

    static OvLogger* s_plog;

protected:
    OvSyncManager();
    virtual ~OvSyncManager();
    OvSyncManager(const OvSyncManager&) = delete;
    OvSyncManager& operator=(const OvSyncManager&) = delete;

private:
    // Read and swapped atomically, so that a test being replaced stays alive
    // for a caller still applying it.
    std::shared_ptr<const OvTestOp> m_metaSyncTest;
    std::shared_ptr<const OvTestOp> m_fileSyncTest;

    // ===== File transfers: the upload queue with hashing and retries, and
    // the download requests (OvSyncManagerUploads.cpp,
    // OvSyncManagerDownloads.cpp). Every operation takes the manager lock of
    // the installed runtime; hashes also take the hash lock, after it.
public:
    // Installs the running machinery (not owned; null uninstalls). Creates
    // the storage I/O error listener on its listener group.
    void setTransferRuntime(OvSyncTransferRuntime* runtime);

    // The file syncer's hand-over: versions of the group to upload (the
    // group is taken), or the group no longer needs them.
    void queueFileUploads(std::unique_ptr<OvFileGroup> group);
    void dequeueFileUploads(const OvFileGroup& group);
    // From a file channel's push response (any thread): post the outcome to
    // the sync manager's thread.
    void notifyUploadComplete(const OvPath& groupPath, const OvString& fileKey, OvFileChannel* channel);
    void notifyUploadFailed(const OvPath& groupPath, const OvString& fileKey, int status, OvFileChannel* channel);
    void handleFileUploadCompletion(OvFileChannel* channel, const OvPath& groupPath, const OvString& fileKey);
    void handleFileUploadFailure(int status, const OvPath& groupPath, const OvString& fileKey,
                                 OvFileChannel* channel);
    // The retry task's work.
    void reQueueFailedUpload(const OvPath& groupPath, const OvString& fileKey);
    // From the hash task (hashing thread); hash null when it failed.
    void notifyHashComplete(const OvString& key, const OvString& storageKey, std::unique_ptr<OvFileHash> hash);
    // A connection could not read the stored file it was sending.
    void notifyIoError(const OvString& storageKey);
    void serviceUploadQueue();

    void handleDownloadRequest(std::unique_ptr<OvFileGroup> group);
    void cancelDownload(const OvFileGroup& group);

    // For the idle close, the status record and the dump.
    bool isUploadActive();
    uint32_t completedUploadCount();
    uint32_t pendingDownloadCount();
    // Sync stopped: queued, active, retried and completed uploads and the
    // download set are forgotten; fatal keys, hashes and I/O errors stay.
    void clearTransfersOnStop();
    // Content of the dump's "downloads" and "uploads" elements.
    void dumpDownloads(OvAuditDump& dump);
    void dumpUploads(OvAuditDump& dump);

    // Whether the installed runtime says sync is configured (false without
    // one), and a status record with the transfer counts, for the sync
    // status manager until the manager's own status record serves it.
    bool isTransferConfigured();
    OvSyncStatus transferStatusRecord();

    // 2^(failures + 1) seconds, at most 7200.
    static int uploadRetryDelaySeconds(int failures);

    // Inspection: the state, to be read under the manager lock.
    OvSyncUploadState& getUploadState() { return m_uploads; }
    OvSyncDownloadState& getDownloadState() { return m_downloads; }

private:
    class OvConnectionIOErrorEventListener;
    class OvDefaultDiffSyncListener;

    void queueFileInfoForUpload(const OvPath& groupPath, const OvString& fileKey, std::unique_ptr<OvFileInfo> info);
    bool getNextUpload(OvString& key);
    void scheduleHash(const OvString& key);
    void cancelActiveUpload();
    void preemptActiveUpload();
    bool updateUploadPriority(const OvString& key, const OvFileInfo& newer);
    void scheduleUploadRetry(const OvPath& groupPath, const OvString& fileKey, int failures);
    void clearIoError(const OvString& key);
    // Whether a push report comes from the current upload channel about the
    // active upload (logged when not).
    bool isActiveUploadReport(OvFileChannel* channel, const OvString& key, const wchar_t* operation);
    void replaceFileChannel(int slot);
    void postTransferTask(OvTask* task);

    OvSyncTransferRuntime* m_transferRuntime = nullptr;
    OvSyncUploadState m_uploads;
    OvSyncDownloadState m_downloads;
    // Shared pointers: their classes are complete only in the uploads source.
    std::shared_ptr<OvConnectionIOErrorEventListener> m_ioErrorListener;
    std::shared_ptr<OvDefaultDiffSyncListener> m_diffSyncListener;
};
