/*
 * Turns core callbacks into Qt signals in two ways. The folder and deleted-files listeners pick a
 * signal by the change code and emit it inside the callback, while the record pointers are still
 * good; codes without a matching signal are dropped. The request, transfer and sync listeners
 * instead post a call to their own thread, so their signals arrive only once that thread's event
 * loop runs.
 */
#include "QOvFilesAdaptors.h"

#include <QMetaObject>

#include "QOvStrings.h"

QOvFolderListener::QOvFolderListener(QObject* parent) : QObject(parent) {}

void QOvFolderListener::updatesComplete(OV::OvView* view)
{
    emit sig_updatesComplete(view);
}

void QOvFolderListener::workspaceChanged(OV::OvWorkspace* workspace, int change, OV::OvView* view)
{
    switch (change) {
    case ADDED:
        emit sig_workspaceAdded(workspace, view);
        break;
    case UPDATED:
        emit sig_workspaceUpdated(workspace, view);
        break;
    case REMOVED:
        emit sig_workspaceRemoved(workspace, view);
        break;
    default:
        break;
    }
}

void QOvFolderListener::folderChanged(OV::OvFolder* folder, int change, OV::OvView* view)
{
    switch (change) {
    case ADDED:
        // The membership overload for a folder and its child emits this same signal with the
        // parent set, so one slot serves both and must accept a null parent.
        emit sig_folderAdded(nullptr, folder, view);
        break;
    case UPDATED:
        emit sig_folderUpdated(folder, view);
        break;
    case REMOVED:
        emit sig_folderRemoved(nullptr, folder, view);
        break;
    default:
        break;
    }
}

void QOvFolderListener::fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view)
{
    // Files enter and leave a folder as memberships; only changes count here.
    if (change == UPDATED)
        emit sig_fileUpdated(file, view);
}

// The view is not passed on, so a slot cannot tell which view asked.
void QOvFolderListener::localWorkspaceNeeded(bool found, OV::OvView*)
{
    emit sig_localWorkspaceNeeded(found);
}

// Shared by the overloads for the root-folders view and the folders view; the signals carry the
// view as a plain OvView, whichever of the two reported.
void QOvFolderListener::rootFolderMembership(OV::OvWorkspace* workspace, OV::OvFolder* rootFolder, int change,
                                             OV::OvView* view)
{
    if (change == MEMBER_ADDED)
        emit sig_rootFolderAdded(workspace, rootFolder, view);
    else if (change == MEMBER_REMOVED)
        emit sig_rootFolderRemoved(workspace, rootFolder, view);
}

void QOvFolderListener::membershipChanged(OV::OvWorkspace* workspace, OV::OvFolder* rootFolder, int change,
                                          OV::OvRootFoldersView* view)
{
    rootFolderMembership(workspace, rootFolder, change, view);
}

void QOvFolderListener::membershipChanged(OV::OvWorkspace* workspace, OV::OvFolder* rootFolder, int change,
                                          OV::OvFoldersView* view)
{
    rootFolderMembership(workspace, rootFolder, change, view);
}

void QOvFolderListener::membershipChanged(OV::OvFolder* folder, OV::OvFileGroup* file, int change,
                                          OV::OvFilesView* view)
{
    if (change == MEMBER_ADDED)
        emit sig_fileAdded(folder, file, view);
    else if (change == MEMBER_REMOVED)
        emit sig_fileRemoved(folder, file, view);
}

void QOvFolderListener::membershipChanged(OV::OvFolder* folder, OV::OvFolder* child, int change, OV::OvView* view)
{
    if (change == MEMBER_ADDED)
        emit sig_folderAdded(folder, child, view);
    else if (change == MEMBER_REMOVED)
        emit sig_folderRemoved(folder, child, view);
}

QOvDeletedFilesListener::QOvDeletedFilesListener(QObject* parent) : QObject(parent) {}

// An UPDATED change emits nothing, so slots hear only of items entering and leaving the view.
void QOvDeletedFilesListener::fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view)
{
    if (change == ADDED)
        emit sig_deletedFileAdded(file, view);
    else if (change == REMOVED)
        emit sig_deletedFileRemoved(file, view);
}

