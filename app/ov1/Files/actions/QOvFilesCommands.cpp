/*
 * Carries out the Files module's commands on whatever the tree and the list point at. A typical
 * command takes a snapshot of the focus state, turns it into record pairs and a folder view
 * through one shared lookup, asks the user for a folder or a confirmation where one is needed, and
 * hands plain records to the task manager. Web commands build a map of shortened ids instead and
 * pass it to the shell's web helper; cut and copy put their records on the clipboard. Managers are
 * fetched at each call, and the last folder chosen carries over to the next dialog.
 */
#include "QOvFilesCommands.h"

#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>

#include "OvFolderViews.h"
#include "QOvBoxSeam.h"
#include "QOvCarrystashDialog.h"
#include "QOvDeleteFilesFgTask.h"
#include "QOvFilesAboutDialog.h"
#include "QOvFilesManager.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesMimeManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesSetupWizard.h"
#include "QOvFilesTaskManager.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderDetailsView.h"
#include "QOvFolderDetailsWidget.h"
#include "QOvFolderSelection.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeTopLevelFolder.h"
#include "QOvLocalFileOps.h"
#include "QOvNameYourComputerDialog.h"
#include "QOvRecoverDialog.h"
#include "QOvRootFolderDialog.h"
#include "QOvSecurityDialog.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvSyncStatusDialog.h"
#include "QOvWaitStopSyncDialog.h"
#include "QOvWebDriveDialog.h"
#include "QOvWebPageKeys.h"
#include "QOvWebUtil.h"

namespace {

// The admin web host when the arguments name none.
const char* const kBuiltInAdminHost = "www.orvantide.com";

// One replacement for the whole process, made on first use and shared by every commands object.
// While it is empty, chooseWritableFolder opens Qt's own folder dialog.
QOvFilesCommands::DirectoryChooser& commandsDirectoryChooser()
{
    static QOvFilesCommands::DirectoryChooser chooser;
    return chooser;
}

// The counterpart for picking files; importInto falls back to QFileDialog while it is empty.
QOvFilesCommands::FilesChooser& filesChooser()
{
    static QOvFilesCommands::FilesChooser chooser;
    return chooser;
}

// Drops the parent half of each pair, because the tasks take plain records. Order and duplicates
// are kept, so the result has as many entries as the input.
QList<QOvSdkTypedRecord> recordsOf(const QList<QOvSdkRecordParentPair>& pairs)
{
    QList<QOvSdkTypedRecord> records;
    for (const QOvSdkRecordParentPair& pair : pairs)
        records << pair.record;
    return records;
}

} // namespace

QOvFilesCommands::QOvFilesCommands(QOvFilesManager* filesManager, QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_filesManager(filesManager), m_mainWindow(mainWindow)
{
}

QOvFilesCommands::~QOvFilesCommands() = default;

// Takes effect for every commands object at once. Import Folder and Export both reach it through
// chooseWritableFolder, so a path it returns still has to pass the write test there.
void QOvFilesCommands::setDirectoryChooser(DirectoryChooser chooser)
{
    commandsDirectoryChooser() = std::move(chooser);
}

// The replacement gets the parent window, the caption and the starting folder. An empty list from
// it counts as a cancelled dialog.
void QOvFilesCommands::setFilesChooser(FilesChooser chooser)
{
    filesChooser() = std::move(chooser);
}

// Takes the keyboard focus away from a line or text edit and leaves a focused tree, list or button
// alone, so the focus-based rules still find those afterwards.
void QOvFilesCommands::clearTextFocus()
{
    QWidget* focus = QApplication::focusWidget();
    // qobject_cast yields null for a null pointer, so an application without a focus widget falls
    // through here.
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus))
        focus->clearFocus();
}

// Shortens an id to the form the web pages are given: "12/34/56" becomes "56". An id without a
// slash, or whose only slash is its first character, comes back whole, since lastIndexOf then
// gives -1 or 0. An id that ends in a slash gives an empty string.
QString QOvFilesCommands::lastIdPart(const QString& id)
{
    const int slash = id.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? id : id.mid(slash + 1);
}

// Null without a Files manager. A non-null result thus also proves that m_filesManager is set, and
// several commands rely on that when they use the manager without a check of their own.
QOvFolderSelectionManager* QOvFilesCommands::selection() const
{
    return m_filesManager ? m_filesManager->selectionManager() : nullptr;
}

// Opening step of many commands. The state is computed before the text focus is cleared, so the
// returned snapshot describes where the user was when the command came; callers must go by it and
// not compute the state again afterwards. Without a selection manager the state is a default one.
QOvFilesActionState QOvFilesCommands::beginCommand() const
{
    QOvFolderSelectionManager* selectionManager = selection();
    const QOvFilesActionState state = selectionManager ? selectionManager->computeActionState() : QOvFilesActionState();
    clearTextFocus();
    return state;
}

// A line is wanted when the shell's level is at least the line's own: one of level 6 is written at
// shell level 6 or 7 but not at 5. Without a shell nothing is logged.
bool QOvFilesCommands::logs(int level) const
{
    QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
    return shell && shell->logLevel() >= level;
}

void QOvFilesCommands::logLine(int level, const QString& text) const
{
    // logs() is true only with a manager and a shell, so the next line needs no null check.
    if (logs(level))
        m_filesManager->shell()->log(level, text);
}

