/*
 * Builds the bar's widgets and turns connection, sync, quota and task events into one line of
 * text. The connection, sync and quota slots end in updateStatusText, which picks the text by
 * priority and passes it to showStatusText; that spaces out the repaints with m_labelClock and
 * m_labelTimer, and applyStatusText sets the label. A task takes the line over through
 * slot_updateStatusBar: as long as the progress bar is not hidden, updateStatusText leaves the
 * line alone, and a null task gives it back.
 */
#include "QOvStatusBar.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "QOvFrame.h"
#include "QOvImageButton.h"
#include "QOvQuotaStatusWidget.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvStatusManager.h"
#include "QOvStyleElementSet.h"
#include "QOvTask.h"
#include "QOvUiUtil.h"

namespace {

// The shortest time between two repaints of the status line.
constexpr qint64 kLabelIntervalMs = 50;

// A transfer's name in the status line is cut in its middle to this width,
// a folder path to twice it: a name of any length leaves room for the rest.
constexpr int kTransferNameWidth = 150;
constexpr int kFolderTextWidth = 300;
// Below this many kilobits per second (1 kilobyte) no time is estimated.
constexpr qint64 kMinRateForTime = 8;

// Cuts in the middle so that both the start of a name and its end, such as a file extension, stay
// readable. Measured in the label's own font, as the result is drawn there.
QString elideMiddle(const QLabel* label, const QString& text, int width)
{
    const QFontMetrics metrics(label->font());
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

// The status line: the whole line elided at its end to the width the bar
// gives it (a name inside it is already cut in its middle), so that it
// never starts clipped. It asks for the width of the whole line and takes
// less when the window is narrow.
class QOvStatusLineLabel : public QLabel
{
public:
    explicit QOvStatusLineLabel(QWidget* parent) : QLabel(parent) {}

    // The size hint depends on m_fullText, so the layout has to be told of a change. refit is
    // still called directly: if the layout leaves the width as it is, no resize event comes to do
    // it.
    void setFullText(const QString& text)
    {
        if (text == m_fullText)
            return;
        m_fullText = text;
        updateGeometry();
        refit();
    }
    const QString& fullText() const { return m_fullText; }

    // Measures the whole line, not text(): a hint taken from the cut text would keep the label
    // narrow after the window has grown again.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return QSize(fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right() + 1,
                     QLabel::sizeHint().height());
    }
    // QLabel's own minimum would follow the text and stop the window from shrinking. Here only the
    // width set with setMinimumWidth counts.
    QSize minimumSizeHint() const override { return QSize(minimumWidth(), QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    // While hidden the label holds the uncut text, so it has to be cut once it is shown, even if
    // its size did not change.
    void showEvent(QShowEvent* event) override
    {
        QLabel::showEvent(event);
        refit();
    }

private:
    // A line not on screen has no width of its own yet: it keeps the whole
    // text until it is laid out.
    void refit()
    {
        const int width = isVisible() ? contentsRect().width() : INT_MAX;
        const QString shown = elidedText(m_fullText, this, width, Qt::ElideRight);
        // setText makes the layout run again, which may resize the label and call refit once more;
        // the comparison ends that round.
        if (text() != shown)
            setText(shown);
    }

    // The uncut line; text() holds only what fits at the present width.
    QString m_fullText;
};

} // namespace

QOvStatusBar::QOvStatusBar(QOvShellManager* shell, QWidget* parent)
    : QStatusBar(parent), m_shell(shell), m_statusManager(shell->statusManager())
{
    // Single shot: one start stands for one delayed repaint, and showStatusText starts it again
    // when needed.
    m_labelTimer.setSingleShot(true);
    connect(&m_labelTimer, &QTimer::timeout, this, &QOvStatusBar::applyStatusText);
    setObjectName(QStringLiteral("statusBar"));
    setContentsMargins(0, 1, 0, 1);
    setAutoFillBackground(false);
    {
        QOvStyleElementSet style;
        style.setBorderNone();
        style.applyTo(this, QStringLiteral("QStatusBar::item"));
    }

    m_frame = new QOvFrame(this, Qt::Horizontal);
    m_frame->setFrameStyle(QFrame::NoFrame);

    m_connectionIcon = new QLabel(m_frame);
    m_connectionIcon->setContentsMargins(4, 0, 1, 0);
    m_connectionIcon->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_connectionText = new QLabel(m_frame);
    m_connectionText->setContentsMargins(1, 0, 0, 0);
    m_connectionText->setAlignment(Qt::AlignVCenter);

    m_statusLabel = new QOvStatusLineLabel(m_frame);
    m_statusLabel->setObjectName(QStringLiteral("statusText"));
    m_statusLabel->setMinimumWidth(250);
    m_statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_statusLabel->setContentsMargins(0, 0, 0, 0);
    // Names and paths in the line are the core's text, never markup.
    m_statusLabel->setTextFormat(Qt::PlainText);

    m_progressBar = new QProgressBar(m_frame);
    m_progressBar->setObjectName(QStringLiteral("statusTaskProgress"));
    m_progressBar->setMaximumSize(100, 10);
    m_progressBar->setTextVisible(false);
    // Hidden is also a state: updateStatusText, summaryText and slot_updateStatusBar read it as
    // "no task owns the line". Hiding or showing the bar elsewhere would change who writes the
    // text.
    m_progressBar->hide();
    {
        QOvStyleElementSet style;
        style.setMargins();
        style.applyTo(m_progressBar);
    }

    m_stopButton = new QOvImageButton(QStringLiteral(":/images/status_stop_task"), m_frame);
    m_stopButton->setObjectName(QStringLiteral("statusStopTask"));
    m_stopButton->setToolTip(tr("Stop Task"));
    m_stopButton->hide();
    connect(m_stopButton, &QAbstractButton::clicked, this, &QOvStatusBar::sig_stopTaskButtonClicked);

    m_webLink = new QLabel(m_frame);
    m_webLink->setObjectName(QStringLiteral("statusWebLink"));
    m_webLink->setTextFormat(Qt::RichText);
    m_webLink->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                       Qt::LinksAccessibleByKeyboard);
    m_webLink->setAlignment(Qt::AlignVCenter);
    m_webLink->setContentsMargins(8, 0, 4, 0);
    m_webLink->hide();
    connect(m_webLink, &QLabel::linkActivated, this, &QOvStatusBar::slot_webLinkActivated);

