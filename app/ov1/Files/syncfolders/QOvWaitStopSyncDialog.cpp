/*
 * Polls the sync module for a root that is still being stopped and shows its path until none is
 * left. update() does both jobs: true means the label is set and the timer runs, and each tick
 * calls it again, closing the dialog with accept() on the first false. Either way of closing stops
 * the timer before the base class ends the dialog.
 */
#include "QOvWaitStopSyncDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "OvFsSyncModule.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvStrings.h"

namespace {
const char* const kWaitProductName = "Brimwater";
}

QOvWaitStopSyncDialog::QOvWaitStopSyncDialog(QWidget* parent, QOvFilesSdkUtil* util)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_label(new QLabel(this)),
      m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this)), m_sdkUtil(util)
{
    setObjectName(QStringLiteral("QOvWaitStopSyncDialog"));
    setWindowTitle(tr("Still Removing Folder from %1").arg(QLatin1String(kWaitProductName)));
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QOvWaitStopSyncDialog::reject);
}

QOvWaitStopSyncDialog::~QOvWaitStopSyncDialog()
{
    stopTimer();
}

bool QOvWaitStopSyncDialog::update()
{
    QOvFilesSdkManager* sdk = m_sdkUtil ? m_sdkUtil->sdkManager() : nullptr;
    OV::OvFsSyncModule* fsSync = sdk ? sdk->fsSyncModule() : nullptr;
    if (!fsSync)
        return false;
    QOvNewString path;
    // A pending root that comes without a path counts as nothing pending, so the label never shows
    // an empty name.
    if (!fsSync->isAnyRootPendingStopSync(path.receive()) || path.isNull())
        return false;
    // Ticks come through here as well; a second startTimer() would overwrite the id of the first,
    // which could then not be killed.
    if (m_timerId == -1)
        m_timerId = startTimer(1000);
    m_label->setText(tr("Please wait for %1 to finish stop-syncing folder\n'%2'.\n\n"
                        "The Manage Folders dialog will appear once it is finished.")
                         .arg(QLatin1String(kWaitProductName), path.toQString()));
    return true;
}

void QOvWaitStopSyncDialog::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event);
    if (!update())
        accept();
}

void QOvWaitStopSyncDialog::stopTimer()
{
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
}

void QOvWaitStopSyncDialog::accept()
{
    stopTimer();
    QDialog::accept();
}

void QOvWaitStopSyncDialog::reject()
{
    stopTimer();
    QDialog::reject();
}