// Decides what a command works on: the selected rows when the list has the focus, the current item
// when the tree has it, otherwise nothing. The view that can resolve the records' names is handed
// back through the optional second argument; callers use it for lookups and do not delete it.
QList<QOvSdkRecordParentPair> QOvFilesCommands::targets(const QOvFilesActionState& state, OV::OvView** view) const
{
    // Cleared first, so the caller's pointer is defined on every early return.
    if (view)
        *view = nullptr;
    QOvFolderSelectionManager* selectionManager = selection();
    if (!selectionManager)
        return {};
    // The list is tested before the tree and wins if both flags are set. Its view is handed out
    // even when no row is selected, so an empty result does not imply a null view.
    if (state.detailFocus) {
        QOvFolderDetailsWidget* widget = m_filesManager->existingDetailsWidget();
        QOvFolderDetailsModel* model = widget ? widget->model() : nullptr;
        if (view && model)
            *view = model->filesView();
        return selectionManager->selectedRecordPairs();
    }
    // The tree gives at most one pair. An invalid one, such as when there is no current item to
    // act on, becomes an empty list, so callers need only test for emptiness.
    if (state.treeFocus) {
        const QOvSdkRecordParentPair pair = selectionManager->currentRecordPair();
        if (!pair.isValid())
            return {};
        if (view)
            *view = selectionManager->currentFolderView();
        return {pair};
    }
    // With the focus elsewhere there are no targets, and commands such as Download and Export then
    // end without a message.
    return {};
}

// --- Folders and files ---------------------------------------------------

void QOvFilesCommands::newFolder()
{
    // Only the clearing of the text focus matters here; the new folder goes into the current tree
    // item whether the tree or the list has the focus.
    beginCommand();
    QOvFolderSelectionManager* selectionManager = selection();
    QOvFilesSdkUtil* util = m_filesManager ? m_filesManager->sdkUtil() : nullptr;
    if (!selectionManager || !util)
        return;
    const QString parentId = selectionManager->currentItemId();
    // The folder object found is owned here and freed at each return; so is the one created below.
    std::unique_ptr<OV::OvFolder> parent(QOvFilesSdkUtil::findInView(parentId, selectionManager->currentFolderView()));
    if (!parent)
        return;
    QOvFolderDetailsWidget* widget = m_filesManager->detailsWidget();
    QOvFolderDetailsModel* model = widget ? widget->model() : nullptr;
    const QString name = util->newFolderName();
    // The list's own view is passed along when there is a list; creation also runs without one,
    // with a null view.
    std::unique_ptr<OV::OvFolder> folder(
        util->createFolder(model ? model->filesView() : nullptr, parent.get(), name, false));
    if (!folder) {
        // The core kept nothing: the user is told which folder is missing
        // instead of being left with a row that never comes.
        const QString parentName = ovQString(parent->getDisplayName());
        QOvBoxSeam::show(QOvBoxSeam::Warning, m_mainWindow, tr("Cannot Create Folder"),
                         QOvBoxSeam::plainText(tr("The folder '%1' could not be created in '%2'.").arg(name, parentName)));
        return;
    }
    // The id is copied out before both folder objects are released. From here on the new folder is
    // known by its id alone, which is all the list needs to start editing its name.
    const QString id = ovQString(folder->getPath());
    folder.reset();
    parent.reset();
    if (widget)
        widget->editNewFolder(id);
}

// Shared body of Import Files and Import Folder. The target is the current tree item, fixed before
// any dialog opens, so a change of the current item while the dialog is up does not redirect the
// import. Cancelling leaves the path list empty and nothing is scheduled.
void QOvFilesCommands::importInto(bool folder)
{
    beginCommand();
    QOvFolderSelectionManager* selectionManager = selection();
    if (!selectionManager)
        return;
    const QString target = selectionManager->currentItemId();
    if (target.isEmpty())
        return;
    // The current item is looked up as a folder record only to put its name in the caption; the
    // import itself uses the id.
    const QString targetName = QOvFilesSdkUtil::typedRecordDisplayName(
        QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, target), selectionManager->currentFolderView());
    const QString caption = QApplication::translate("general", "Import to %1").arg(targetName);
    QStringList paths;
    if (folder) {
        // A single folder goes through the same chooser as Export, which also tests it for writing
        // and remembers it. An empty answer covers both a cancel and a failed test.
        const QString chosen = chooseWritableFolder(caption);
        if (!chosen.isEmpty())
            paths << chosen;
    } else {
        // Guarded by QPointer because the dialog runs its own event loop, in which the focused
        // widget may be deleted. Picking files starts at m_lastFolder but does not change it.
        QPointer<QWidget> focus = QApplication::focusWidget();
        paths = filesChooser() ? filesChooser()(m_mainWindow, caption, m_lastFolder)
                               : QFileDialog::getOpenFileNames(m_mainWindow, caption, m_lastFolder);
        if (focus)
            focus->setFocus();
    }
    if (paths.isEmpty())
        return;
    if (QOvFilesTaskManager* tasks = m_filesManager->taskManager())
        tasks->importFiles(paths, target, folder ? tr("Import Folder") : tr("Import Files"), false);
}

void QOvFilesCommands::importFiles()
{
    importInto(false);
}

void QOvFilesCommands::importFolder()
{
    importInto(true);
}