    // The cast is unchecked: it relies on QOvFrame having given itself a box layout. The same
    // holds for the quota widget's layout below.
    auto* box = static_cast<QBoxLayout*>(m_frame->layout());
    box->addWidget(m_statusLabel, 0, Qt::AlignVCenter);
    box->addWidget(m_progressBar, 0, Qt::AlignVCenter);
    box->addWidget(m_stopButton, 0, Qt::AlignVCenter);
    box->addWidget(m_webLink, 0, Qt::AlignVCenter);
    box->addWidget(m_connectionIcon, 0, Qt::AlignVCenter);
    box->addWidget(m_connectionText, 0, Qt::AlignVCenter);
    // Permanent widgets sit at the right end and stay visible during a temporary QStatusBar
    // message; the quota widget, added with addWidget, sits at the left and is covered by one.
    addPermanentWidget(m_frame);

    m_quotaWidget = new QOvQuotaStatusWidget(this);
    m_quotaWidget->hide();
    // The href only makes the word clickable. Its "." is what sig_quotaLinkActivated carries, so a
    // receiver cannot use it as an address.
    m_upgradeLink = new QLabel(QStringLiteral("<a href='.' style=\"color: #0C89D3;\">%1</a>").arg(tr("Upgrade")),
                               m_quotaWidget);
    m_upgradeLink->setObjectName(QStringLiteral("statusUpgradeLink"));
    connect(m_upgradeLink, &QLabel::linkActivated, this, &QOvStatusBar::slot_quotaLinkActivated);
    auto* quotaBox = static_cast<QBoxLayout*>(m_quotaWidget->layout());
    quotaBox->addSpacing(6);
    quotaBox->addWidget(m_upgradeLink);
    addWidget(m_quotaWidget);

