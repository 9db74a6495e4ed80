/*
 * Carries the migration reports of the sync engine to the GUI thread and on to a progress task.
 * progressUpdate() takes a report on the engine's thread, slot_report() handles it on this
 * object's thread, and sig_progressUpdate passes it to the task created by the start report. A
 * failure also leads to an error box and the end of the program.
 */
#include "QOvMigrationProgressListener.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QThread>

#include "QOvBoxSeam.h"
#include "QOvFilesTaskManager.h"
#include "QOvMigrationProgressFgTask.h"
#include "QOvShellInterface.h"
#include "QOvUiUtil.h"

namespace {
const char* const kMigrationProductName = "Brimwater";
const char* const kMigrationApplicationTitle = "Brimwater Manager";
} // namespace

QOvMigrationProgressListener::QOvMigrationProgressListener(QOvFilesTaskManager* owner, QObject* parent)
    : QObject(parent), m_owner(owner)
{
}

void QOvMigrationProgressListener::progressUpdate(Progress progress, const wchar_t* text, int64_t value)
{
    // The text is read only for row reports, and it is turned into a QString here, so a queued
    // report does not depend on the engine's buffer.
    const QString row = progress == OV_MIGRATION_PROGRESS ? fromWideString(text) : QString();
    if (QThread::currentThread() == thread()) {
        slot_report(progress, row, value);
        return;
    }
    // From an engine thread: the task, the dialog and the boxes belong to the
    // GUI thread, so the report is handled there, in order.
    QMetaObject::invokeMethod(this, "slot_report", Qt::QueuedConnection, Q_ARG(int, progress),
                              Q_ARG(QString, row), Q_ARG(qint64, value));
}

void QOvMigrationProgressListener::slot_report(int progress, const QString& strRow, qint64 iCurr)
{
    switch (progress) {
    case OV_MIGRATION_STARTED: {
        // Without a task manager no dialog could run the task.
        if (!m_owner)
            break;
        auto* task = new QOvMigrationProgressFgTask(m_owner);
        // The connection must stand before the signal below, because report 0 is what makes the
        // new task start itself. Being queued, it lets slot_report() return before the task acts.
        connect(this, &QOvMigrationProgressListener::sig_progressUpdate, task,
                &QOvMigrationProgressFgTask::slot_progressUpdate, Qt::QueuedConnection);
        emit sig_progressUpdate(0, QString(), iCurr);
        break;
    }
    case OV_MIGRATION_PROGRESS:
        emit sig_progressUpdate(1, strRow, iCurr);
        break;
    case OV_MIGRATION_DONE:
        emit sig_progressUpdate(2, QString(), iCurr);
        break;
    case OV_MIGRATION_FAILED:
        emit sig_progressUpdate(3, QString(), iCurr);
        showFailureAndQuit();
        break;
    default:
        break;
    }
}

void QOvMigrationProgressListener::showFailureAndQuit()
{
    const QString product = QString::fromLatin1(kMigrationProductName);
    QOvShellInterface* shell = m_owner ? m_owner->shell() : nullptr;
    // Without an owner or shell the box has no parent window, and the quit below is skipped.
    QOvBoxSeam::current().showLabelledBox(
        QOvBoxSeam::Critical, shell ? shell->mainWindow() : nullptr, tr("Error Updating %1 Database").arg(product),
        tr("A problem occurred while updating your %1 database. All of the files on your computer, as well as the "
           "files backed up on %1 servers, are safe and sound.\n\nPlease restart your computer and relaunch %2. If "
           "this problem continues, please contact %1 support.")
            .arg(product, QString::fromLatin1(kMigrationApplicationTitle)),
        QMessageBox::Close, QMessageBox::Close, {{QMessageBox::Close, tr("&Quit %1").arg(product)}});
    if (shell)
        shell->quit();
}
