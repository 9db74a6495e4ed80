#include "QOvNameConflictFgTask.h"

#include <memory>

#include <QCoreApplication>
#include <QHash>
#include <QMessageBox>
#include <QTimer>

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "QOvBoxSeam.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesTaskManager.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderDetailsWidget.h"
#include "QOvMoveFilesFgTask.h"
#include "QOvStrings.h"

namespace {

// The details list's own view of the folder, when it shows that folder: it
// is loaded already, so the conflicts can be resolved at once.
OV::OvFilesView* shownFolderView(QOvFilesManager* manager, const QString& folderId)
{
    QOvFolderDetailsWidget* details = manager ? manager->existingDetailsWidget() : nullptr;
    QOvFolderDetailsModel* model = details ? details->model() : nullptr;
    if (!model || model->currentId() != folderId)
        return nullptr;
    return model->filesView();
}

// "File" for a file, "Folder" for anything else.
QString kindText(int type)
{
    return type == QOvSdkTypedRecord::OvFileGroup ? QCoreApplication::translate("QObject", "File")
                                                  : QCoreApplication::translate("QObject", "Folder");
}

} // namespace

QOvNameConflictFgTask::QOvNameConflictFgTask(const QString& targetId, int inputCount, QOvFilesTaskManager* manager,
                                             const QString& name)
    : QOvFilesFgTask(manager, name, QString(), QString()), m_targetId(targetId), m_inputCount(inputCount)
{
}

// A task that ended released everything. One dropped before its end goes
// with the shell, after the module that made its view: only the listener,
// its own, is freed here.
QOvNameConflictFgTask::~QOvNameConflictFgTask()
{
    delete m_targetListener;
}

void QOvNameConflictFgTask::run()
{
    openInputs();
    m_targetView = shownFolderView(filesManager(), m_targetId);
    if (m_targetView) {
        resolveConflicts();
        return;
    }
    QOvFilesSdkUtil* util = sdkUtil();
    m_targetListener = new QOvFolderListener;
    m_targetView = util ? util->createFolderFilesView(m_targetListener, m_targetId, sdkSession()) : nullptr;
    m_ownsTargetView = m_targetView != nullptr;
    if (!m_targetView) {
        fail(missingFolderMessage(m_targetId));
        finishConflicts();
        return;
    }
    connect(m_targetListener, &QOvFolderListener::sig_updatesComplete, this,
            &QOvNameConflictFgTask::slot_updatesComplete, Qt::QueuedConnection);
    m_targetView->refresh();
}

void QOvNameConflictFgTask::slot_updatesComplete(OV::OvView*)
{
    // Resolved once, on the first report after the view was asked.
    disconnect(m_targetListener, &QOvFolderListener::sig_updatesComplete, this,
               &QOvNameConflictFgTask::slot_updatesComplete);
    if (checkCancelled())
        finishConflicts();
    else
        resolveConflicts();
}

