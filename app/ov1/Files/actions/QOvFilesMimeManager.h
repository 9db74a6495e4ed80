// Performs drops and pastes onto the Files views (the plug-in's own items
// are copied or moved in the account, local files named by URLs imported)
// and tracks which records are cut to the clipboard, so the views can mark
// them. Owned by the Files manager; GUI thread only.
#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <Qt>

#include "QOvSdkTypedRecord.h"

class QMimeData;
class QOvFilesManager;
class QOvFilesMimeData;

// What a drop starts: the Files task manager in the plug-in, a recorder in
// the tests. The task name says where the work came from.
class QOvFilesDropStarter
{
public:
    virtual ~QOvFilesDropStarter() = default;
    virtual void copyFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                           const QString& targetFolderId, const QString& taskName) = 0;
    virtual void moveFiles(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                           const QString& targetFolderId, const QString& taskName) = 0;
    virtual void importFiles(const QStringList& localPaths, const QString& targetFolderId, const QString& taskName,
                             bool move) = 0;
};

class QOvFilesMimeManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvFilesMimeManager(QOvFilesManager* filesManager, QObject* parent = nullptr);
    ~QOvFilesMimeManager() override;

    // What the Files views accept: the own format, then URL lists.
    static QStringList acceptedMimeTypes();

    // A new data object for a cut or copy (the caller hands it to the
    // clipboard, which owns it) or for a drag.
    QOvFilesMimeData* newMimeData(const QList<QOvSdkRecordParentPair>& pairs, bool cut,
                                  const QString& sourceFolderId);
    // The records of one folder, each paired with it.
    QOvFilesMimeData* newMimeData(const QList<QOvSdkTypedRecord>& records, bool cut, const QString& sourceFolderId);
    QOvFilesMimeData* newDragData(const QList<QOvSdkRecordParentPair>& pairs, const QString& sourceFolderId);

    // For the offline Copy warning: every file of the data has a local copy.
    bool allFilesLocal(const QOvFilesMimeData* data) const;

    // A drop or paste onto the folder: the own format is copied or moved in
    // the account, a URL list of local files imported. Paste passes the
    // copy action. False when nothing could be done with the data.
    bool drop(const QMimeData* data, const QString& targetFolderId, Qt::DropAction action);

    // The data is a data object of this plug-in (in this process); in cut
    // mode.
    static bool isOwnData(const QMimeData* data);
    static bool isOwnCut(const QMimeData* data);
    // Clears the clipboard when it holds the plug-in's data.
    static void clearClipboardIfOwn();

    // The ids cut to the clipboard now.
    QStringList cutRecordIds() const;

    // Replaces where drops start (not owned; null: the task manager).
    void setDropStarter(QOvFilesDropStarter* starter);

signals:
    // Record ids that stopped (bCleared) or started being cut.
    void sig_clipboardCutRecordsChanged(QStringList listRecordIds, bool bCleared);

public slots:
    void slot_clipboardDataChanged();

private:
    bool internalDrop(const QMimeData* data, const QString& targetFolderId, Qt::DropAction action);
    bool urlImport(const QMimeData* data, const QString& targetFolderId);
    bool isInDeletedFiles(const QString& folderId) const;
    QOvFilesDropStarter* starter();
    bool logging(int level) const;
    void log(int level, const QString& text) const;

    QOvFilesManager* m_filesManager;
    std::unique_ptr<QOvFilesDropStarter> m_taskStarter;
    QOvFilesDropStarter* m_starter = nullptr;
    QStringList m_cutIds;
};