    // Last, because both calls use the widgets made above. The bar starts as disconnected until
    // slot_connected is called.
    updateConnectionState();
    updateStatusText();
}

void QOvStatusBar::setWebLink(const QString& link, const QString& text)
{
    m_webLinkUrl = link;
    m_webSiteName = text;
    // Both parts are escaped, so that a quote or angle bracket in them cannot break the markup.
    // webLink and webSiteName return them unescaped.
    m_webLink->setText(QStringLiteral("<a href=\"%1\" style=\"color: #0C89D3;\">%2</a>")
                           .arg(link.toHtmlEscaped(), text.toHtmlEscaped()));
    // Offline the link stays hidden; the connection shows it.
    m_webLink->setVisible(m_connected);
}

QString QOvStatusBar::webLink() const
{
    return m_webLinkUrl;
}

QString QOvStatusBar::webSiteName() const
{
    return m_webSiteName;
}

void QOvStatusBar::setUpgradeLinkVisible(bool visible)
{
    // Asked relative to the quota widget: isVisible would be false whenever that widget is hidden,
    // whatever the link's own setting is.
    if (m_upgradeLink->isVisibleTo(m_quotaWidget) != visible)
        m_upgradeLink->setVisible(visible);
}

bool QOvStatusBar::isOverQuota() const
{
    return m_quotaWidget->quotaLevel() == QOvQuotaStatusWidget::OverLimit;
}

QString QOvStatusBar::currentTaskText() const
{
    return m_currentTaskText;
}

QString QOvStatusBar::statusText() const
{
    return m_statusText;
}

// The first text that is not empty wins: quota warning, status line, connection text. The warning
// is considered only while disconnected, or while syncing with no task on the line. During a task
// m_statusText holds the task's title.
QString QOvStatusBar::summaryText() const
{
    QString text;
    if (!m_connected || (m_statusManager->syncing() && m_progressBar->isHidden()))
        text = quotaWarningText();
    if (text.isEmpty())
        text = m_statusText;
    if (text.isEmpty())
        text = m_connectionText->text();
    return text;
}

QString QOvStatusBar::quotaWarningText() const
{
    switch (m_quotaWidget->quotaLevel()) {
    case QOvQuotaStatusWidget::NearLimit: {
        qint64 limit = 0;
        qint64 used = 0;
        m_quotaWidget->values(&limit, &used);
        // Wide: 100 × the free part overflows 64 bits for limits of exabytes.
        const __int128 percent = static_cast<__int128>(limit - used) * 100 / limit + 1;
        // The division rounds down and 1 is added, so that "less than" holds: with a limit of 1000
        // and 950 used, 50 × 100 / 1000 + 1 gives 6, for exactly 5% free. A limit of zero must not
        // get here; that is left to the widget's NearLimit level.
        return tr("You are close to exceeding your storage limit - less than %1% remaining.")
            .arg(static_cast<qint64>(percent));
    }
    case QOvQuotaStatusWidget::OverLimit:
        return tr("You have exceeded your storage limit - some of your files will not be backed up.");
    default:
        return QString();
    }
}

QString QOvStatusBar::formatRate(qint64 kilobitsPerSecond)
{
    // A negative rate is shown as 0.
    const qint64 v = std::max<qint64>(0, kilobitsPerSecond);
    if (v <= 1000)
        return tr("%1 kb/s").arg(v);
    // Whole units, rounded down: 1000 is still "1000 kb/s", while 1001 and 1999 both give "1
    // mb/s".
    return tr("%1 mb/s").arg(v / 1000);
}

