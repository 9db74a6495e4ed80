/*
 * Gives the Files tasks their common working parts: reaching the manager's modules and shell,
 * running a sub-task for a parent, and counting work ahead of time. A datastore task opens its
 * view, which makes its session if there is none, and then waits; the view's completion leads to
 * proceed, or to sig_finishLater when the task was cancelled. The session answers that signal by
 * cleaning up, closing the view and finishing the task. Lookups through the task manager give null
 * when a link of the chain is absent, so callers test the result.
 */
#include "QOvFilesTask.h"

#include <memory>

#include <QDir>
#include <QFileInfo>

#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "QOvDsTaskSession.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesTaskManager.h"
#include "QOvLocalFileOps.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"

namespace {

// How often the local count looks for a cancel request: every tenth entry.
constexpr int kCountCancelStride = 10;

} // namespace

QOvFilesTask::QOvFilesTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                           const QString& errorTitle, int kind)
    : QOvTask(name, title, errorTitle, kind), taskManager(manager)
{
}

void QOvFilesTask::startSubTask(QOvTask* subTask, QOvTask* parent)
{
    if (!subTask || !parent)
        return;
    // The flag, both connections and currentSubTask are set before addTask, since the sub-task may
    // start as soon as the manager has it.
    subTask->isSubTask = true;
    // By signature: the parent's slots are private to the task base.
    connect(subTask, SIGNAL(sig_taskCompleted()), parent, SLOT(slot_subTaskCompleted()), Qt::QueuedConnection);
    // Runs directly when the status is emitted on the parent's own thread, and queued otherwise.
    connect(subTask, SIGNAL(sig_taskUpdateStatus()), parent, SLOT(slot_subTaskUpdateStatus()), Qt::AutoConnection);
    parent->currentSubTask = subTask;
    if (taskManager)
        taskManager->addTask(subTask);
}

int QOvFilesTask::countLocalItems(const QStringList& paths)
{
    int count = 0;
    bool cancelled = false;
    for (const QString& path : paths) {
        // The running count is handed in and replaced, not added to, so the cancel stride carries
        // on from one path to the next.
        count = countLocalEntries(path, count, &cancelled);
        if (cancelled)
            return 0;
    }
    return count;
}

int QOvFilesTask::countLocalEntries(const QString& path, int count, bool* cancelled)
{
    if (path.isEmpty())
        return count;
    // True at counts 0, 10, 20 and so on, so even a single file is preceded by one check. A folder
    // with nine files brings the count to 10, and the next entry checks again.
    if (count % kCountCancelStride == 0 && checkCancelled()) {
        *cancelled = true;
        // A count of 0 alone could also mean that there was nothing to count; the flag is what
        // makes the callers unwind.
        return 0;
    }
    ++count;
    const QFileInfo info(path);
    // A link to a folder counts as one entry and is not entered, so a link pointing back to its
    // own parent cannot make the recursion endless.
    if (!info.isDir() || info.isSymLink())
        return count;
    // Hidden and System are asked for explicitly because entryList otherwise leaves out hidden
    // entries and, on Unix, broken links, and the count would come out too low.
    const QStringList entries =
        QDir(path).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Unsorted);
    for (const QString& entry : entries) {
        count = countLocalEntries(path + QLatin1Char('/') + entry, count, cancelled);
        if (*cancelled)
            return 0;
    }
    return count;
}

QString QOvFilesTask::missingFileMessage(const QString& id)
{
    return tr("Unable to find one of the specified files (id=%1).  It may have been recently moved or removed.")
        .arg(id);
}

QString QOvFilesTask::missingFolderMessage(const QString& id)
{
    // The marker %2 is filled all the same: arg replaces the lowest-numbered marker present.
    return tr("Unable to find one of the specified folders (id=%2).  It may have been recently moved or removed.")
        .arg(id);
}

QString QOvFilesTask::ellipsis()
{
    static const QString text(QChar(0x2026));
    return text;
}

QString QOvFilesTask::nameOr(const QString& given, const QString& className)
{
    return given.isEmpty() ? className : given;
}

QOvFilesManager* QOvFilesTask::filesManager() const
{
    return taskManager ? taskManager->filesManager() : nullptr;
}

QOvFilesSdkUtil* QOvFilesTask::sdkUtil() const
{
    QOvFilesManager* manager = filesManager();
    return manager ? manager->sdkUtil() : nullptr;
}

QOvShellInterface* QOvFilesTask::shell() const
{
    QOvFilesManager* manager = filesManager();
    return manager ? manager->shell() : nullptr;
}

OV::OvFileModule* QOvFilesTask::fileModule() const
{
    QOvFilesManager* manager = filesManager();
    return manager && manager->sdkManager() ? manager->sdkManager()->fileModule() : nullptr;
}

OV::OvFolderModule* QOvFilesTask::folderModule() const
{
    QOvFilesManager* manager = filesManager();
    return manager && manager->sdkManager() ? manager->sdkManager()->folderModule() : nullptr;
}

OV::OvFsSyncModule* QOvFilesTask::fsSyncModule() const
{
    QOvFilesManager* manager = filesManager();
    return manager && manager->sdkManager() ? manager->sdkManager()->fsSyncModule() : nullptr;
}

void QOvFilesTask::logLine(int level, const QString& text) const
{
    QOvShellInterface* logger = shell();
    if (logger && logger->logLevel() >= level)
        logger->log(level, text);
}

QOvFilesBgTask::QOvFilesBgTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                               const QString& errorTitle)
    : QOvFilesTask(manager, name, title, errorTitle, Local)
{
}

