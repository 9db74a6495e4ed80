/*
 * Brings one bucket path into sync in two phases: downloads and uploads run first, and file sync
 * begins once both have reported their initial pass complete. start() builds fresh syncers, which
 * report back through notifyInitialSyncComplete(). One recursive lock guards the run and
 * completion flags, and the flags go out as a platform event on start and on each accepted report.
 */
#include "OvSyncSet.h"

#include <ace/Guard_T.h>

#include "OvDownloadSyncer.h"
#include "OvFileSyncer.h"
#include "OvLog.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvSyncManager.h"
#include "OvUploadSyncer.h"

OvLogger* OvSyncSet::s_plog = ovGetLogger(L"datastore.sync.syncset");

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

OvSyncSet::OvSyncSet(const OvPath& path, OvSyncManager& manager)
    : m_path(path), m_bucket(path.getBucketNumber()), m_manager(manager)
{
}

OvSyncSet::~OvSyncSet() { stop(); }

bool OvSyncSet::isRunning()
{
    Guard guard(m_lock);
    return m_running;
}

bool OvSyncSet::isFileSyncStarted()
{
    Guard guard(m_lock);
    return m_fileSyncStarted;
}

bool OvSyncSet::isDownloadsComplete()
{
    Guard guard(m_lock);
    return m_downloadsComplete;
}

OvDownloadSyncer* OvSyncSet::getDownloadSyncer()
{
    Guard guard(m_lock);
    return m_downloader.get();
}

// Reads the flags without locking, so the caller must hold m_lock.
void OvSyncSet::publishProgress()
{
    OvPlatformEventManager::instance()->publish(new OvBucketSyncEvent(
        static_cast<uint32_t>(m_bucket), !m_fileSyncStarted, m_uploadsComplete, m_downloadsComplete));
}

void OvSyncSet::start()
{
    Guard guard(m_lock);
    if (m_running) {
        OV_LOG(s_plog, 5, L"attempt to start already running syncer");
        return;
    }
    m_running = true;
    publishProgress();
    // Old syncers go first: each must close its query before its
    // replacement opens one on the same sessions.
    m_uploader.reset();
    m_uploader = std::make_shared<OvUploadSyncer>(*this);
    m_downloader.reset();
    m_downloader = std::make_unique<OvDownloadSyncer>(*this);
    m_fileSyncer.reset();
    m_fileSyncer = std::make_unique<OvFileSyncer>(*this);
    OV_LOG(s_plog, 8, L"starting syncers for " << m_path);
    // Both syncers exist before either is started, and the lock is recursive, so a report made
    // from within start() on this thread gets in and finds the pointers it is compared with.
    m_downloader->start();
    m_uploader->start();
}

void OvSyncSet::notifyInitialSyncComplete(OvVolumeSyncer* syncer)
{
    Guard guard(m_lock);
    if (!m_running) {
        OV_LOG(s_plog, 8, L"notifyInitialSyncComplete: not running: " << m_path);
        return;
    }
    if (syncer == m_downloader.get()) {
        OV_LOG(s_plog, 8, L"notifyInitialSyncComplete: downloads: " << m_path);
        m_downloadsComplete = true;
    } else if (syncer == m_uploader.get()) {
        OV_LOG(s_plog, 8, L"notifyInitialSyncComplete: uploads: " << m_path);
        m_uploadsComplete = true;
    }
    // m_fileSyncStarted limits this to once per run; a repeated report only publishes again.
    if (m_downloadsComplete && m_uploadsComplete && !m_fileSyncStarted) {
        OV_LOG(s_plog, 8, L"notifyInitialSyncComplete: metadata complete, starting file sync: " << m_path);
        m_fileSyncer->start();
        m_fileSyncStarted = true;
    }
    publishProgress();
}

void OvSyncSet::stop()
{
    {
        Guard guard(m_lock);
        if (!m_running)
            return;
        // Cleared first: from here a late callback returns early and runningUploader() gives null
        // without reading the pointer reset below.
        m_running = false;
    }
    // The syncers' callbacks take the set lock: stop them without it.
    if (m_fileSyncer) {
        m_fileSyncer->stop();
        m_fileSyncer.reset();
    }
    if (m_uploader) {
        m_uploader->stop();
        m_uploader.reset();
    }
    if (m_downloader) {
        m_downloader->stop();
        m_downloader.reset();
    }
    Guard guard(m_lock);
    m_downloadsComplete = false;
    m_uploadsComplete = false;
    m_fileSyncStarted = false;
}

// Shared ownership keeps the uploader alive for a caller still using it when stop() resets
// m_uploader.
std::shared_ptr<OvUploadSyncer> OvSyncSet::runningUploader()
{
    Guard guard(m_lock);
    return m_running ? m_uploader : nullptr;
}