// Two dialogs in a row: the wait for sync folders that are still stopping, then the list of sync
// folders. Declining the wait skips the second one.
void QOvFilesCommands::manageSyncFolders()
{
    QOvFilesSdkUtil* util = m_filesManager ? m_filesManager->sdkUtil() : nullptr;
    {
        // A sync folder still being stopped would show in the list as it
        // was: the user waits for it first, or gives up.
        QOvWaitStopSyncDialog wait(m_mainWindow, util);
        // update() is asked first, so with nothing to wait for the box is never run. The enclosing
        // block destroys it before the next dialog opens.
        if (wait.update() && wait.exec() != QDialog::Accepted)
            return;
    }
    QOvRootFolderDialog dialog(m_mainWindow, m_filesManager ? m_filesManager->shell() : nullptr);
    dialog.exec();
}

void QOvFilesCommands::download()
{
    // The snapshot is passed on to targets(), so the cleared text focus cannot change which
    // records are downloaded.
    const QOvFilesActionState state = beginCommand();
    const QList<QOvSdkRecordParentPair> pairs = targets(state, nullptr);
    if (pairs.isEmpty())
        return;
    logLine(6, QStringLiteral("Scheduling download of%1").arg(QOvSdkRecordParentPair::describe(pairs)));
    if (QOvFilesTaskManager* tasks = m_filesManager->taskManager())
        tasks->downloadFiles(recordsOf(pairs), tr("Download"));
}

// Names at most two items. One named item gives "Export 'a' into:", two give "Export 'a', 'b'
// into:", and three or more list the first two followed by "etc.". No pairs give an empty string.
QString QOvFilesCommands::exportPrompt(const QList<QOvSdkRecordParentPair>& pairs, OV::OvView* view) const
{
    if (pairs.isEmpty())
        return QString();
    const QString name1 = QOvFilesSdkUtil::typedRecordDisplayName(pairs.at(0).record, view);
    if (pairs.size() == 1) {
        // A single record whose name cannot be found is called "folder" or "file" by its type, so
        // the prompt never shows empty quotes.
        QString subject;
        if (!name1.isEmpty())
            subject = tr("'%1'").arg(name1);
        else
            subject = pairs.at(0).record.type == QOvSdkTypedRecord::OvFolder ? tr("folder") : tr("file");
        return tr("Export %1 into:").arg(subject);
    }
    const QString name2 = QOvFilesSdkUtil::typedRecordDisplayName(pairs.at(1).record, view);
    // One arg call for both names: a "%2" inside the first name stays as
    // it is.
    if (pairs.size() == 2)
        return tr("Export '%1', '%2' into:").arg(name1, name2);
    return tr("Export '%1', '%2', etc. into:").arg(name1, name2);
}

void QOvFilesCommands::exportTargets()
{
    const QOvFilesActionState state = beginCommand();
    // Filled in by targets() and needed only for the names in the prompt; the task itself works
    // from the records.
    OV::OvView* view = nullptr;
    const QList<QOvSdkRecordParentPair> pairs = targets(state, &view);
    if (pairs.isEmpty())
        return;
    // Empty after a cancel and also after the box about a folder that cannot be written to, so no
    // further message is due here.
    const QString folder = chooseWritableFolder(exportPrompt(pairs, view));
    if (folder.isEmpty())
        return;
    logLine(6, QStringLiteral("Exporting%1 into \"%2\"").arg(QOvSdkRecordParentPair::describe(pairs), folder));
    if (QOvFilesTaskManager* tasks = m_filesManager->taskManager())
        tasks->exportFiles(recordsOf(pairs), folder, tr("Export"));
}