QString QOvStatusBar::formatTimeLeft(qint64 bytes, qint64 kilobytesPerSecond)
{
    if (kilobytesPerSecond <= 0)
        return QString();
    // Whole seconds, rounded down. For example 10485760 bytes at 100 kilobytes per second are
    // 10240 / 100 = 102 seconds, shown below as 2 minutes.
    const qint64 s = std::max<qint64>(0, bytes) / 1024 / kilobytesPerSecond;
    if (s < 60)
        return tr("< 1 minute remaining");
    qint64 count = 0;
    QString unit;
    // Half a unit is added before dividing, to round to the nearest, and the same sum chooses the
    // unit. So "60 minutes" or "24 hours" cannot appear: 3569 seconds give 59 minutes, 3570 give 1
    // hour, and 84600 give 1 day.
    if (s + 30 < 3600) {
        count = (s + 30) / 60;
        unit = count == 1 ? tr("minute") : tr("minutes");
    } else if (s + 1800 < 86400) {
        count = (s + 1800) / 3600;
        unit = count == 1 ? tr("hour") : tr("hours");
    } else {
        count = (s + 43200) / 86400;
        unit = count == 1 ? tr("day") : tr("days");
    }
    // tr takes the number for %n as an int, hence the clamp. It fills in %n first and leaves %1
    // for the unit.
    return tr("about %n %1 to go", nullptr, static_cast<int>(std::min<qint64>(count, INT_MAX))).arg(unit);
}

QString QOvStatusBar::quotedTransferName(const QString& name) const
{
    return QStringLiteral("'%1'").arg(elideMiddle(m_statusLabel, name, kTransferNameWidth));
}

// The rate decides the form: from kMinRateForTime up a time may be told, below that only name,
// rate and count, and without a rate just the number of pending files. Once there is a rate, a
// running folder watch or scan leaves out both count and time.
QString QOvStatusBar::uploadStatusText() const
{
    const QOvStatusManager::TransferDetail& upload = m_statusManager->detail(QOvStatusManager::Upload);
    const qint64 b = upload.bandwidth;
    const qint64 n = upload.count;
    const QString current = m_statusManager->currentTransferName(QOvStatusManager::Upload);
    // Between two files there may be no current name; the line then says "files", without quotes.
    const QString name = current.isEmpty() ? tr("files") : quotedTransferName(current);
    const bool fileSystemBusy = m_statusManager->statusFlags() & (QOvStatusManager::FsWatch | QOvStatusManager::FsScan);
    const QString files = tr("%1 files").arg(n);

    if (b >= kMinRateForTime) {
        const QString rate = formatRate(b);
        if (fileSystemBusy)
            return tr("Uploading %1 at %2").arg(name, rate);
        qint64 bytes = upload.bytes;
        // A limit of 0 or less is an unlimited quota: every pending byte
        // goes up. Over the limit nothing more does, so no time is told.
        if (m_quotaLimit > 0) {
            qint64 limit = 0;
            qint64 used = 0;
            m_quotaWidget->values(&limit, &used);
            const qint64 remaining = limit - used;
            if (remaining <= 0) {
                if (n > 1)
                    return tr("Uploading %1 at %2 (%3 to go)").arg(name, rate, files);
                return tr("Uploading %1 at %2").arg(name, rate);
            }
            // Only what still fits into the quota will go up: with 500 MB pending and 100 MB free
            // the time is that for 100 MB.
            bytes = std::min(bytes, remaining);
        }
        // The rate is in kilobits, formatTimeLeft wants kilobytes. As b is at least 8 here, the
        // quotient is at least 1 and a time always comes back. At b = 80, 6291456 bytes take 6144
        // / 10 = 614 seconds, "about 10 minutes to go".
        const QString time = formatTimeLeft(bytes, b / 8);
        if (n > 1)
            return tr("Uploading %1 at %2 (%3, %4)").arg(name, rate, files, time);
        return tr("Uploading %1 at %2 (%3)").arg(name, rate, time);
    }
    if (b > 0) {
        const QString rate = formatRate(b);
        if (n <= 1 || fileSystemBusy)
            return tr("Uploading %1 at %2").arg(name, rate);
        return tr("Uploading %1 at %2 (%3 to go)").arg(name, rate, files);
    }
    // Reached when nothing is moving, such as from the last branch of updateStatusText.
    return tr("%1 pending upload").arg(n == 1 ? tr("1 file") : files);
}