QOvFilesFgTask::QOvFilesFgTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                               const QString& errorTitle)
    : QOvFilesTask(manager, name, title, errorTitle, Foreground)
{
}

OV::OvSession* QOvFilesFgTask::sdkSession()
{
    QOvFilesManager* manager = filesManager();
    return manager && manager->sdkManager() ? manager->sdkManager()->session() : nullptr;
}

QStringList QOvFilesFgTask::localPathsOfRecords(const QList<QOvSdkTypedRecord>& records) const
{
    QStringList ids;
    ids.reserve(records.size());
    for (const QOvSdkTypedRecord& record : records)
        ids << record.id;
    return QOvLocalFileOps::localPathsOf(ids, sdkUtil());
}

QOvFilesDsTask::QOvFilesDsTask(QOvFilesTaskManager* manager, const QString& name, const QString& title,
                               const QString& errorTitle)
    : QOvFilesTask(manager, name, title, errorTitle, Datastore)
{
}

// A task ends through its session, which frees the view, listener and
// session on the worker thread; one still holding them here was never run
// to its end (its worker stopped first) and its worker's objects are left
// to the process's end rather than freed from a foreign thread.
QOvFilesDsTask::~QOvFilesDsTask() = default;

void QOvFilesDsTask::onTaskCancelled()
{
}

void QOvFilesDsTask::cleanUp()
{
}

void QOvFilesDsTask::proceedLater()
{
}

void QOvFilesDsTask::proceed()
{
}

void QOvFilesDsTask::ensureSession()
{
    if (!session)
        session = new QOvDsTaskSession(this);
}

OV::OvFilesView* QOvFilesDsTask::openFilesView()
{
    ensureSession();
    // Made before the view, whose creation takes it. If no view results, the listener stays behind
    // alone and closeFilesView still frees it.
    folderListener = new QOvFolderListener;
    QOvFilesSdkUtil* util = sdkUtil();
    // Never the shared session: without one of its own the task gets no view.
    filesView = util && session->session ? util->createFilesView(session->session, folderListener) : nullptr;
    return filesView;
}

OV::OvFilesView* QOvFilesDsTask::openFilesViewWith(const QList<QOvSdkTypedRecord>& records, bool* anyFolder)
{
    // Collected in a local because anyFolder may be null.
    bool opened = false;
    OV::OvFilesView* view = openFilesView();
    QOvFilesSdkUtil::addRecordsToView(view, records, &opened);
    if (anyFolder)
        *anyFolder = opened;
    return view;
}

void QOvFilesDsTask::waitForFilesView()
{
    // Without a view no completion would ever arrive and the task would wait forever, so it ends
    // here instead.
    if (!folderListener || !filesView) {
        emit sig_finishLater();
        return;
    }
    // Connected before refresh so that no completion can be missed; direct, so the slot runs
    // inside the listener's callback.
    connect(folderListener, &QOvFolderListener::sig_updatesComplete, this, &QOvFilesDsTask::slot_updatesComplete,
            Qt::DirectConnection);
    filesView->refresh();
}

void QOvFilesDsTask::closeFilesView()
{
    if (!filesView && !folderListener)
        return;
    OV::OvFolderModule* folders = folderModule();
    // The view is removed while its listener still exists, as it was created with it. Both
    // pointers are then null, which makes a second call return at once.
    if (filesView && folders)
        folders->removeFilesView(filesView);
    filesView = nullptr;
    delete folderListener;
    folderListener = nullptr;
}

void QOvFilesDsTask::countRecordItems(const QList<QOvSdkTypedRecord>& records)
{
    // The records count themselves, and each folder adds what lies below it. For a file and a
    // folder with three children, one of them a subfolder holding two files, that is 2 + 3 + 2 =
    // 7.
    int total = records.size();
    for (const QOvSdkTypedRecord& record : records) {
        if (record.type == QOvSdkTypedRecord::OvFolder)
            total += countBelow(record.id);
    }
    setProgressTotal(total);
}

int QOvFilesDsTask::countBelow(const QString& folderId)
{
    // The folder found is owned here and freed on return. One that the view does not hold adds
    // nothing to the total.
    std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(folderId, filesView));
    if (!folder)
        return 0;
    // Checked once per folder. After a cancel the remaining folders add 0, so the total is then
    // merely partial.
    if (checkCancelled())
        return 0;
    // All direct children are counted here at once, subfolders included; the loop below only adds
    // what the subfolders contain.
    int count = folder->getChildCount();
    std::unique_ptr<OV::OvFileFolderIterator> children(folder->getChildren());
    while (children && children->hasNext()) {
        std::unique_ptr<OV::OvRecord> child(children->next());
        auto* member = dynamic_cast<OV::OvFolder*>(child.get());
        // A child that is not a folder gives null in the cast and is skipped, being counted
        // already. A subfolder's path serves as the id for the next lookup.
        if (member)
            count += countBelow(ovQString(member->getPath()));
    }
    return count;
}

void QOvFilesDsTask::slot_updatesComplete(OV::OvView*)
{
    // One completion is enough: a later update of the same view must not run proceed a second
    // time.
    if (folderListener)
        disconnect(folderListener, &QOvFolderListener::sig_updatesComplete, this,
                   &QOvFilesDsTask::slot_updatesComplete);
    // A cancel that came in during the wait ends the task before proceed starts any work.
    if (checkCancelled())
        emit sig_finishLater();
    else
        proceed();
}
