// The flat model behind the details list: for the current tree item the
// files and sub-folders of a folder (and, on request, its deleted items),
// or a computer's sync folders. One row per listed record, built from the
// core's records through the views the model opens for the item and closes
// at the next; every cell the list shows, the record identities the
// selection and the actions read (roles 33 to 38), renames in place. Bulk
// additions and removals of files arrive in short batches. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "QOvFilesAdaptors.h"
#include "QOvSdkTypedRecord.h"

class QMimeData;
class QOvFileTypeRegistry;
class QOvFilesManager;
class QOvFilesDetailsHost;
class QOvFolderDetailsHost;

namespace OV {
class OvStatusEvent;
}

// One listed record.
struct QOvFolderDetailsRow {
    enum Flag {
        LocalCopy = 0x1,
        OnServer = 0x2,
        LocalReplica = 0x4,
        OverQuota = 0x8,
        Bundle = 0x10,
        Deleted = 0x20,
        Shareable = 0x40,
        Hidden = 0x80,
    };

    QString name;
    // "0" deleted folder, "1" deleted file, "2" folder, "3" file, then the
    // lower-cased name: folders first, deleted before live.
    QString sortKey;
    QOvSdkTypedRecord record;
    int flags = 0;
    qint64 dateDeleted = 0;
    qint64 dateModified = 0;
    qint64 size = 0;
    int uploadPriority = 0;
    QString originWorkspace;

    bool isFile() const { return record.type == QOvSdkTypedRecord::OvFileGroup; }
    bool isDeleted() const { return (flags & Deleted) != 0; }
};

// The probe for deleted items, counting only the callbacks of the one view
// it is told to follow: its signals carry no view, so a closed probe's late
// reports must not reach the count of the next folder's.
class QOvDeletedProbeListener : public QOvHasDeletedFilesListener
{
public:
    using QOvHasDeletedFilesListener::QOvHasDeletedFilesListener;
    void follow(OV::OvView* view)
    {
        m_view = view;
        reset();
    }
    void updatesComplete(OV::OvView* view) override;
    void fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view) override;
    void folderChanged(OV::OvFolder* folder, int change, OV::OvView* view) override;

private:
    OV::OvView* m_view = nullptr;
};

class QOvFolderDetailsModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column {
        NameColumn = 0,
        DateDeletedColumn = 1,
        SizeColumn = 2,
        TypeColumn = 3,
        DateModifiedColumn = 4,
        StatusColumn = 5,
        ColumnCount = 6,
    };
    enum Role {
        // Column 0 the sort key, 2 the size, 4 the modification time, else
        // the display value.
        SortRole = 32,
        // The row's typed record in text form.
        RecordRole = 33,
        // The row's record with its parent (the current folder) in text form.
        RecordParentPairRole = 34,
        // Files: a local copy exists; folders: true.
        LocalCopyRole = 35,
        // Folders: a bundle; files: false.
        BundleRole = 36,
        // Files: the latest version is on the server; folders: false.
        OnServerRole = 37,
        // Files: the upload priority; folders: 0.
        UploadPriorityRole = 38,
    };
    // The widths of the batching rules, in milliseconds.
    enum BatchTiming {
        BatchTickMs = 60,
    };

    // The plug-in's model, answered through the Files manager.
    explicit QOvFolderDetailsModel(QOvFilesManager* filesManager, QObject* parent = nullptr);
    // A model over another host (tests, benchmarks); the host outlives it.
    explicit QOvFolderDetailsModel(QOvFolderDetailsHost* host, QObject* parent = nullptr);
    ~QOvFolderDetailsModel() override;

    // Switches to another tree item: closes the views of the previous one,
    // drops its rows and opens the new item's. type is
    // QOvSdkTypedRecord::OvFolder or OvNone (a computer); others list nothing.
    void setCurrentItem(const QString& id, int type);
    // Lists or hides the folder's deleted items; false (nothing done) while
    // the folder has none.
    bool setShowDeletedItems(bool on);
    // The ids the status event names as downloading and uploading; the
    // status column of each newly transferring row is refreshed.
    void updateTransfers(const OV::OvStatusEvent* event);
    // A row's name equals name, ignoring case; isFile tells its kind.
    bool hasRowNamed(const QString& name, bool* isFile = nullptr) const;
    // Column 0 of the live or deleted row with that id; invalid when none.
    QModelIndex rowIndexById(const QString& id) const;
    // The row behind an index (any column); null for none.
    const QOvFolderDetailsRow* rowAt(const QModelIndex& index) const;
    // The names of the listed rows, for new-folder names.
    QStringList rowNames() const;

    QString currentId() const { return m_currentId; }
    int currentType() const { return m_currentType; }
    int photoCount() const { return m_photoCount; }
    bool isReady() const { return m_ready; }
    bool inDeletedFiles() const { return m_inDeletedFiles; }
    bool hasDeletedItems() const { return m_hasDeletedItems; }
    bool showingDeletedItems() const { return m_showingDeletedItems; }
    bool deletedListingComplete() const { return m_deletedListingComplete; }
    QString localPath() const { return m_localPath; }
    // Set by the widget while it waits for a folder it made: new folder
    // rows then emit sig_folderAdded.
    void setAnnounceNewFolders(bool on) { m_announceNewFolders = on; }
    bool announceNewFolders() const { return m_announceNewFolders; }

    // The views open now (null when closed), for the widget and tests.
    OV::OvFilesView* filesView() const { return m_filesView; }
    OV::OvRootFoldersView* rootFoldersView() const { return m_rootFoldersView; }
    OV::OvDeletedFilesView* deletedListingView() const { return m_deletedListingView; }
    OV::OvDeletedFilesView* hasDeletedProbeView() const { return m_hasDeletedProbeView; }

    // The batching clock and tick, for tests and benchmarks: the clock gives
    // monotonic milliseconds (a QElapsedTimer by default); batchTick runs
    // what the 60 ms timer runs.
    void setBatchClock(std::function<qint64()> nowMs);
    void batchTick();
    bool batchPending() const { return m_batchTimer >= 0; }
    int pendingCount() const { return m_pendingIds.size(); }

    // The text of a date column for seconds since 1970: empty for 0 and for
    // times no calendar holds.
    static QString dateText(qint64 secondsSinceEpoch);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A rename: role 2 on column 0 only.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::DropActions supportedDropActions() const override;
    // Drags carry the rows' record pairs; drops go to the mime manager.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    void sig_currentFolderUpdated(QString folderId);
    void sig_folderAttributesChanged(OV::OvFolder* pFolder, OV::OvView* pView);
    void sig_folderAdded(QString strFolderId, int row);
    // A rename was refused: the view opens the editor on the index again.
    void sig_renameItem(QModelIndex index);
    void sig_deletedItemsChanged(bool bHasDeletedFiles);