QString QOvStatusBar::downloadStatusText() const
{
    const QString name = m_statusManager->currentTransferName(QOvStatusManager::Download);
    // Name and rate go into one arg call: in two calls, a file name containing "%2" would be taken
    // for the place of the rate.
    return tr("Downloading %1 at %2")
        .arg(quotedTransferName(name), formatRate(m_statusManager->detail(QOvStatusManager::Download).bandwidth));
}

// The order of the tests is the priority. Uploads are tested twice: with a rate they come before
// downloads and folder work, without one after them, so that a waiting queue does not hide what is
// really going on. If syncing is on but no flag matches, the line becomes empty.
void QOvStatusBar::updateStatusText()
{
    // A task line owns the label until it is removed.
    if (!m_progressBar->isHidden())
        return;
    const int flags = m_statusManager->statusFlags();
    const qint64 uploadRate = m_statusManager->detail(QOvStatusManager::Upload).bandwidth;
    QString text;
    if (!m_connected) {
        text = tr("", "Offline Message, no download or upload");
    } else if (!m_statusManager->syncing()) {
        text = isOverQuota() ? tr("Some of your files are not backed up.") : tr("All files are backed up and in sync.");
    } else if (flags & QOvStatusManager::MetadataSync) {
        text = tr("Syncing folder changes...");
    } else if ((flags & QOvStatusManager::UploadsPending) && uploadRate > 0) {
        text = uploadStatusText();
    } else if (flags & QOvStatusManager::Downloads) {
        text = downloadStatusText();
    } else if (flags & QOvStatusManager::FsWatch) {
        text = tr("Processing file changes in \"%1\"")
                   .arg(elideMiddle(m_statusLabel, m_statusManager->fileSystemText(), kFolderTextWidth));
    } else if (flags & QOvStatusManager::FsScan) {
        text = tr("Scanning \"%1\" for file updates")
                   .arg(elideMiddle(m_statusLabel, m_statusManager->fileSystemText(), kFolderTextWidth));
    } else if (flags & QOvStatusManager::UploadsPending) {
        text = uploadStatusText();
    }
    showStatusText(text);
}

void QOvStatusBar::showStatusText(const QString& text)
{
    // Stored before either return below: a timer already running then shows the newest text, and
    // statusText is up to date even when the label is not.
    m_statusText = text;
    if (m_labelTimer.isActive())
        return;
    // The label already shows this text, so neither a repaint nor a timer is needed.
    if (static_cast<QOvStatusLineLabel*>(m_statusLabel)->fullText() == text)
        return;
    // At most one repaint of the line per interval: a burst of status
    // events (the core may send hundreds a second) would otherwise spend
    // the GUI thread on painting texts nobody can read. The first change
    // after a quiet interval shows at once.
    const qint64 sinceLast = m_labelClock.isValid() ? m_labelClock.elapsed() : kLabelIntervalMs;
    if (sinceLast >= kLabelIntervalMs) {
        applyStatusText();
        return;
    }
    // Waits out the rest of the interval: if the last repaint was 20 ms ago, the timer runs for 30
    // ms.
    m_labelTimer.start(static_cast<int>(kLabelIntervalMs - sinceLast));
}

void QOvStatusBar::applyStatusText()
{
    // The interval counts from here, for direct and for delayed repaints alike.
    m_labelClock.start();
    static_cast<QOvStatusLineLabel*>(m_statusLabel)->setFullText(m_statusText);
}

