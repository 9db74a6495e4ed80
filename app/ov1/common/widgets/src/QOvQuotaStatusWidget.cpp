/*
 * Turns a limit, a usage and a pending change in size into a bar, a text and a level. Both slots
 * store their figures and call refresh, which redraws from the stored fields and then emits the
 * level for listeners. The figures may therefore arrive in any order.
 */
#include "QOvQuotaStatusWidget.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>

#include "QOvUiUtil.h"

namespace {

const QColor kNearLimitColour(248, 128, 24);
const QColor kOverLimitColour(201, 40, 107);

} // namespace

QOvQuotaStatusWidget::QOvQuotaStatusWidget(QWidget* parent) : QOvFrame(parent, Qt::Horizontal)
{
    // Registered under its qualified name, as the signal spells it, so that the level can pass
    // through queued connections.
    qRegisterMetaType<QOvQuotaStatusWidget::QuotaLevel>("QOvQuotaStatusWidget::QuotaLevel");
    auto* storage = new QLabel(tr("Storage:"), this);
    m_bar = new QProgressBar(this);
    m_bar->setFixedSize(100, 10);
    m_bar->setTextVisible(false);
    // A thousand steps let the bar move by tenths of a percent.
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName(QStringLiteral("quotaText"));

    auto* box = static_cast<QBoxLayout*>(layout());
    box->addSpacing(2);
    box->addWidget(storage);
    box->addSpacing(6);
    box->addWidget(m_bar);
    box->addSpacing(6);
    box->addStretch(1);
    box->addWidget(m_textLabel);
    setFrameStyle(QFrame::NoFrame);
}

void QOvQuotaStatusWidget::values(qint64* limit, qint64* used) const
{
    *limit = m_limit == 0 ? 1 : m_limit;
    // The pending change may be negative and outweigh the usage: 500 with a change of -800 counts
    // as 0.
    const qint64 total = m_usage + m_sizeDelta;
    *used = total < 0 ? 0 : total;
}

QOvQuotaStatusWidget::QuotaLevel QOvQuotaStatusWidget::quotaLevel() const
{
    qint64 limit = 0;
    qint64 used = 0;
    values(&limit, &used);
    // No limit set (0) or an unlimited quota (negative) is never near it.
    if (m_limit <= 0)
        return Normal;
    // With a limit of 1000, a usage of 900 is still Normal, 901 to 1000 is NearLimit and 1001 is
    // OverLimit. Below a limit of 10 the tenth rounds down to 0, so NearLimit is not reached.
    if (used > limit)
        return OverLimit;
    if (limit - used < limit / 10)
        return NearLimit;
    return Normal;
}

QColor QOvQuotaStatusWidget::levelColour(QuotaLevel level)
{
    switch (level) {
    case NearLimit:
        return kNearLimitColour;
    case OverLimit:
        return kOverLimitColour;
    default:
        // The normal colour is read from the application's palette on each call, so it follows a
        // change of theme.
        return QApplication::palette().color(QPalette::Highlight);
    }
}

void QOvQuotaStatusWidget::slot_sizeDeltaChanged(qint64 sizeDelta)
{
    m_sizeDelta = sizeDelta;
    refresh();
}

void QOvQuotaStatusWidget::slot_updateQuotaStatus(qint64 limit, qint64 usage)
{
    m_limit = limit;
    m_usage = usage;
    refresh();
}

void QOvQuotaStatusWidget::refresh()
{
    qint64 limit = 0;
    qint64 used = 0;
    values(&limit, &used);
    const QuotaLevel level = quotaLevel();

    int value = 0;
    QString text;
    if (m_limit <= 0) {
        // Without a limit there is no free part to show, and limit - used
        // would be a meaningless (often hugely negative) figure.
        text = tr("%1 used").arg(formatSize(used));
    } else if (level == OverLimit) {
        // The bar stays full however far the usage is over; the text gives the excess.
        value = m_bar->maximum();
        text = tr("%1 used | <font style='color:%3; font-weight:bold'>%2 over</font>")
                   .arg(formatSize(used), formatSize(used - limit), kOverLimitColour.name());
    } else {
        // In floating point: maximum × used overflows 64 bits for usages
        // beyond some petabytes.
        value = static_cast<int>(static_cast<double>(m_bar->maximum()) * static_cast<double>(used) /
                                 static_cast<double>(limit));
        text = tr("%1 used | %2 free").arg(formatSize(used), formatSize(limit - used));
    }
    if (m_bar->value() != value)
        m_bar->setValue(value);
    if (m_textLabel->text() != text)
        m_textLabel->setText(text);
    setBarColour(levelColour(level));
    // A hidden widget reappears with any new figures, so hiding it lasts only until the next
    // update.
    if (isHidden())
        show();
    // Listeners get the adjusted figures, with the pending change included and a limit of 0 given
    // as 1. It comes last, so the widget already shows the state being announced.
    emit sig_quotaStatusUpdated(limit, used, level);
}

void QOvQuotaStatusWidget::setBarColour(const QColor& colour)
{
    if (m_bar->palette().color(QPalette::Highlight) == colour)
        return;
    // Starts from the bar's own palette so that its other colours are kept.
    QPalette palette = m_bar->palette();
    palette.setColor(QPalette::Highlight, colour);
    m_bar->setPalette(palette);
}

bool QOvQuotaStatusWidget::event(QEvent* event)
{
    // A new style may bring another palette, so the level's colour is put back without waiting for
    // new figures.
    if (event->type() == QEvent::StyleChange)
        setBarColour(levelColour(quotaLevel()));
    return QOvFrame::event(event);
}