void QOvDeletedFilesListener::folderChanged(OV::OvFolder* folder, int change, OV::OvView* view)
{
    if (change == ADDED)
        emit sig_deletedFolderAdded(folder, view);
    else if (change == REMOVED)
        emit sig_deletedFolderRemoved(folder, view);
}

QOvHasDeletedFilesListener::QOvHasDeletedFilesListener(QObject* parent) : QObject(parent) {}

void QOvHasDeletedFilesListener::updatesComplete(OV::OvView* view)
{
    emit sig_updatesComplete(view);
}

void QOvHasDeletedFilesListener::fileChanged(OV::OvFileGroup*, int change, OV::OvView*)
{
    count(change);
}

void QOvHasDeletedFilesListener::folderChanged(OV::OvFolder*, int change, OV::OvView*)
{
    count(change);
}

// Files and folders share one count. Two additions and two removals take it through 1, 2, 1, 0 and
// emit true at the first step and false at the last. After reset() the next addition emits true
// again, whatever was emitted before.
void QOvHasDeletedFilesListener::count(int change)
{
    if (change == ADDED) {
        if (m_deletedCount++ == 0)
            emit sig_deletedItemsChanged(true);
    } else if (change == REMOVED && m_deletedCount > 0) {
        // A removal of an item never counted (the view's one-item fetch, or a
        // repeated report) must not drive the count below nothing.
        if (--m_deletedCount == 0)
            emit sig_deletedItemsChanged(false);
    }
}

// Looks the file up in the view by path, then the version by key in the group just found. Without
// a view, a file or a match, the group stays null and so does the version.
QOvFilesFileRequestListener::QOvFilesFileRequestListener(OV::OvFileGroup* file, OV::OvFileInfo* version,
                                                         OV::OvFilesView* view, QObject* parent)
    : QObject(parent)
{
    if (view && file)
        m_fileGroup = view->getFileGroup(file->getPath());
    if (version && m_fileGroup)
        m_fileInfo = m_fileGroup->getFileInfo(version->getKey());
}

// The version goes before the group it was fetched from. Pointers got from fileGroup() and
// fileInfo() end here, so callers must neither delete nor outlive them.
QOvFilesFileRequestListener::~QOvFilesFileRequestListener()
{
    delete m_fileInfo;
    delete m_fileGroup;
}

// The core's own records are ignored in favour of the copies held here. The path becomes a QString
// before the change of thread, so the posted call does not carry the core's pointer.
void QOvFilesFileRequestListener::requestComplete(OV::OvFileGroup*, OV::OvFileInfo*, const wchar_t* localPath)
{
    finish(Completed, ovQString(localPath));
}

// Code 1 gives FailedOne (3); any other code, say 7, gives Failed (4). The path is empty in both
// cases.
void QOvFilesFileRequestListener::handleError(int code)
{
    finish(code == 1 ? FailedOne : Failed, QString());
}

// Being queued, the call never runs inside the core's callback, and outcome() stays Pending until
// it does. Qt drops it if this object is destroyed first.
void QOvFilesFileRequestListener::finish(int outcome, const QString& localPath)
{
    // On a core thread: the outcome is written on this object's own thread,
    // where it is read, and the signal follows it there.
    QMetaObject::invokeMethod(
        this,
        [this, outcome, localPath] {
            // Both fields are set before the emit, so a directly connected slot reads the final
            // values.
            m_outcome = outcome;
            m_localPath = localPath;
            emit sig_requestCompleted();
        },
        Qt::QueuedConnection);
}

QOvFilesFileTransferListener::QOvFilesFileTransferListener(QObject* parent) : QObject(parent) {}

// Each call posts its own event, so a burst gives as many signals; they carry no status.
void QOvFilesFileTransferListener::transferStatusChanged()
{
    QMetaObject::invokeMethod(
        this, [this] { emit sig_transferStatusChanged(); }, Qt::QueuedConnection);
}

QOvRootFolderSyncCompleteListener::QOvRootFolderSyncCompleteListener(QObject* parent) : QObject(parent) {}

void QOvRootFolderSyncCompleteListener::rootFolderSyncComplete(bool gotRootFolder)
{
    QMetaObject::invokeMethod(
        this, [this, gotRootFolder] { emit sig_rootFolderSyncComplete(gotRootFolder); }, Qt::QueuedConnection);
}
