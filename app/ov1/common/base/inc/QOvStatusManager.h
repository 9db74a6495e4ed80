#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QtGlobal>

class QTimerEvent;

namespace OV {
class OvFileTransferStatusIterator;
class OvStatusEvent;
} // namespace OV

// Turns the core's stream of status events into three coarse signals (a
// sync started, its status changed, it completed) and keeps the details of
// the latest active event for the status bar. A sync counts as complete only
// after 2000 ms without activity, so that the short quiet gaps between bursts
// of work do not make the status line flicker. Owned by the shell manager,
// fed by the SDK manager; GUI thread only. It lives in the shared library
// because plug-ins get it through the shell interface and follow it too.
class QOvStatusManager : public QObject
{
    Q_OBJECT
public:
    // Activity bits of the latest active event.
    enum Flag {
        MetadataSync = 0x01,
        UploadsPending = 0x02,
        Downloads = 0x04,
        FsWatch = 0x08,
        FsScan = 0x10,
    };
    enum Direction { Download, Upload };

    struct TransferRecord
    {
        QString displayName;
        qint64 offset = 0;
        qint64 totalBytes = 0;
        bool operator==(const TransferRecord& other) const
        {
            return displayName == other.displayName && offset == other.offset && totalBytes == other.totalBytes;
        }
    };

    struct TransferDetail
    {
        QString currentKey;
        // Kilobits per second; never negative.
        int bandwidth = 0;
        QHash<QString, TransferRecord> table;
        // Uploads only; never negative.
        unsigned int count = 0;
        qint64 bytes = 0;
    };

    static constexpr int kQuietMs = 2000;

    explicit QOvStatusManager(QObject* parent = nullptr);

    // Every core status event, before the active module sees it. The event
    // stays the caller's; every string, iterator and status it hands out is
    // freed here.
    void handleStatusEvent(const OV::OvStatusEvent* event);

    // The display name under the direction's current key; empty when there
    // is none.
    QString currentTransferName(Direction direction) const;

    bool syncing() const { return m_syncing; }
    int statusFlags() const { return m_statusFlags; }
    QString fileSystemText() const { return m_fileSystemText; }
    const TransferDetail& detail(Direction direction) const
    {
        return direction == Upload ? m_upload : m_download;
    }

    // Names the transfer of the list to show: the last one that is new or
    // made progress, else the last listed; drops the ones no longer listed.
    // Deletes every status the iterator hands out, not the iterator.
    static void mergeTransfers(TransferDetail* detail, OV::OvFileTransferStatusIterator* iterator);
    static void clearTransfers(TransferDetail* detail);

signals:
    void sig_syncStart();
    void sig_syncComplete();
    void sig_syncStatusChange();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void updateDetails(const OV::OvStatusEvent* event);
    void stopQuietTimer();

    bool m_syncing = false;
    int m_quietTimer = -1;
    int m_statusFlags = 0;
    TransferDetail m_download;
    TransferDetail m_upload;
    QString m_fileSystemText;
};