void QOvNameConflictFgTask::resolveConflicts()
{
    std::unique_ptr<OV::OvFolder> target(QOvFilesSdkUtil::findInView(m_targetId, m_targetView));
    if (!target) {
        fail(missingFolderMessage(m_targetId));
        finishConflicts();
        return;
    }
    const QString targetName = QOvFilesSdkUtil::displayNameOf(target.get());
    // Names compare as the engine compares them: ignoring case. Items whose
    // names differ only in case are one conflict, asked about once and
    // replaced together.
    QHash<QString, QList<QOvSdkTypedRecord>> taken;
    std::unique_ptr<OV::OvFileFolderIterator> members(target->getChildren());
    while (members && members->hasNext()) {
        std::unique_ptr<OV::OvRecord> member(members->next());
        if (!member)
            continue;
        const int type = dynamic_cast<OV::OvFolder*>(member.get()) ? QOvSdkTypedRecord::OvFolder
                                                                   : QOvSdkTypedRecord::OvFileGroup;
        taken[QOvFilesSdkUtil::displayNameOf(member.get()).toLower()].append(
            QOvSdkTypedRecord(type, ovQString(member->getPath())));
    }
    target.reset();

    // Each existing item is asked about once: a second incoming item of the
    // same name (in any case) follows the first one's answer.
    QHash<QString, bool> decided;
    bool replaceAll = false;
    bool asked = false;
    for (int i = 0; i < m_inputCount; ++i) {
        const QString name = inputName(i);
        if (name.isEmpty() && dropsNamelessInputs())
            continue;
        const QString key = name.toLower();
        const auto existing = taken.constFind(key);
        if (existing == taken.constEnd()) {
            keepInput(i);
            continue;
        }
        const auto earlier = decided.constFind(key);
        if (earlier != decided.constEnd()) {
            if (earlier.value())
                keepInput(i);
            continue;
        }
        Answer answer = Keep;
        if (!replaceAll) {
            asked = true;
            const QMessageBox::StandardButton button =
                ask(targetName, name, existing->first().type, i == m_inputCount - 1);
            if (button == QMessageBox::YesToAll)
                replaceAll = true;
            answer = button == QMessageBox::Yes || button == QMessageBox::YesToAll ? Keep
                     : button == QMessageBox::No                                    ? Drop
                                                                                    : CancelAll;
        }
        if (answer == CancelAll) {
            // Nothing was moved: the items agreed to before stay where they are.
            m_replaced.clear();
            setState(Cancelled,
                     tr("User cancelled due to a %1 name conflict").arg(kindText(existing->first().type).toLower()));
            finishConflicts();
            return;
        }
        decided.insert(key, answer == Keep);
        if (answer == Keep) {
            keepInput(i);
            m_replaced.append(existing.value());
        }
    }

    // The boxes ran the event loop: the chain may have been cancelled, or
    // the target moved away, meanwhile. Nothing has been changed yet, so
    // the chain ends here with the reason rather than replacing items in a
    // folder that is gone.
    if (asked) {
        if (checkCancelled()) {
            m_replaced.clear();
            finishConflicts();
            return;
        }
        // A borrowed view is the details list's: when the list stopped
        // showing the target meanwhile (its folder went away), that view
        // may be gone too and is not touched again.
        if (!m_ownsTargetView)
            m_targetView = shownFolderView(filesManager(), m_targetId);
        std::unique_ptr<OV::OvFolder> still(
            m_targetView ? QOvFilesSdkUtil::findInView(m_targetId, m_targetView) : nullptr);
        if (!still) {
            m_replaced.clear();
            fail(tr("The folder '%1' was moved or removed while you were asked about name conflicts; nothing was "
                    "replaced.")
                     .arg(targetName));
            finishConflicts();
            return;
        }
    }
    if (m_replaced.isEmpty()) {
        finishConflicts();
        return;
    }
    QOvFilesSdkUtil* util = sdkUtil();
    const QString bin = util ? util->recycleBinFolderId() : QString();
    startSubTask(new QOvMoveFilesFgTask(m_replaced, m_targetId, bin, taskManager), this);
}

QMessageBox::StandardButton QOvNameConflictFgTask::ask(const QString& targetName, const QString& name,
                                                       int existingType, bool last)
{
    const QString kind = kindText(existingType);
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    if (!last)
        buttons |= QMessageBox::YesToAll;
    return QOvBoxSeam::show(QOvBoxSeam::Information, taskManager ? taskManager->mainWindow() : nullptr,
                            QCoreApplication::translate("QObject", "Confirm %1 Replace").arg(kind),
                            QOvBoxSeam::plainText(promptText().arg(targetName, kind.toLower(), name)), buttons,
                            QMessageBox::Yes);
}

void QOvNameConflictFgTask::subTaskCompleted(QOvTask*, bool succeeded)
{
    if (!succeeded) {
        // The replace move's state and reason are this task's already; the
        // chain does not go on.
        finishConflicts();
        return;
    }
    // A pause that keeps the GUI thread serving: the chain's next step
    // starts no earlier than this, giving the core time to settle the move.
    QTimer::singleShot(pauseAfterReplaceMs(), this, [this] { finishConflicts(); });
}

void QOvNameConflictFgTask::releaseTarget()
{
    if (m_ownsTargetView && m_targetView) {
        if (OV::OvFolderModule* folders = folderModule())
            folders->removeFilesView(m_targetView);
    }
    m_targetView = nullptr;
    m_ownsTargetView = false;
    delete m_targetListener;
    m_targetListener = nullptr;
}

void QOvNameConflictFgTask::finishConflicts()
{
    if (m_ended)
        return;
    m_ended = true;
    releaseInputs();
    releaseTarget();
    finish();
}