// Returns a folder that has just been written to, or an empty string. The dialog opens at
// m_lastFolder, which changes only after the test has passed, so a cancelled or refused choice
// leaves the next starting point as it was.
QString QOvFilesCommands::chooseWritableFolder(const QString& prompt)
{
    // A QPointer, since the focused widget may be destroyed while the dialog is open.
    QPointer<QWidget> focus = QApplication::focusWidget();
    const QString folder = commandsDirectoryChooser()
                               ? commandsDirectoryChooser()(m_mainWindow, prompt, m_lastFolder)
                               : QFileDialog::getExistingDirectory(m_mainWindow, prompt, m_lastFolder,
                                                                   QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return QString();
    // A test folder is made and removed: the folder's permission bits alone
    // do not tell about a read-only mount or an access list.
    QDir dir(folder);
    // Looks for a name not yet taken: with "tmp" and "tmp1" present the test uses "tmp2". The
    // removal below can therefore only hit the folder made here, never one of the user's.
    QString probe = QStringLiteral("tmp");
    for (int n = 1; dir.exists(probe); ++n)
        probe = QStringLiteral("tmp%1").arg(n);
    const bool writable = dir.mkdir(probe);
    if (writable)
        dir.rmdir(probe);
    if (!writable) {
        QOvBoxSeam::show(QOvBoxSeam::Warning, m_mainWindow, tr("Error in Export"),
                         QOvBoxSeam::plainText(tr("Cannot write to %1.").arg(folder)));
        return QString();
    }
    m_lastFolder = folder;
    if (focus)
        focus->setFocus();
    return folder;
}

// Deletes for good every valid row the list's model holds at this moment. The rows are taken
// without asking which folder they belong to, so this must be called only while the list shows
// Deleted Files.
void QOvFilesCommands::emptyDeletedFiles()
{
    beginCommand();
    QOvFolderDetailsWidget* widget = m_filesManager ? m_filesManager->existingDetailsWidget() : nullptr;
    QOvFolderDetailsModel* model = widget ? widget->model() : nullptr;
    const int rows = model ? model->rowCount() : 0;
    // Also covers a missing list or model, so model is known to be set in the code below.
    if (rows == 0) {
        QOvBoxSeam::show(QOvBoxSeam::Information, m_mainWindow, tr("Empty Deleted Files"),
                         tr("The 'Deleted Files' folder is empty."));
        return;
    }
    QList<QOvSdkRecordParentPair> pairs;
    for (int row = 0; row < rows; ++row) {
        // Rows carry their record and parent as a string, which is parsed back here; a row that
        // does not give a valid pair is left out.
        const QOvSdkRecordParentPair pair = QOvSdkRecordParentPair::fromString(
            model->index(row, 0).data(QOvFolderDetailsModel::RecordParentPairRole).toString());
        if (pair.isValid())
            pairs << pair;
    }
    logLine(6, QStringLiteral("Emptying deleted files. Deleting %1 objects.").arg(rows));
    // The final argument makes the deletion permanent; deletePairs still asks the user first.
    deletePairs(pairs, model->filesView(), true);
}

void QOvFilesCommands::rename()
{
    const QOvFilesActionState state = beginCommand();
    // The snapshot decides which side starts its editor. The list is tested first, as in
    // targets(), and with the focus in neither nothing happens.
    if (state.detailFocus) {
        if (QOvFolderDetailsWidget* widget = m_filesManager->existingDetailsWidget())
            widget->renameSelected();
    } else if (state.treeFocus) {
        if (QOvFolderTreeManager* tree = m_filesManager->treeManager())
            tree->renameCurrentItem();
    }
}

void QOvFilesCommands::clearSelection()
{
    beginCommand();
    QOvFolderDetailsWidget* widget = m_filesManager ? m_filesManager->existingDetailsWidget() : nullptr;
    QOvFolderDetailsView* view = widget ? widget->view() : nullptr;
    // An invalid index combined with Clear drops the current row along with the selection.
    if (view && view->selectionModel())
        view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
}

// --- Deletion ------------------------------------------------------------

QOvFilesCommands::DeleteConfirmation QOvFilesCommands::deleteConfirmation(
    const QList<QOvSdkRecordParentPair>& pairs, OV::OvView* view, bool permanently) const
{
    // Only the wording is put together here; nothing is shown or deleted. The text grows in
    // stages: the question, then either the warning about permanent loss or the computers the
    // deletion reaches, then a hint about sync folders. The two early returns end it where the
    // later stages do not apply.
    DeleteConfirmation box;
    QString subject;
    QString object;
    bool anyFolder = false;
    // One folder anywhere in the batch is enough for the sync-folder hint at the end.
    for (const QOvSdkRecordParentPair& pair : pairs)
        anyFolder = anyFolder || pair.record.type == QOvSdkTypedRecord::OvFolder;
    // A single item is named, or described by its type when the name is unknown; several are only
    // counted, as in "these 3 items". The subject fills the question, while the shorter object is
    // reused in the sentences after it.
    if (pairs.size() == 1) {
        const QOvSdkTypedRecord& record = pairs.at(0).record;
        const QString name = QOvFilesSdkUtil::typedRecordDisplayName(record, view);
        if (record.type == QOvSdkTypedRecord::OvFileGroup) {
            box.title = tr("Delete File");
            subject = name.isEmpty() ? tr("this file") : tr("'%1'").arg(name);
            object = tr("this file");
        } else if (record.type == QOvSdkTypedRecord::OvFolder) {
            box.title = tr("Delete Folder");
            subject = name.isEmpty() ? tr("this folder and all of its contents")
                                     : tr("folder '%1' and all of its contents").arg(name);
            object = tr("this folder");
        }
    } else {
        box.title = tr("Delete Multiple Files");
        subject = tr("these %1 items").arg(pairs.size());
        object = tr("these files");
    }
    const QString verb = permanently ? tr("permanently delete") : tr("delete");
    // Every text that holds a name is filled in one arg call, so a "%1" in
    // a name is never taken for a place of its own.
    box.text = tr("Are you sure you want to %1 %2?").arg(verb, subject);
    // A permanent deletion ends here: the text about synced computers and the one about stopping a
    // sync are left out.
    if (permanently) {
        box.buttonText = tr("Delete");
        box.text = tr("%1\n\nYou will no longer be able to recover %2.").arg(box.text, object);
        return box;
    }
    QOvFolderTreeManager* tree = m_filesManager ? m_filesManager->treeManager() : nullptr;
    // Below this top folder the plain question is enough, so no computers are mentioned and the
    // title stays without "from".
    if (tree && tree->deepstoreTopFolder() && tree->isCurrentItemUnder(tree->deepstoreTopFolder())) {
        box.buttonText = tr("Delete");
        return box;
    }
    const QStringList computers = tree ? tree->currentRootFolderComputerNames() : QStringList();
    QString computersText;
    // The names come from the root folder that the current tree item belongs to. With none known,
    // or without a tree, the text falls back to "this computer".
    if (computers.isEmpty()) {
        computersText = tr("this computer");
    } else if (computers.size() == 1) {
        computersText = tr("computer '%1'").arg(computers.first());
    } else {
        // The outer quotes come from the format below, the inner ones from the separators. For A,
        // B and C the joined string is A', 'B' and 'C, which becomes: computers 'A', 'B' and 'C'.
        const QString joined = QStringList(computers.mid(0, computers.size() - 1)).join(tr("', '")) +
                               tr("' and '") + computers.last();
        computersText = tr("computers '%1'").arg(joined);
    }
    const QString noun = computers.size() == 1 ? tr("Computer") : tr("Computers");
    // The title set by item type is extended, for example from "Delete File" to "Delete File from
    // Computer" when one computer is known.
    box.title = tr("%1 from %2").arg(box.title, noun);
    box.buttonText = tr("Delete from %1").arg(noun);
    box.text = tr("%1\n\nDeleting %2 from %3 will also delete %4 from %5.")
                   .arg(box.text, object, QStringLiteral("Brimwater"), pairs.size() == 1 ? tr("it") : tr("them"),
                        computersText);
    if (anyFolder)
        box.text = tr("%1\n\nTo stop syncing a folder without deleting files, click 'Add/Edit Sync Folders'.")
                       .arg(box.text);
    return box;
}

// Shows the box and reports the answer without acting on it. Yes carries the specific button text,
// while Cancel is the default button, so pressing Enter does not delete.
bool QOvFilesCommands::confirmDeletion(const QList<QOvSdkRecordParentPair>& pairs, OV::OvView* view,
                                       bool permanently)
{
    const DeleteConfirmation box = deleteConfirmation(pairs, view, permanently);
    const QMessageBox::StandardButton answer = QOvBoxSeam::current().showLabelledBox(
        QOvBoxSeam::Warning, m_mainWindow, box.title, QOvBoxSeam::plainText(box.text), QMessageBox::Yes | QMessageBox::Cancel,
        QMessageBox::Cancel, {{QMessageBox::Yes, box.buttonText}});
    return answer == QMessageBox::Yes;
}

// Asks only; the caller has to do the move. The pairs are picked as deleteTargets picks them for
// an ordinary deletion, leaving out those already deleted. The text focus is not touched, because
// beginCommand is not used.
bool QOvFilesCommands::confirmMoveToDeletedFiles()
{
    const QOvFilesActionState state = selection() ? selection()->computeActionState() : QOvFilesActionState();
    OV::OvView* view = nullptr;
    QList<QOvSdkRecordParentPair> pairs;
    for (const QOvSdkRecordParentPair& pair : targets(state, &view)) {
        if (!pair.record.deleted)
            pairs << pair;
    }
    return confirmDeletion(pairs, view, false);
}

// Common end of all deletions: ask, log, start the task, clear the clipboard. The view serves only
// the names in the question. An empty list returns before the box, so the user is never asked
// about nothing.
void QOvFilesCommands::deletePairs(const QList<QOvSdkRecordParentPair>& pairs, OV::OvView* view, bool permanently)
{
    if (pairs.isEmpty())
        return;
    if (!confirmDeletion(pairs, view, permanently))
        return;
    logLine(6, QStringLiteral("%1%2").arg(permanently ? QStringLiteral("hard-deleting")
                                                      : QStringLiteral("moving to deleted files"),
                                          QOvSdkRecordParentPair::describe(pairs)));
    QOvFilesTaskManager* tasks = m_filesManager->taskManager();
    // One source id goes with the whole batch, taken from the first pair, so the pairs are
    // expected to share a parent.
    const QString source = pairs.first().parent.id;
    // A permanent deletion has a task of its own that runs with a dialog. An ordinary one is a
    // move into the Deleted Files folder, which is what lets restore() bring the items back.
    if (permanently) {
        tasks->runWithDialog(new QOvDeleteFilesFgTask(recordsOf(pairs), source, tasks, tr("Delete items")));
    } else {
        QOvFolderTreeManager* tree = m_filesManager->treeManager();
        tasks->moveFiles(recordsOf(pairs), source, tree ? tree->deletedFilesFolderId() : QString(),
                         tr("Delete items into the 'Deleted Files' folder"));
    }
    // Cut or copied items that are gone cannot be pasted.
    QOvFilesMimeManager::clearClipboardIfOwn();
}

void QOvFilesCommands::deleteTargets(bool permanently)
{
    const QOvFilesActionState state = beginCommand();
    OV::OvView* view = nullptr;
    // Filtered into a new list, so a selection holding only deleted items ends up empty and an
    // ordinary Delete then does nothing, not even ask.
    QList<QOvSdkRecordParentPair> pairs;
    for (const QOvSdkRecordParentPair& pair : targets(state, &view)) {
        // What already lies in Deleted Files cannot go there again.
        if (permanently || !pair.record.deleted)
            pairs << pair;
    }
    deletePairs(pairs, view, permanently);
}

void QOvFilesCommands::restore()
{
    // Works from the list alone; a tree item is never restored. No confirmation is asked, since
    // restoring is only a move back.
    const QOvFilesActionState state = selection() ? selection()->computeActionState() : QOvFilesActionState();
    if (!state.detailFocus)
        return;
    QList<QOvSdkTypedRecord> records;
    // In a mixed selection only the deleted records are taken: with three rows selected and one of
    // them deleted, one is moved.
    for (const QOvSdkRecordParentPair& pair : selection()->selectedRecordPairs()) {
        if (pair.record.deleted)
            records << pair.record;
    }
    if (records.isEmpty())
        return;
    QOvFolderTreeManager* tree = m_filesManager->treeManager();
    // The reverse of the move in deletePairs: from the Deleted Files folder into the current tree
    // item.
    m_filesManager->taskManager()->moveFiles(records, tree ? tree->deletedFilesFolderId() : QString(),
                                             selection()->currentItemId(), tr("Restore action"));
}

// --- Local windows -------------------------------------------------------

void QOvFilesCommands::showInFileManager()
{
    // Opens a local folder with the selected items marked. The selected rows are used even if the
    // list has no focus, because they are read directly and not through targets().
    beginCommand();
    QOvFolderSelectionManager* selectionManager = selection();
    QOvFilesSdkUtil* util = m_filesManager ? m_filesManager->sdkUtil() : nullptr;
    QOvFolderTreeManager* tree = m_filesManager ? m_filesManager->treeManager() : nullptr;
    if (!selectionManager || !util || !tree)
        return;
    const QList<QOvSdkRecordParentPair> pairs = selectionManager->selectedRecordPairs();
    QString folder;
    QOvFolderTreeWidgetItem* item = tree->currentTreeItem();
    if (item && item->isComputer()) {
        // A computer lists its sync folders, which lie in different places:
        // only one of them tells which folder to open.
        if (pairs.size() == 1) {
            // The folder to open is the one that holds the sync folder: for "/home/a/Docs" it is
            // "/home/a".
            const QString path = util->mappedFsPath(pairs.first().record.id);
            if (!path.isEmpty()) {
                const QFileInfo info(path);
                const QString parent = info.absolutePath();
                // A root such as "/" is its own parent. The folder then stays empty and nothing is
                // opened.
                if (parent != info.absoluteFilePath())
                    folder = QDir::toNativeSeparators(parent);
            }
        }
    } else {
        // For any other item the current folder itself is opened, at its place on this disk; an
        // item with no local path gives an empty string and ends the command.
        folder = util->mappedFsPath(selectionManager->currentItemId());
    }
    if (folder.isEmpty())
        return;
    QStringList items;
    // Selected items without a local path are skipped. The list may end up empty, and the folder
    // is still opened.
    for (const QOvSdkRecordParentPair& pair : pairs) {
        const QString path = util->mappedFsPath(pair.record.id);
        if (!path.isEmpty())
            items << path;
    }
    QOvLocalFileOps::showInFolder(items, folder);
}

void QOvFilesCommands::transferStatus()
{
    QOvSyncStatusDialog::showWindow(m_filesManager);
}

void QOvFilesCommands::showAudit()
{
    // The action manager asks the log sender for the audit; the log sender
    // shows the audit box while the core writes it.
    beginCommand();
}

void QOvFilesCommands::renameComputer()
{
    beginCommand();
    QOvNameYourComputerDialog dialog(m_mainWindow, m_filesManager);
    dialog.exec();
}

void QOvFilesCommands::reclaimStorage()
{
    beginCommand();
    if (QOvFilesSdkManager* sdk = m_filesManager ? m_filesManager->sdkManager() : nullptr)
        sdk->runReclaimStorageDialog();
}

void QOvFilesCommands::sendLog()
{
    if (QOvFilesSdkManager* sdk = m_filesManager ? m_filesManager->sdkManager() : nullptr)
        sdk->runSendLogDialog();
}

// Shows one of four modal information dialogs, chosen by number. Any other number opens nothing,
// though the text focus has been cleared by then.
void QOvFilesCommands::showInformation(int row)
{
    beginCommand();
    std::unique_ptr<QDialog> dialog;
    switch (row) {
    case 29: dialog = std::make_unique<QOvCarrystashDialog>(m_mainWindow); break;
    case 30: dialog = std::make_unique<QOvWebDriveDialog>(m_mainWindow); break;
    case 31: dialog = std::make_unique<QOvSecurityDialog>(m_mainWindow); break;
    case 32: dialog = std::make_unique<QOvRecoverDialog>(m_mainWindow); break;
    default: return;
    }
    dialog->exec();
}

// Without a shell the box still opens, with an empty version string.
void QOvFilesCommands::showAboutDialog()
{
    QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
    QOvFilesAboutDialog dialog(m_mainWindow, shell ? shell->clientVersion() : QString());
    dialog.exec();
}

void QOvFilesCommands::testSetupWizardVisuals()
{
    // The pages for a look only: in preview mode every button just steps
    // to the next page, nothing signs in or changes, and the window goes
    // away when closed.
    auto* wizard = new QOvFilesSetupWizard(m_mainWindow, m_filesManager, QOvFilesSetupWizard::StageLogin, true);
    // show() returns at once, so the wizard has to outlive this call. It is made with new and
    // deletes itself on closing, unlike the dialogs here that run with exec() and live on the
    // stack.
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
}

void QOvFilesCommands::upOneFolder()
{
    beginCommand();
    QOvFolderTreeManager* tree = m_filesManager ? m_filesManager->treeManager() : nullptr;
    QTreeWidget* widget = tree ? tree->treeWidget() : nullptr;
    QTreeWidgetItem* current = widget ? widget->currentItem() : nullptr;
    // A top-level item has no parent, so the command stops there. Changing the current item is all
    // that is done; whatever follows the tree's current item reacts to it.
    if (current && current->parent())
        widget->setCurrentItem(current->parent());
}

// --- Web pages -----------------------------------------------------------

void QOvFilesCommands::openSeededPage(const QString& pageKey, const QMap<QString, QString>& parameters)
{
    // Single way out to the shell's web helper for pages that take ids. Without a shell or a
    // helper the request is dropped silently.
    QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
    QOvWebUtil* web = shell ? shell->webUtil() : nullptr;
    // No parameters are passed as a null pointer, not as an empty map. Otherwise the pointer
    // refers to the caller's map, which lives until this call returns.
    if (web)
        web->gotoWeb(parameters.isEmpty() ? nullptr : &parameters, pageKey, true);
}

void QOvFilesCommands::openWebPage(const QString& pageKey)
{
    openSeededPage(pageKey, {});
}

void QOvFilesCommands::onlineHelp()
{
    beginCommand();
    QOvShellInterface* shell = m_filesManager ? m_filesManager->shell() : nullptr;
    // A host given in the shell's arguments takes precedence over the built-in one. The page is
    // opened directly by the desktop's browser, not through openSeededPage, so it also works
    // without a shell.
    QString host = shell ? shell->argument(QStringLiteral("adminHostName")) : QString();
    if (host.isEmpty())
        host = QString::fromLatin1(kBuiltInAdminHost);
    QDesktopServices::openUrl(QUrl(tr("http://%1/products/tutorial/overview").arg(host)));
}

void QOvFilesCommands::versions()
{
    // The text focus is left alone here, so the state is computed directly and not by
    // beginCommand.
    const QOvFilesActionState state = selection() ? selection()->computeActionState() : QOvFilesActionState();
    const QList<QOvSdkRecordParentPair> pairs = targets(state, nullptr);
    // Only the first target counts, and it must be a file; with a folder first nothing opens, even
    // if files follow it.
    if (pairs.isEmpty() || pairs.first().record.type != QOvSdkTypedRecord::OvFileGroup)
        return;
    openSeededPage(QString::fromLatin1(QOvPageKey::FileVersion),
                   {{QString::fromLatin1(QOvPageParam::FolderId), lastIdPart(selection()->currentItemId())},
                    {QString::fromLatin1(QOvPageParam::FileIds), lastIdPart(pairs.first().record.id)}});
}

// Opens the web file list at the folder the user is looking at. When none can be told, the page
// opens without parameters.
void QOvFilesCommands::viewOnline()
{
    QOvFolderSelectionManager* selectionManager = selection();
    QOvFolderTreeManager* tree = m_filesManager ? m_filesManager->treeManager() : nullptr;
    if (!selectionManager || !tree)
        return;
    QString folderId;
    QOvFolderTreeWidgetItem* item = tree->currentTreeItem();
    // On a computer the list shows its sync folders, so the first selected one is opened; with no
    // selection the id stays empty.
    if (item && item->isComputer()) {
        const QList<QOvSdkRecordParentPair> pairs = selectionManager->selectedRecordPairs();
        if (!pairs.isEmpty())
            folderId = pairs.first().record.id;
    } else {
        folderId = selectionManager->currentItemId();
    }
    QMap<QString, QString> parameters;
    // The computer's id is sent only along with a folder's, never alone.
    if (!folderId.isEmpty()) {
        const QString computerId = selectionManager->currentComputerId();
        if (!computerId.isEmpty())
            parameters.insert(QString::fromLatin1(QOvPageParam::WorkspaceId), lastIdPart(computerId));
        parameters.insert(QString::fromLatin1(QOvPageParam::FolderId), lastIdPart(folderId));
    }
    openSeededPage(QString::fromLatin1(QOvPageKey::Files), parameters);
}

void QOvFilesCommands::photoGallery()
{
    QOvFolderSelectionManager* selectionManager = selection();
    const QString id = selectionManager ? selectionManager->currentItemId() : QString();
    QMap<QString, QString> parameters;
    // With no current item the album page opens without an id.
    if (!id.isEmpty())
        parameters.insert(QString::fromLatin1(QOvPageParam::AlbumId), lastIdPart(id));
    openSeededPage(QString::fromLatin1(QOvPageKey::Albums), parameters);
}

// Builds the parameters for the three share pages. A given id wins over the current item's; with
// neither, no page opens. The page key also decides the parameters: an album id alone for
// ShareAlbum, a folder id for the others, and the computer's id in addition for ShareFolder only.
void QOvFilesCommands::shareWithId(const QString& pageKey, const QString& givenId)
{
    QOvFolderSelectionManager* selectionManager = selection();
    if (!selectionManager)
        return;
    const QString id = givenId.isEmpty() ? selectionManager->currentItemId() : givenId;
    if (id.isEmpty())
        return;
    QMap<QString, QString> parameters;
    if (pageKey == QLatin1String(QOvPageKey::ShareAlbum)) {
        parameters.insert(QString::fromLatin1(QOvPageParam::AlbumId), lastIdPart(id));
    } else {
        parameters.insert(QString::fromLatin1(QOvPageParam::FolderId), lastIdPart(id));
        const QString computerId = selectionManager->currentComputerId();
        if (pageKey == QLatin1String(QOvPageKey::ShareFolder) && !computerId.isEmpty())
            parameters.insert(QString::fromLatin1(QOvPageParam::WorkspaceId), lastIdPart(computerId));
    }
    openSeededPage(pageKey, parameters);
}

void QOvFilesCommands::shareFolder(const QString& id)
{
    shareWithId(QString::fromLatin1(QOvPageKey::ShareFolder), id);
}

void QOvFilesCommands::shareAlbum(const QString& id)
{
    shareWithId(QString::fromLatin1(QOvPageKey::ShareAlbum), id);
}

void QOvFilesCommands::editShareOptions(const QString& id)
{
    shareWithId(QString::fromLatin1(QOvPageKey::ShareFolderProp), id);
}

void QOvFilesCommands::sendFiles()
{
    beginCommand();
    QOvFolderSelectionManager* selectionManager = selection();
    const QList<QOvSdkRecordParentPair> pairs =
        selectionManager ? selectionManager->selectedRecordPairs() : QList<QOvSdkRecordParentPair>();
    // Nothing selected ends the command without a message; this also covers a missing selection
    // manager, so m_filesManager is set below.
    if (pairs.isEmpty())
        return;
    QStringList ids;
    for (const QOvSdkRecordParentPair& pair : pairs) {
        // One folder refuses the whole batch: three files and a folder send nothing. Since the
        // loop returns before the web helper is called, no part of the selection goes out.
        if (pair.record.type == QOvSdkTypedRecord::OvFolder) {
            QOvBoxSeam::show(QOvBoxSeam::Information, m_mainWindow, tr("Cannot Send Folders"),
                             tr("You cannot send folders at this time. Try opening the folder and sending multiple "
                                "files."));
            return;
        }
        ids << lastIdPart(pair.record.id);
    }
    QOvShellInterface* shell = m_filesManager->shell();
    if (QOvWebUtil* web = shell ? shell->webUtil() : nullptr)
        web->sendFiles(ids);
}

// --- Clipboard -----------------------------------------------------------

void QOvFilesCommands::cutOrCopy(bool cut)
{
    // Puts the chosen records on the clipboard together with the cut flag and the folder they come
    // from. Nothing moves here, for Cut either; the records are only described to whoever pastes
    // them.
    QOvFolderSelectionManager* selectionManager = selection();
    QOvFilesMimeManager* mime = m_filesManager ? m_filesManager->mimeManager() : nullptr;
    if (!selectionManager || !mime)
        return;
    const QOvFilesActionState state = selectionManager->computeActionState();
    QList<QOvSdkRecordParentPair> pairs;
    QString source;
    // The source is found differently on each side: for list rows it is the current tree item,
    // whose contents they are, and for a tree item it is that item's parent.
    if (state.detailFocus) {
        pairs = selectionManager->selectedRecordPairs();
        source = selectionManager->currentRecordPair().record.id;
    } else if (state.treeFocus) {
        const QOvSdkRecordParentPair current = selectionManager->currentRecordPair();
        if (current.isValid()) {
            pairs << current;
            source = current.parent.id;
        }
    }
    if (pairs.isEmpty())
        return;
    // The focus is noted before a box can open and is given back once the clipboard is filled,
    // unless the widget is gone by then.
    QPointer<QWidget> focus = QApplication::focusWidget();
    QOvFilesMimeData* data = mime->newMimeData(pairs, cut, source);
    QOvShellInterface* shell = m_filesManager->shell();
    // The conditions run from cheap to costly: whether the files are local is asked only for a
    // copy made while the shell is offline.
    if (!cut && shell && !shell->isConnected() && !mime->allFilesLocal(data)) {
        QOvBoxSeam::show(QOvBoxSeam::Warning, m_mainWindow, tr("Cannot Copy"),
                         tr("When you are working offline, you cannot copy a file that has not been downloaded "
                            "(these files appear gray.)"));
    }
    // The clipboard owns the data from here on.
    QApplication::clipboard()->setMimeData(data);
    if (focus)
        focus->setFocus();
}

// Pastes into the current tree item, or into the one folder selected in the list when the call
// comes from there. The flag alone is not enough: the list must also have the focus.
void QOvFilesCommands::paste(bool fromDetails)
{
    QOvFolderSelectionManager* selectionManager = selection();
    QOvFilesMimeManager* mime = m_filesManager ? m_filesManager->mimeManager() : nullptr;
    if (!selectionManager || !mime)
        return;
    QString target = selectionManager->currentItemId();
    if (fromDetails && selectionManager->computeActionState().detailFocus) {
        const QList<QOvSdkRecordParentPair> pairs = selectionManager->selectedRecordPairs();
        // With several rows selected, or with a file, the target stays the folder the list shows.
        if (pairs.size() == 1 && pairs.first().record.type == QOvSdkTypedRecord::OvFolder) {
            // A bundle is opened like a file: pasting onto it pastes beside it.
            bool bundle = true;
            // The selection has an index for each column, and the role is read from column 0 only.
            // The flag starts as true, so if that column is missing the paste goes beside the item
            // and not into it.
            for (const QModelIndex& index : selectionManager->selectedIndexes()) {
                if (index.column() == 0)
                    bundle = index.data(QOvFolderDetailsModel::BundleRole).toBool();
            }
            if (!bundle)
                target = pairs.first().record.id;
        }
    }
    if (target.isEmpty())
        return;
    // A paste takes the same path as a drop, so the mime manager handles both; the target id is
    // settled before it is called.
    mime->drop(QApplication::clipboard()->mimeData(), target, Qt::CopyAction);
}