public slots:
    void slot_fileAdded(OV::OvFolder* pParentFolder, OV::OvFileGroup* pFile, OV::OvView* pView);
    void slot_fileRemoved(OV::OvFolder* pParentFolder, OV::OvFileGroup* pFile, OV::OvView* pView);
    void slot_fileUpdated(OV::OvFileGroup* pFile, OV::OvView* pView);
    void slot_folderAdded(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_rootFolderAdded(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_folderRemoved(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_folderUpdated(OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_updatesComplete(OV::OvView* pView);
    void slot_deletedFileAdded(OV::OvFileGroup* pFile, OV::OvView* pView);
    void slot_deletedFileRemoved(OV::OvFileGroup* pFile, OV::OvView* pView);
    void slot_deletedFolderAdded(OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_deletedFolderRemoved(OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_deletedItemsUpdatesComplete(OV::OvView* pView);
    void slot_deletedItemsChanged(bool b);
    void slot_clipboardCutRecordsChanged(QStringList listRecordIds, bool bCleared);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void init();
    void connectListeners();
    void closeViews();
    OV::OvView* mainView() const;
    bool expectView(OV::OvView* view, OV::OvView* expected, const char* slot) const;
    bool logging(int level) const;
    void log(int level, const QString& text) const;

    std::unique_ptr<QOvFolderDetailsRow> fileRow(OV::OvFileGroup* file, bool deleted) const;
    std::unique_ptr<QOvFolderDetailsRow> folderRow(OV::OvFolder* folder, bool deleted) const;
    void appendRow(std::unique_ptr<QOvFolderDetailsRow> row, bool announce);
    void appendRows(std::vector<std::unique_ptr<QOvFolderDetailsRow>> rows);
    void removeRowById(const QString& id, bool deleted);
    void addFileRow(OV::OvFileGroup* file, OV::OvFolder* parent, bool deleted);
    void removeFileRow(OV::OvFileGroup* file, OV::OvFolder* parent, bool deleted);
    void addFolderRow(OV::OvFolder* folder, bool deleted);
    void updateRow(std::unique_ptr<QOvFolderDetailsRow> fresh);
    void countPhoto(OV::OvFileGroup* file, OV::OvFolder* parent, int step);

    void queueId(const QString& id, bool add);
    void flushBatch();
    void stopBatch();

    QHash<QString, int>& hashOf(bool deleted) { return deleted ? m_deletedRowsById : m_liveRowsById; }
    const QHash<QString, int>& hashOf(bool deleted) const { return deleted ? m_deletedRowsById : m_liveRowsById; }
    QString statusText(const QOvFolderDetailsRow& row) const;
    QString typeText(const QOvFolderDetailsRow& row) const;
    QIcon icon(const QOvFolderDetailsRow& row) const;
    QColor textColour(const QOvFolderDetailsRow& row) const;
    QString toolTip(const QOvFolderDetailsRow& row) const;
    QVariant displayValue(const QOvFolderDetailsRow& row, int column) const;
    // A refused rename: the box, and the editor opened again.
    void refuseRename(const QModelIndex& index, const QString& title, const QString& text, bool reopen);

    std::unique_ptr<QOvFilesDetailsHost> m_ownHost;
    QOvFolderDetailsHost* m_host = nullptr;
    const QOvFileTypeRegistry* m_fileTypes = nullptr;

    bool m_inDeletedFiles = false;
    bool m_announceNewFolders = false;
    bool m_ready = false;
    bool m_deletedListingComplete = false;
    bool m_hasDeletedItems = false;
    bool m_showingDeletedItems = false;
    QHash<QString, bool> m_transfers;
    QHash<QString, int> m_liveRowsById;
    QHash<QString, int> m_deletedRowsById;
    std::vector<std::unique_ptr<QOvFolderDetailsRow>> m_rows;
    QSet<QString> m_cutIds;

    OV::OvFilesView* m_filesView = nullptr;
    OV::OvRootFoldersView* m_rootFoldersView = nullptr;
    OV::OvDeletedFilesView* m_deletedListingView = nullptr;
    OV::OvDeletedFilesView* m_hasDeletedProbeView = nullptr;
    QOvFolderListener m_filesListener;
    QOvFolderListener m_rootFoldersListener;
    QOvDeletedFilesListener m_deletedListener;
    QOvDeletedProbeListener m_hasDeletedListener;

    QString m_currentId;
    int m_currentType = QOvSdkTypedRecord::Unset;
    QString m_localPath;
    int m_photoCount = 0;

    bool m_batchIsAdd = false;
    int m_batchTimer = -1;
    QStringList m_pendingIds;
    QSet<QString> m_pendingSet;
    qint64 m_batchStarted = 0;
    qint64 m_lastQueued = 0;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;
};
