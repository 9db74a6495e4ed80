#pragma once

#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>

#include "QOvTransferFileItem.h"

class QOvFilesManager;
class QOvFilesSdkManager;
class QOvFilesSdkUtil;
class QOvTransferFileListener;

namespace OV {
class OvFileGroup;
class OvFileInfo;
class OvPendingFileSyncView;
} // namespace OV

// A list of the files that wait for one direction of transfer, fed by its
// own pending-file-sync view on the shell's session: a row appears when
// the view adds a file the direction accepts, changes with its updates and
// goes with its removal. Files added in one turn of the event loop are
// inserted together at its end (or when the view completes its first
// results), as the core reports thousands one by one and each insertion
// costs the sorted view a pass over all rows; a staged file's update or
// removal is applied to it before it shows. Columns: name, size, priority, location; the
// priority cell is editable, which is what makes the table offer its
// priority choice there. GUI thread only.
class QOvTransferFileModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        // The sort key of every column: names and locations in lower case,
        // size and priority as numbers.
        SortRole = Qt::UserRole,
        // The priority of the model's direction, on every column.
        PriorityRole = Qt::UserRole + 1,
        IdRole = Qt::UserRole + 2,
        NameRole = 42,
        LocationRole = 43,
        UploadPriorityRole = 44,
        DownloadPriorityRole = 45,
        SizeRole = 46,
    };
    enum Column { NameColumn, SizeColumn, PriorityColumn, LocationColumn, ColumnCount };

    // Opens the pending view through the Files SDK manager's folder module
    // and session; without them the list stays empty.
    explicit QOvTransferFileModel(QOvFilesManager* manager, QObject* parent = nullptr);
    ~QOvTransferFileModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // PriorityRole stands for the direction's priority role; the upload and
    // download priority roles store the value and announce the row's change.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // A change the pending view reported: 0 added, 1 updated, 2 removed.
    void recordChanged(OV::OvFileGroup* file, int change);

    // Null when the core gave none.
    OV::OvPendingFileSyncView* pendingView() const { return m_pendingView; }
    QOvTransferFileListener* listener() const { return m_listener; }
    QOvFilesManager* filesManager() const { return m_manager; }
    // The row listing the id, -1 when none does (or while it is staged).
    int rowOf(const QString& id) const
    {
        const int row = m_rowIndex.value(id, -1);
        return row < m_shown ? row : -1;
    }
    // Inserts the staged files as rows now; otherwise done once control
    // returns to the event loop.
    void insertStagedRows();

protected slots:
    void slot_recChanged(OV::OvFileGroup* pRec, int change, OV::OvPendingFileSyncView* pView);

protected:
    // Whether the version belongs in this direction's list.
    virtual bool acceptsFile(OV::OvFileInfo* info) const = 0;
    // UploadPriorityRole or DownloadPriorityRole.
    virtual int priorityRole() const = 0;

private:
    int priorityOf(const QOvTransferFileItem& item) const;
    void refill(int row, OV::OvFileGroup* file, QOvFilesSdkUtil* util);

    QOvFilesManager* m_manager;
    // The view goes back to the folder module that made it, if that still
    // lives when the model goes.
    QPointer<QOvFilesSdkManager> m_sdkManager;
    OV::OvPendingFileSyncView* m_pendingView = nullptr;
    QOvTransferFileListener* m_listener;
    std::vector<std::unique_ptr<QOvTransferFileItem>> m_items;
    // Rows and staged files in order; the first m_shown are the rows.
    QHash<QString, int> m_rowIndex;
    int m_shown = 0;
    bool m_insertScheduled = false;
    QHash<QString, QString> m_canonicalPaths;
    QIcon m_fileIcon;
};

// Files with a local copy that the service does not hold yet.
class QOvUploadTransferFileModel : public QOvTransferFileModel
{
    Q_OBJECT
public:
    explicit QOvUploadTransferFileModel(QOvFilesManager* manager, QObject* parent = nullptr);

protected:
    bool acceptsFile(OV::OvFileInfo* info) const override;
    int priorityRole() const override { return UploadPriorityRole; }
};

// Files the service holds that have no local copy yet.
class QOvDownloadTransferFileModel : public QOvTransferFileModel
{
    Q_OBJECT
public:
    explicit QOvDownloadTransferFileModel(QOvFilesManager* manager, QObject* parent = nullptr);

protected:
    bool acceptsFile(OV::OvFileInfo* info) const override;
    int priorityRole() const override { return DownloadPriorityRole; }
};
