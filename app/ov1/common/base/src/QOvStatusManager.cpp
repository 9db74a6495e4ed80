/*
 * Reduces status events to start, change and complete signals. An active event stops any running
 * quiet timer, refreshes the details and then signals; a quiet event during a sync starts the
 * timer, and its expiry ends the sync and clears the transfers. State is updated before each
 * signal, so a slot that reads the manager sees the new values.
 */
#include "QOvStatusManager.h"

#include <QSet>
#include <QTimerEvent>

#include <algorithm>
#include <memory>

#include "OvFileTransferStatus.h"
#include "OvSdkStatusEvent.h"
#include "QOvStrings.h"

namespace {

// The core hands out new arrays; they are freed as arrays, once.
struct WideArrayDeleter
{
    void operator()(wchar_t* text) const { delete[] text; }
};
using OwnedWideText = std::unique_ptr<wchar_t, WideArrayDeleter>;

bool hasText(const OwnedWideText& text)
{
    return text && text.get()[0] != 0;
}

} // namespace

QOvStatusManager::QOvStatusManager(QObject* parent) : QObject(parent)
{
}

// For example, quiet events at 0 and 1500 ms complete the sync at 2000 ms. An active event at 1900
// ms cancels that, and the next quiet event starts a full 2000 ms again.
void QOvStatusManager::handleStatusEvent(const OV::OvStatusEvent* event)
{
    if (!event)
        return;
    const bool active = event->isMetadataSyncActive() || event->getUploadCount() > 0 || event->hasDownloads() ||
                        event->isFileSystemBusy();
    if (!active) {
        // Counted from the first quiet event: later quiet ones do not push
        // the completion further away.
        if (m_syncing && m_quietTimer < 0)
            m_quietTimer = startTimer(kQuietMs, Qt::PreciseTimer);
        return;
    }
    stopQuietTimer();
    updateDetails(event);
    // The first active event emits the start signal alone, with its details already stored, so a
    // listener has to read them on start as well as on change.
    if (!m_syncing) {
        m_syncing = true;
        emit sig_syncStart();
    } else {
        emit sig_syncStatusChange();
    }
}

void QOvStatusManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_quietTimer) {
        QObject::timerEvent(event);
        return;
    }
    // A QObject timer repeats until killed, so it is stopped here to complete the sync just once.
    stopQuietTimer();
    m_syncing = false;
    m_statusFlags = 0;
    m_upload.count = 0;
    m_upload.bytes = 0;
    clearTransfers(&m_upload);
    clearTransfers(&m_download);
    // fileSystemText keeps its value; no flag points to it any more.
    emit sig_syncComplete();
}

void QOvStatusManager::stopQuietTimer()
{
    if (m_quietTimer < 0)
        return;
    killTimer(m_quietTimer);
    m_quietTimer = -1;
}

void QOvStatusManager::updateDetails(const OV::OvStatusEvent* event)
{
    // Flags are rebuilt from each active event, so a kind of work that has ended loses its bit.
    m_statusFlags = 0;
    if (event->isMetadataSyncActive())
        m_statusFlags |= MetadataSync;

    // Negative counts, sizes or rates from a faulty core read as none, so
    // that no text shows a negative figure or divides by one.
    const int uploadCount = event->getUploadCount();
    if (uploadCount > 0) {
        m_statusFlags |= UploadsPending;
        m_upload.bandwidth = std::max(0, event->getUploadBandwidth());
        m_upload.count = static_cast<unsigned int>(uploadCount);
        m_upload.bytes = std::max<qint64>(0, event->getUploadBytes());
        std::unique_ptr<OV::OvFileTransferStatusIterator> uploads(event->getUploads());
        mergeTransfers(&m_upload, uploads.get());
    } else {
        m_upload.count = 0;
        m_upload.bytes = 0;
        clearTransfers(&m_upload);
    }

    if (event->hasDownloads()) {
        m_statusFlags |= Downloads;
        m_download.bandwidth = std::max(0, event->getDownloadBandwidth());
        std::unique_ptr<OV::OvFileTransferStatusIterator> downloads(event->getDownloads());
        mergeTransfers(&m_download, downloads.get());
    } else {
        clearTransfers(&m_download);
    }

    // The watch text wins: when there is one, the scan text is not even fetched. With neither, the
    // previous text stays but no file system flag is set.
    const OwnedWideText watch(event->getFsWatchStatus());
    if (hasText(watch)) {
        m_statusFlags |= FsWatch;
        m_fileSystemText = ovQString(watch.get());
        return;
    }
    const OwnedWideText scan(event->getFsScanStatus());
    if (hasText(scan)) {
        m_statusFlags |= FsScan;
        m_fileSystemText = ovQString(scan.get());
    }
}

// Leaves count and bytes alone; the callers reset those for uploads themselves.
void QOvStatusManager::clearTransfers(TransferDetail* detail)
{
    detail->currentKey.clear();
    detail->bandwidth = 0;
    detail->table.clear();
}

// Suppose the table holds a at 10 and b at 5 bytes. A list of b at 20, then a at 10, picks b,
// since b alone changed. The same list again shows no change and picks a, the last listed.
void QOvStatusManager::mergeTransfers(TransferDetail* detail, OV::OvFileTransferStatusIterator* iterator)
{
    detail->currentKey.clear();
    QSet<QString> seen;
    QString lastKey;
    while (iterator && iterator->hasNext()) {
        std::unique_ptr<OV::OvFileTransferStatus> status(iterator->next());
        if (!status)
            break;
        const QString key = ovQString(status->getDsid());
        TransferRecord record;
        record.displayName = ovQString(status->getDisplayName());
        record.offset = status->getOffset();
        record.totalBytes = status->getTotalBytes();
        status.reset();

        seen.insert(key);
        lastKey = key;
        // Compared before the insert below overwrites the old record; afterwards every entry would
        // look unchanged.
        const auto old = detail->table.constFind(key);
        if (old == detail->table.cend() || !(*old == record))
            detail->currentKey = key;
        detail->table.insert(key, record);
    }
    if (detail->currentKey.isEmpty())
        detail->currentKey = lastKey;
    // Erasing returns the next valid iterator, so the loop advances by itself just for the entries
    // it keeps.
    for (auto it = detail->table.begin(); it != detail->table.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = detail->table.erase(it);
    }
}

QString QOvStatusManager::currentTransferName(Direction direction) const
{
    const TransferDetail& d = detail(direction);
    // A key missing from the table yields a default record, hence an empty name.
    return d.table.value(d.currentKey).displayName;
}
