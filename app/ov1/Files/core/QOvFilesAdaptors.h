#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvExportedWorkspace.h"
#include "OvFileRequestListener.h"
#include "OvFileTransferListener.h"
#include "OvFolderListener.h"
#include "OvFolderViews.h"
#include "OvRootFolderSyncCompleteListener.h"

// The plug-in's ends of the core's listener interfaces: each turns the
// callbacks it cares about into Qt signals, so that views, models and tasks
// connect to signals instead of implementing core interfaces. The creator
// registers the adaptor with the core, connects to it and deletes it once
// the core no longer calls it.
//
// The folder listeners are called on the thread that drains their view's
// policy, and the records they pass live only for the call: connect to them
// directly (the default on one thread), never queued. The request, transfer
// and completion listeners are called on the core's own threads: they only
// store what they were told and emit on the thread the adaptor lives in.

// A view's folders, files, workspaces and memberships.
class QOvFolderListener : public QObject, public OV::OvFolderListener
{
    Q_OBJECT
public:
    explicit QOvFolderListener(QObject* parent = nullptr);

    void updatesComplete(OV::OvView* view) override;
    void workspaceChanged(OV::OvWorkspace* workspace, int change, OV::OvView* view) override;
    void folderChanged(OV::OvFolder* folder, int change, OV::OvView* view) override;
    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view) override;
    void localWorkspaceNeeded(bool found, OV::OvView* view) override;
    void membershipChanged(OV::OvWorkspace* workspace, OV::OvFolder* rootFolder, int change,
                           OV::OvRootFoldersView* view) override;
    void membershipChanged(OV::OvFolder* folder, OV::OvFileGroup* file, int change, OV::OvFilesView* view) override;
    void membershipChanged(OV::OvFolder* folder, OV::OvFolder* child, int change, OV::OvView* view) override;
    void membershipChanged(OV::OvWorkspace* workspace, OV::OvFolder* rootFolder, int change,
                           OV::OvFoldersView* view) override;

signals:
    void sig_fileAdded(OV::OvFolder* pParentFolder, OV::OvFileGroup* pFile, OV::OvView* pView);
    void sig_fileRemoved(OV::OvFolder* pParentFolder, OV::OvFileGroup* pFile, OV::OvView* pView);
    // Declared for listeners of the two-argument form; nothing emits it.
    void sig_fileRemoved(OV::OvFileGroup* pFile, OV::OvView* pView);
    void sig_fileUpdated(OV::OvFileGroup* pFile, OV::OvView* pView);
    // The parent is null for a folder that entered the view on its own; its
    // place comes with a membership.
    void sig_folderAdded(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView);
    void sig_folderRemoved(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView);
    void sig_folderUpdated(OV::OvFolder* pFolder, OV::OvView* pView);
    void sig_rootFolderAdded(OV::OvWorkspace* pWorkspace, OV::OvFolder* pFolder, OV::OvView* pView);
    void sig_rootFolderRemoved(OV::OvWorkspace* pWorkspace, OV::OvFolder* pFolder, OV::OvView* pView);
    void sig_workspaceAdded(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void sig_workspaceRemoved(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void sig_workspaceUpdated(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void sig_updatesComplete(OV::OvView* pView);
    // A workspaces view found no workspace of this computer: found tells
    // whether the service holds one made here earlier (restore it), else
    // this computer is to be named. The Files manager starts the set-up.
    void sig_localWorkspaceNeeded(bool found);

private:
    void rootFolderMembership(OV::OvWorkspace* workspace, OV::OvFolder* rootFolder, int change, OV::OvView* view);
};

// The items of a deleted-files view.
class QOvDeletedFilesListener : public QObject, public OV::OvFolderListener
{
    Q_OBJECT
public:
    explicit QOvDeletedFilesListener(QObject* parent = nullptr);

    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view) override;
    void folderChanged(OV::OvFolder* folder, int change, OV::OvView* view) override;

signals:
    void sig_deletedFileAdded(OV::OvFileGroup* pFile, OV::OvView* pView);
    void sig_deletedFileRemoved(OV::OvFileGroup* pFile, OV::OvView* pView);
    void sig_deletedFolderAdded(OV::OvFolder* pFolder, OV::OvView* pView);
    void sig_deletedFolderRemoved(OV::OvFolder* pFolder, OV::OvView* pView);
};

// Whether a deleted-files view holds anything, without keeping its items:
// told true when the first item arrives and false when the last one leaves.
class QOvHasDeletedFilesListener : public QObject, public OV::OvFolderListener
{
    Q_OBJECT
public:
    explicit QOvHasDeletedFilesListener(QObject* parent = nullptr);

    void updatesComplete(OV::OvView* view) override;
    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view) override;
    void folderChanged(OV::OvFolder* folder, int change, OV::OvView* view) override;

    int deletedCount() const { return m_deletedCount; }
    // Counts from nothing again, for the next view it listens to.
    void reset() { m_deletedCount = 0; }

signals:
    void sig_updatesComplete(OV::OvView* pView);
    void sig_deletedItemsChanged(bool bHasDeletedFiles);

private:
    void count(int change);
    int m_deletedCount = 0;
};

