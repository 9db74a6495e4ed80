/*
 * Lays out a line with the current transfer on the left and a count label on the right, whose text
 * the subclass words. The subclass constructors create the widget for their direction and pass it
 * to build, which also sets the text for zero.
 */
#include "QOvTransferStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "QOvCurrentTransferWidget.h"

QOvTransferStatusBar::QOvTransferStatusBar(QWidget* parent) : QWidget(parent) {}

// Calls the pure virtual statusText, which the base constructor could not do: the subclass part
// has to exist first.
void QOvTransferStatusBar::build(QOvCurrentTransferWidget* current)
{
    m_current = current;
    m_countLabel = new QLabel(this);
    m_countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(10);
    layout->addWidget(m_current, 0, Qt::AlignLeft);
    layout->addStretch();
    layout->addWidget(m_countLabel, 0, Qt::AlignRight);
    m_countLabel->setText(statusText(0));
}

void QOvTransferStatusBar::slot_numTransfersChanged(int numTransfers)
{
    m_countLabel->setText(statusText(numTransfers));
}

QOvUploadStatusBar::QOvUploadStatusBar(QWidget* parent, QOvStatusManager* statusManager)
    : QOvTransferStatusBar(parent)
{
    build(new QOvCurrentUploadWidget(this, statusManager));
}

QString QOvUploadStatusBar::statusText(int count) const
{
    // A count of 1 gives "1  Upload Remaining"; 0 takes the plural.
    return tr("%1  %2 Remaining").arg(count).arg(count == 1 ? tr("Upload") : tr("Uploads"));
}

QOvDownloadStatusBar::QOvDownloadStatusBar(QWidget* parent, QOvStatusManager* statusManager)
    : QOvTransferStatusBar(parent)
{
    build(new QOvCurrentDownloadWidget(this, statusManager));
}

QString QOvDownloadStatusBar::statusText(int count) const
{
    return tr("%1  %2 Remaining").arg(count).arg(count == 1 ? tr("Download") : tr("Downloads"));
}
