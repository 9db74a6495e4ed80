// One synchronised path (normally the user's bucket) and its three syncers:
// download and metadata upload run from the start, file sync follows once
// both have delivered their initial results. Owned by the sync manager,
// started when its first channel opens and stopped with sync. Progress goes
// out as "bucket_sync" events.
//
// Lock order: the sync manager's run lock, then the set lock, then a
// syncer's lock, then the manager lock. A syncer tells the set of its
// progress without its own lock held; stop releases the set lock before it
// stops the syncers, whose callbacks take it.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvPath.h"

class OvDownloadSyncer;
class OvFileSyncer;
class OvLogger;
class OvSyncManager;
class OvUploadSyncer;
class OvVolumeSyncer;

class OvSyncSet {
public:
    OvSyncSet(const OvPath& path, OvSyncManager& manager);
    ~OvSyncSet();
    OvSyncSet(const OvSyncSet&) = delete;
    OvSyncSet& operator=(const OvSyncSet&) = delete;

    // New syncers; starts the download syncer, then the metadata uploader.
    // An exception of a syncer's construction leaves to the caller with the
    // set marked running.
    void start();
    // Stops and deletes the file syncer, the uploader, then the downloader.
    void stop();
    void notifyInitialSyncComplete(OvVolumeSyncer* syncer);

    const OvPath& getPath() const { return m_path; }
    int32_t getBucket() const { return m_bucket; }
    OvSyncManager& getManager() { return m_manager; }
    bool isRunning();
    bool isFileSyncStarted();
    // The download syncer has delivered its initial results since the
    // set's start ("downloads_complete" of the progress events).
    bool isDownloadsComplete();
    // The current syncers (null when none); for inspection.
    OvDownloadSyncer* getDownloadSyncer();
    // The metadata uploader while the set runs, kept alive for the caller
    // should the set stop meanwhile; null otherwise.
    std::shared_ptr<OvUploadSyncer> runningUploader();

    static OvLogger* s_plog;

private:
    void publishProgress();

    OvPath m_path;
    int32_t m_bucket;
    bool m_running = false;
    std::shared_ptr<OvUploadSyncer> m_uploader;
    std::unique_ptr<OvDownloadSyncer> m_downloader;
    std::unique_ptr<OvFileSyncer> m_fileSyncer;
    OvSyncManager& m_manager;
    bool m_downloadsComplete = false;
    bool m_uploadsComplete = false;
    bool m_fileSyncStarted = false;
    ACE_Recursive_Thread_Mutex m_lock;
};
