/*
 * Shows the file being uploaded or downloaded as a row of caption, bar, byte counts and name,
 * which appears when a transfer moves and hides when it stalls or ends. Each status signal makes
 * slot_syncStatusChange fetch the current transfer through the virtual currentTransfer, compare it
 * with the last one and refresh the row. A single hide timer, restarted on each change, decides
 * when the row goes away. The two subclasses differ only in caption and direction.
 */
#include "QOvCurrentTransferWidget.h"

#include <algorithm>
#include <limits>

#include <QLabel>
#include <QProgressBar>
#include <QTimerEvent>

#include "QOvStatusManager.h"
#include "QOvUiUtil.h"

namespace {

constexpr int kTransferBarWidth = 125;
constexpr int kTransferNameWidth = 200;
constexpr int kTransferGap = 8;
constexpr int kTransferNameGap = 3;

// Leaves the name empty and the counts 0 when there is no manager, no current key or no table
// entry for it; callers take an empty name as no transfer.
void readTransferDetail(QOvStatusManager* statusManager, QOvStatusManager::Direction direction, QString* name,
                        quint64* done, quint64* total)
{
    *name = QString();
    *done = 0;
    *total = 0;
    if (!statusManager)
        return;
    const QOvStatusManager::TransferDetail& detail = statusManager->detail(direction);
    const auto found = detail.table.constFind(detail.currentKey);
    if (detail.currentKey.isEmpty() || found == detail.table.constEnd())
        return;
    *name = found->displayName;
    *done = found->offset > 0 ? static_cast<quint64>(found->offset) : 0;
    *total = found->totalBytes > 0 ? static_cast<quint64>(found->totalBytes) : 0;
}

} // namespace

QOvCurrentTransferWidget::QOvCurrentTransferWidget(QWidget* parent, QOvStatusManager* statusManager)
    : QWidget(parent), m_statusManager(statusManager)
{
}

// Called once by each subclass constructor, which supplies the caption; a second call would add
// another set of labels and connections.
void QOvCurrentTransferWidget::build(const QString& caption)
{
    // Hidden explicitly, so that showing the parent does not bring up an empty row.
    hide();
    setContentsMargins(0, 0, 0, 0);
    m_caption = new QLabel(caption, this);
    m_progress = new QProgressBar(this);
    m_countsLabel = new QLabel(this);
    m_nameLabel = new QLabel(this);

    const QSize captionSize = m_caption->sizeHint();
    const int height = captionSize.height();
    m_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_caption->setGeometry(0, 0, captionSize.width(), height);
    // No layout is used: x runs along the row as the left edge of the next part. A caption 90 wide
    // puts the bar at 98 and the counts at 98 + 125 + 8 = 231.
    int x = captionSize.width() + kTransferGap;
    m_progress->setTextVisible(false);
    m_progress->setMinimum(0);
    m_progress->setGeometry(x, 0, kTransferBarWidth, height);
    x += kTransferBarWidth + kTransferGap;
    // Wide enough for the longest usual counts, so that the name does not
    // move as they change.
    m_countsLabel->setText(QStringLiteral("888 MB / 888 MB"));
    const int countsWidth = m_countsLabel->sizeHint().width();
    m_countsLabel->clear();
    m_countsLabel->setGeometry(x, 0, countsWidth, height);
    x += countsWidth + kTransferNameGap;
    m_nameLabel->setGeometry(x, 0, kTransferNameWidth, height);
    x += kTransferNameWidth;
    m_preferredSize = QSize(x, height);
    setMinimumSize(m_preferredSize);

    if (m_statusManager) {
        connect(m_statusManager, &QOvStatusManager::sig_syncStatusChange, this,
                &QOvCurrentTransferWidget::slot_syncStatusChange);
        connect(m_statusManager, &QOvStatusManager::sig_syncComplete, this,
                &QOvCurrentTransferWidget::slot_syncComplete);
    }
}