void QOvStatusBar::updateConnectionState()
{
    const QString product = QString::fromLatin1(QOvShellApplication::kProductName);
    QString tip;
    if (m_connected) {
        tip = tr("Connected to %1 servers", "Online tooltip").arg(product);
        m_connectionIcon->setPixmap(QPixmap(QStringLiteral(":/images/status_connected.png")));
        m_connectionText->setText(tr("Connected"));
    } else {
        tip = tr("Cannot connect to %1 servers. %2 will automatically try to reconnect.", "Offline tooltip")
                  .arg(product, QString::fromLatin1(QOvShellApplication::kApplicationTitle));
        m_connectionIcon->setPixmap(QPixmap(QStringLiteral(":/images/status_offline.png")));
        m_connectionText->setText(tr("Disconnected"));
    }
    m_connectionIcon->setToolTip(tip);
    m_connectionText->setToolTip(tip);
    // Without a name from setWebLink there is no link to show yet.
    m_webLink->setVisible(m_connected && !m_webSiteName.isEmpty());
}

void QOvStatusBar::slot_connected()
{
    // A repeated signal changes nothing; slot_disconnected does the same for its side.
    if (m_connected)
        return;
    m_connected = true;
    updateConnectionState();
    updateStatusText();
}

void QOvStatusBar::slot_disconnected()
{
    if (!m_connected)
        return;
    m_connected = false;
    updateConnectionState();
    updateStatusText();
}

void QOvStatusBar::slot_syncStart()
{
    updateStatusText();
}

void QOvStatusBar::slot_syncComplete()
{
    updateStatusText();
}

void QOvStatusBar::slot_syncStatusChange()
{
    updateStatusText();
}

void QOvStatusBar::slot_updateQuotaStatus(qint64 limit, qint64 usage)
{
    // Limit and widget are both updated before the text is computed, as isOverQuota and
    // uploadStatusText read them.
    m_quotaLimit = limit;
    m_quotaWidget->slot_updateQuotaStatus(limit, usage);
    // Idle, the line says whether everything is backed up, which the quota
    // decides: a quota that arrives after the last status event must show.
    updateStatusText();
}

// Called with a task to show or refresh it, and with null when none is left. On null the bar has
// to be hidden before updateStatusText, which would otherwise return at once and leave the task's
// title standing.
void QOvStatusBar::slot_updateStatusBar(QOvTask* pTask)
{
    if (!pTask) {
        m_progressBar->hide();
        m_stopButton->hide();
        m_currentTaskText.clear();
        updateStatusText();
        return;
    }
    m_currentTaskText = pTask->title();
    const QString text = tr("%1:").arg(m_currentTaskText);
    if (m_progressBar->isHidden()) {
        m_progressBar->show();
        if (pTask->cancellable)
            m_stopButton->show();
    }
    // Total and progress are taken from one copy, so they belong together.
    const QOvTaskStatus status = pTask->statusSnapshot();
    // The maximum goes first, because QProgressBar ignores a value outside its range. A total of 0
    // makes it a busy indicator without a measure.
    if (m_progressBar->maximum() != status.total)
        m_progressBar->setMaximum(status.total);
    m_progressBar->setValue(status.progress);
    // The title passes the same repaint limit as the sync texts.
    showStatusText(text);
}

void QOvStatusBar::relink(QLabel* label)
{
    // Set anew so that the clicked link does not stay highlighted.
    const QString text = label->text();
    // Cleared first, because QLabel ignores a setText with the text it already has.
    label->clear();
    label->setText(text);
}

void QOvStatusBar::slot_webLinkActivated(const QString& strUrl)
{
    // sender() is null when the slot is called directly instead of by a signal; then only the
    // signal below is sent on.
    if (auto* label = qobject_cast<QLabel*>(sender()))
        relink(label);
    emit sig_webLinkActivated(strUrl);
}

void QOvStatusBar::slot_quotaLinkActivated(const QString& strUrl)
{
    if (auto* label = qobject_cast<QLabel*>(sender()))
        relink(label);
    emit sig_quotaLinkActivated(strUrl);
}