// One file request. It holds its own copies of the file and version, taken
// from the view, for the life of the request, so that the requester's may
// go. The outcome arrives on a core thread; the listener keeps it and emits
// sig_requestCompleted on its own thread, where the outcome and path are
// then read.
class QOvFilesFileRequestListener : public QObject, public OV::OvFileRequestListener
{
    Q_OBJECT
public:
    enum Outcome {
        Pending = 0,
        Completed = 1,
        // The core's error 1.
        FailedOne = 3,
        Failed = 4,
    };

    QOvFilesFileRequestListener(OV::OvFileGroup* file, OV::OvFileInfo* version, OV::OvFilesView* view,
                                QObject* parent = nullptr);
    ~QOvFilesFileRequestListener() override;

    void requestComplete(OV::OvFileGroup* file, OV::OvFileInfo* version, const wchar_t* localPath) override;
    void handleError(int code) override;

    int outcome() const { return m_outcome; }
    QString localPath() const { return m_localPath; }
    OV::OvFileGroup* fileGroup() const { return m_fileGroup; }
    OV::OvFileInfo* fileInfo() const { return m_fileInfo; }

signals:
    void sig_requestCompleted();

private:
    void finish(int outcome, const QString& localPath);

    OV::OvFileGroup* m_fileGroup = nullptr;
    OV::OvFileInfo* m_fileInfo = nullptr;
    QString m_localPath;
    int m_outcome = Pending;
};

// The transfer status changed; called on the core's status thread.
class QOvFilesFileTransferListener : public QObject, public OV::OvFileTransferListener
{
    Q_OBJECT
public:
    explicit QOvFilesFileTransferListener(QObject* parent = nullptr);

    void transferStatusChanged() override;

signals:
    void sig_transferStatusChanged();
};

// The account's folder records have arrived; called once on a core thread.
class QOvRootFolderSyncCompleteListener : public QObject, public OV::OvRootFolderSyncCompleteListener
{
    Q_OBJECT
public:
    explicit QOvRootFolderSyncCompleteListener(QObject* parent = nullptr);

    void rootFolderSyncComplete(bool gotRootFolder) override;

signals:
    void sig_rootFolderSyncComplete(bool bGotRootFolder);
};

// The core's records in signal arguments, for spies and QVariant; never for
// queued connections, as the records live only for the callback.
Q_DECLARE_METATYPE(OV::OvFileGroup*)
Q_DECLARE_METATYPE(OV::OvFolder*)
Q_DECLARE_METATYPE(OV::OvView*)
Q_DECLARE_METATYPE(OV::OvWorkspace*)
