/*
 * Shows the progress of one task in a fixed-size modal dialog and closes with a result that
 * reflects how the task ended. The constructor connects to the task first and then gives it to the
 * task manager. Updates redraw the labels and the bar from a snapshot of the task's status.
 * Completion and cancelling both go through releaseTask, after which the dialog no longer refers
 * to the task.
 */
#include "QOvSyncTaskDialog.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

#include "QOvFilesTaskManager.h"
#include "QOvTask.h"

namespace {

constexpr int kSyncDialogWidth = 330;
constexpr int kSyncDialogHeight = 110;

} // namespace

// The flags leave out the close button at first; it is added further down for a task that can be
// cancelled. Without a task the dialog keeps its sample texts and starts nothing.
QOvSyncTaskDialog::QOvSyncTaskDialog(QWidget* parent, QOvTask* task, QOvFilesTaskManager* taskManager)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_task(task),
      m_taskManager(taskManager)
{
    setObjectName(QStringLiteral("QOvSyncTaskDialog"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kSyncDialogWidth, kSyncDialogHeight);
    setWindowTitle(QStringLiteral("Task Title"));
    m_pLabelObject = new QLabel(QStringLiteral("Object"), this);
    m_pLabelObject->setObjectName(QStringLiteral("m_pLabelObject"));
    m_pLabelObject->setWordWrap(false);
    m_pLabelContext = new QLabel(QStringLiteral("Context"), this);
    m_pLabelContext->setObjectName(QStringLiteral("m_pLabelContext"));
    m_pLabelContext->setWordWrap(true);
    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setObjectName(QStringLiteral("m_pProgressBar"));
    m_pProgressBar->setRange(0, 100);
    m_pProgressBar->setValue(0);
    m_pProgressBar->setTextVisible(false);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_pButtonBox->setObjectName(QStringLiteral("m_pButtonBox"));
    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QOvSyncTaskDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pLabelObject);
    layout->addWidget(m_pLabelContext);
    auto* row = new QHBoxLayout;
    row->addWidget(m_pProgressBar);
    row->addWidget(m_pButtonBox);
    layout->addLayout(row);

    if (!m_task)
        return;
    // Adds an ellipsis, so "Sync" becomes "Sync…". Passing both values to one arg() call keeps a
    // %1 inside the task's title from being replaced.
    setWindowTitle(tr("%1%2").arg(m_task->title(), QString(QChar(0x2026))));
    m_pLabelObject->clear();
    m_pLabelContext->clear();
    m_pButtonBox->setVisible(m_task->cancellable);
    // setWindowFlags hides a window that is already visible, so this belongs here, before the
    // dialog is shown.
    if (m_task->cancellable)
        setWindowFlags(windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connect(m_task, &QOvTask::sig_taskUpdateStatus, this, &QOvSyncTaskDialog::slot_taskUpdateStatus);
    // Queued, so that even a task that ends straight away is handled from the event loop and not
    // inside the constructor.
    connect(m_task, &QOvTask::sig_taskCompleted, this, &QOvSyncTaskDialog::slot_taskCompleted,
            Qt::QueuedConnection);
    // Comes last: with the connections already made, no signal from a fast task is missed.
    if (m_taskManager)
        m_taskManager->addTask(m_task);
}

// Lets go of the task without deleting or cancelling it. A second call does nothing.
void QOvSyncTaskDialog::releaseTask()
{
    if (!m_task)
        return;
    disconnect(m_task, &QOvTask::sig_taskUpdateStatus, this, &QOvSyncTaskDialog::slot_taskUpdateStatus);
    disconnect(m_task, &QOvTask::sig_taskCompleted, this, &QOvSyncTaskDialog::slot_taskCompleted);
    m_task = nullptr;
}

void QOvSyncTaskDialog::reject()
{
    if (m_task) {
        // cancel() has to come before releaseTask(), which clears m_task. A task that is not
        // cancellable is let go without being asked to stop.
        if (m_task->cancellable)
            m_task->cancel();
        releaseTask();
    }
    QDialog::reject();
}

void QOvSyncTaskDialog::slot_taskUpdateStatus()
{
    // An update already queued when the task was released can still arrive.
    if (!m_task)
        return;
    // One copy is used throughout, so the texts and numbers shown belong to the same moment.
    const QOvTaskStatus status = m_task->statusSnapshot();
    const QFontMetrics metrics(m_pLabelObject->font());
    QString text = status.text;
    // The label does not wrap, so a text wider than it is shortened in the middle, keeping both
    // ends of a long path.
    if (metrics.horizontalAdvance(text) > m_pLabelObject->width())
        text = metrics.elidedText(text, Qt::ElideMiddle, m_pLabelObject->width());
    m_pLabelObject->setText(text);
    m_pLabelContext->setText(status.text2);
    // Draws at once instead of waiting for the event loop to get round to it.
    m_pLabelObject->repaint();
    m_pLabelContext->repaint();
    // A range of 0 to 0 turns the bar into a busy indicator. The other branch restores a real
    // range when needed: a progress of 10 with a total of 40 fills a quarter.
    if (status.textSet) {
        m_pProgressBar->setRange(0, 0);
    } else {
        if (m_pProgressBar->maximum() != status.total || m_pProgressBar->minimum() != 0)
            m_pProgressBar->setRange(0, status.total);
        m_pProgressBar->setValue(status.progress);
    }
}

void QOvSyncTaskDialog::slot_taskCompleted()
{
    if (!m_task) {
        done(Accepted);
        return;
    }
    const QOvTaskStatus status = m_task->statusSnapshot();
    // The status is read before this clears m_task. Releasing here also keeps reject() from
    // cancelling a task that has already ended.
    releaseTask();
    // Completed closes as accepted. Failed also ends in reject(), but through the event loop after
    // this slot has returned; any other state rejects at once.
    if (status.state == QOvTask::Completed)
        done(Accepted);
    else if (status.state == QOvTask::Failed)
        QMetaObject::invokeMethod(this, &QOvSyncTaskDialog::reject, Qt::QueuedConnection);
    else
        reject();
}
