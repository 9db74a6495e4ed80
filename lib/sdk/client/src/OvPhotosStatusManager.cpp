/*
 * Keeps the latest connection state and transfer rates and passes a status text to a single
 * listener. updateFromStatus stores the numbers and their formatted texts under m_lock, and the
 * text getters copy them out under the same lock, so no reader sees a half-written update.
 */
#include "OvPhotosStatusManager.h"

#include <ace/Guard_T.h>

#include "OvLog.h"
#include "OvPhotosStatusListener.h"
#include "OvSyncStatus.h"
#include "OvTransferRate.h"

namespace OVIMPL {

OvLogger* OvPhotosStatusManager::s_plog = ovGetLogger(L"libclient.status");

namespace {
using StatusGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
}

OvPhotosStatusManager::OvPhotosStatusManager()
{
    // Gives the rate getters a formatted zero to return before the first status arrives.
    formatTransferRate(0, m_uploadText);
    formatTransferRate(0, m_downloadText);
}

OvPhotosStatusManager& OvPhotosStatusManager::instance()
{
    // Never destroyed: status events may still arrive while the process ends.
    static OvPhotosStatusManager* manager = new OvPhotosStatusManager();
    return *manager;
}

void OvPhotosStatusManager::updateFromStatus(const OvSyncStatus& status)
{
    StatusGuard guard(m_lock);
    m_connected = status.connected;
    m_uploadRate = status.uploadBandwidth;
    m_downloadRate = status.downloadBandwidth;
    formatTransferRate(status.uploadBandwidth, m_uploadText);
    formatTransferRate(status.downloadBandwidth, m_downloadText);
    // The rates are stored before this test, so they stay current without a listener, while
    // m_statusText keeps its last value.
    if (!m_enabled || !m_listener)
        return;
    // Nothing ever clears the loading state, so every status reads the same.
    m_statusText = m_loading ? OvString(L"Loading...") : OvString();
    OV_LOG(s_plog, 8, L"Status message: " << m_statusText);
    // Called with m_lock held, so clearListener on another thread waits for a running call; the
    // lock is recursive, so the listener may call the getters.
    m_listener->statusChanged(m_statusText);
}

void OvPhotosStatusManager::setListener(OvPhotosStatusListener* listener)
{
    StatusGuard guard(m_lock);
    m_listener = listener;
}

void OvPhotosStatusManager::clearListener(OvPhotosStatusListener* listener)
{
    StatusGuard guard(m_lock);
    // A listener that has since been replaced cannot remove its successor.
    if (m_listener == listener)
        m_listener = nullptr;
}

OvString OvPhotosStatusManager::getUploadRateText() const
{
    StatusGuard guard(m_lock);
    return m_uploadText;
}

OvString OvPhotosStatusManager::getDownloadRateText() const
{
    StatusGuard guard(m_lock);
    return m_downloadText;
}

int OvPhotosStatusManager::getRemainingUploadCount() const
{
    StatusGuard guard(m_lock);
    return static_cast<int>(m_pendingUploads.size());
}

OvString OvPhotosStatusManager::getStatusText() const
{
    StatusGuard guard(m_lock);
    return m_statusText;
}

} // namespace OVIMPL