// QProgressBar takes int, so both values are halved together until the larger fits, which keeps
// their ratio. A total of 6442450944 with 3221225472 done is halved twice, to 1610612736 and
// 805306368.
void QOvCurrentTransferWidget::progressRange(quint64 done, quint64 total, int* maximum, int* value)
{
    // The amount done may exceed the total, for instance when the total reads as 0; the bar is
    // then full rather than out of range.
    quint64 top = std::max(total, done);
    quint64 at = done;
    const quint64 fits = static_cast<quint64>(std::numeric_limits<int>::max());
    while (top > fits) {
        top >>= 1;
        at >>= 1;
    }
    *maximum = static_cast<int>(top);
    *value = static_cast<int>(at);
}

void QOvCurrentTransferWidget::slot_syncStatusChange()
{
    QString name;
    quint64 done = 0;
    quint64 total = 0;
    currentTransfer(m_statusManager, &name, &done, &total);
    const bool changed = name != m_name || done != m_done || total != m_total;
    // Stored even when the name is empty, so a transfer that comes back after a gap counts as
    // changed and is shown again.
    m_name = name;
    m_done = done;
    m_total = total;
    if (name.isEmpty()) {
        // The last transfer stays on view until the timer fires, so a short gap between two files
        // does not make the row flicker.
        if (!isHidden() && m_hideTimer == -1)
            m_hideTimer = startTimer(kHideDelayMs);
        return;
    }
    if (m_hideTimer == -1) {
        m_hideTimer = startTimer(kHideDelayMs);
    } else if (changed) {
        // Only a real change restarts the delay; a stalled transfer is hidden after kHideDelayMs
        // even if status signals keep coming.
        killTimer(m_hideTimer);
        m_hideTimer = startTimer(kHideDelayMs);
    }
    m_nameLabel->setText(elidedText(name, m_nameLabel, kTransferNameWidth, Qt::ElideMiddle));
    m_countsLabel->setText(tr("%1 / %2").arg(formatSize(static_cast<qint64>(done)),
                                             formatSize(static_cast<qint64>(total))));
    int maximum = 0;
    int value = 0;
    progressRange(done, total, &maximum, &value);
    m_progress->setMaximum(maximum);
    m_progress->setValue(value);
    // A row hidden for stalling stays hidden until its name or counts change.
    if (changed)
        show();
}

void QOvCurrentTransferWidget::slot_syncComplete()
{
    stopHideTimer();
    hide();
}

void QOvCurrentTransferWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_hideTimer || m_hideTimer == -1) {
        QWidget::timerEvent(event);
        return;
    }
    // A timer from startTimer repeats until killed, so the first tick has to stop it.
    stopHideTimer();
    hide();
}

void QOvCurrentTransferWidget::stopHideTimer()
{
    if (m_hideTimer != -1)
        killTimer(m_hideTimer);
    m_hideTimer = -1;
}

QOvCurrentUploadWidget::QOvCurrentUploadWidget(QWidget* parent, QOvStatusManager* statusManager)
    : QOvCurrentTransferWidget(parent, statusManager)
{
    build(QStringLiteral("Current Upload:"));
}

void QOvCurrentUploadWidget::currentTransfer(QOvStatusManager* statusManager, QString* name, quint64* done,
                                             quint64* total) const
{
    readTransferDetail(statusManager, QOvStatusManager::Upload, name, done, total);
}

QOvCurrentDownloadWidget::QOvCurrentDownloadWidget(QWidget* parent, QOvStatusManager* statusManager)
    : QOvCurrentTransferWidget(parent, statusManager)
{
    build(QStringLiteral("Current Download:"));
}

void QOvCurrentDownloadWidget::currentTransfer(QOvStatusManager* statusManager, QString* name, quint64* done,
                                               quint64* total) const
{
    readTransferDetail(statusManager, QOvStatusManager::Download, name, done, total);
}
