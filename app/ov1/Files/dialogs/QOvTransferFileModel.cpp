/*
 * Keeps the pending files of one transfer direction in a vector whose first m_shown entries are
 * the rows the views know and whose rest is staged. Core changes arrive through the listener's
 * signals, are matched against the model's own view and end in recordChanged, which finds the file
 * by id in m_rowIndex. Additions are staged and turned into rows together by insertStagedRows,
 * while updates and removals act at once on either part. Vector, index and m_shown have to change
 * together, or ids lead to the wrong rows. The two subclasses decide which files are accepted and
 * which priority counts.
 */
#include "QOvTransferFileModel.h"

#include <QApplication>
#include <QStyle>
#include <QTimer>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvFolderModule.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvStrings.h"
#include "QOvTransferFileListener.h"
#include "QOvUiUtil.h"

QOvTransferFileModel::QOvTransferFileModel(QOvFilesManager* manager, QObject* parent)
    : QAbstractTableModel(parent), m_manager(manager), m_listener(new QOvTransferFileListener(this))
{
    QOvFilesSdkManager* sdk = manager ? manager->sdkManager() : nullptr;
    m_sdkManager = sdk;
    // Without a folder module the view stays null, and the destructor then has nothing to give
    // back.
    if (sdk && sdk->folderModule())
        m_pendingView = sdk->folderModule()->createPendingFileSyncView(m_listener, sdk->session());
    connect(m_listener, &QOvTransferFileListener::sig_recChanged, this, &QOvTransferFileModel::slot_recChanged);
    connect(m_listener, &QOvTransferFileListener::sig_updatesComplete, this,
            [this](OV::OvPendingFileSyncView* view) {
                // Completion of the first results shows the staged files without waiting for the
                // timer.
                if (view == m_pendingView)
                    insertStagedRows();
            });
    m_fileIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

QOvTransferFileModel::~QOvTransferFileModel()
{
    // Given back first, so that the core never calls the listener (a child
    // of this model) once it is gone.
    if (m_pendingView && m_sdkManager && m_sdkManager->folderModule())
        m_sdkManager->folderModule()->removePendingFileSyncView(m_pendingView);
}

int QOvTransferFileModel::rowCount(const QModelIndex& parent) const
{
    // Staged files are not counted, as the views have not been told of them. A valid parent gives
    // 0 because table cells have no children.
    return parent.isValid() ? 0 : m_shown;
}

int QOvTransferFileModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags QOvTransferFileModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == PriorityColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

int QOvTransferFileModel::priorityOf(const QOvTransferFileItem& item) const
{
    return priorityRole() == UploadPriorityRole ? item.uploadPriority : item.downloadPriority;
}

QVariant QOvTransferFileModel::data(const QModelIndex& index, int role) const
{
    // The bound is m_shown and not the vector's size, so a staged file cannot be read through an
    // index.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_shown)
        return QVariant();
    const QOvTransferFileItem& item = *m_items[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case NameColumn:
            return item.name;
        case SizeColumn:
            return formatSize(static_cast<qint64>(item.size));
        case PriorityColumn:
            return priorityText(priorityOf(item));
        case LocationColumn:
            return item.location;
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        return column == NameColumn ? QVariant(m_fileIcon) : QVariant();
    case Qt::TextAlignmentRole:
        return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    case SortRole:
        switch (column) {
        case NameColumn:
            return item.nameKey;
        case SizeColumn:
            return QVariant::fromValue<qulonglong>(item.size);
        case PriorityColumn:
            return priorityOf(item);
        case LocationColumn:
            return item.locationKey;
        default:
            return QVariant();
        }
    case PriorityRole:
        return priorityOf(item);
    case IdRole:
        return item.id;
    case NameRole:
        return item.name;
    case LocationRole:
        return item.location;
    case UploadPriorityRole:
        return item.uploadPriority;
    case DownloadPriorityRole:
        return item.downloadPriority;
    case SizeRole:
        return QVariant::fromValue<qulonglong>(item.size);
    default:
        return QVariant();
    }
}

QVariant QOvTransferFileModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return tr("Name");
    case SizeColumn:
        return tr("Size");
    case PriorityColumn:
        return tr("Priority");
    case LocationColumn:
        return tr("Location");
    default:
        return QVariant();
    }
}

bool QOvTransferFileModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // The general role is first resolved to the direction's own, so one branch below stores the
    // value. Other roles, the default EditRole among them, are refused.
    if (role == PriorityRole)
        role = priorityRole();
    if (role != UploadPriorityRole && role != DownloadPriorityRole)
        return false;
    if (!index.isValid() || index.row() < 0 || index.row() >= m_shown)
        return false;
    QOvTransferFileItem& item = *m_items[static_cast<size_t>(index.row())];
    if (role == UploadPriorityRole)
        item.uploadPriority = value.toInt();
    else
        item.downloadPriority = value.toInt();
    // Told, so that the row's text and a priority choice shown on it follow.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    return true;
}

void QOvTransferFileModel::slot_recChanged(OV::OvFileGroup* pRec, int change, OV::OvPendingFileSyncView* pView)
{
    if (pView == m_pendingView)
        recordChanged(pRec, change);
}

void QOvTransferFileModel::insertStagedRows()
{
    // Cleared before the early return, so that the next addition can set a new timer even when
    // there was nothing to insert.
    m_insertScheduled = false;
    const int total = static_cast<int>(m_items.size());
    if (total <= m_shown)
        return;
    // With 100 rows shown and 130 items held, rows 100 to 129 are announced. m_shown grows between
    // begin and end, as Qt expects the count to change there.
    beginInsertRows(QModelIndex(), m_shown, total - 1);
    m_shown = total;
    endInsertRows();
}

void QOvTransferFileModel::recordChanged(OV::OvFileGroup* file, int change)
{
    if (!file)
        return;
    QOvFilesSdkUtil* util = m_manager ? m_manager->sdkUtil() : nullptr;
    const QString id = ovQString(file->getPath());
    const int row = m_rowIndex.value(id, -1);
    switch (change) {
    case OV::OvFolderListener::ADDED: {
        std::unique_ptr<OV::OvFileInfo> latest(file->getLatestFileInfo());
        if (!latest || !acceptsFile(latest.get()))
            return;
        // Released before the fill, which fetches a version object of its own.
        latest.reset();
        if (row >= 0) {
            // Listed already: a second row for the id would never leave,
            // as a removal finds only one.
            refill(row, file, util);
            return;
        }
        auto item = std::make_unique<QOvTransferFileItem>();
        item->fill(file, util, &m_canonicalPaths);
        // The index entry is made before the push, while the vector's size is still the new item's
        // position.
        m_rowIndex.insert(item->id, static_cast<int>(m_items.size()));
        m_items.push_back(std::move(item));
        // One timer serves a whole burst: a thousand additions in one turn set it once, and it
        // fires when the event loop is reached again.
        if (!m_insertScheduled) {
            m_insertScheduled = true;
            QTimer::singleShot(0, this, &QOvTransferFileModel::insertStagedRows);
        }
        return;
    }
    // An update does not ask acceptsFile again; a listed file leaves by a removal. Updates for
    // files that were never accepted find no row and are dropped.
    case OV::OvFolderListener::UPDATED:
        if (row >= 0)
            refill(row, file, util);
        return;
    case OV::OvFolderListener::REMOVED: {
        if (row < 0)
            return;
        // Views are told only about rows they know; a staged file goes silently. The begin call
        // has to come before the erase.
        const bool shown = row < m_shown;
        if (shown)
            beginRemoveRows(QModelIndex(), row, row);
        m_items.erase(m_items.begin() + row);
        m_rowIndex.remove(id);
        // Later items move up by one, so their index entries are rewritten. With 5 items and 3
        // shown, removing row 1 renumbers the old 2, 3 and 4 to 1, 2 and 3 and leaves 2 shown.
        for (int later = row; later < static_cast<int>(m_items.size()); ++later)
            m_rowIndex[m_items[static_cast<size_t>(later)]->id] = later;
        if (shown) {
            --m_shown;
            endRemoveRows();
        }
        return;
    }
    default:
        return;
    }
}

// Reads the file into the existing item, so its position and the download priority the user chose
// stay. A staged file changes without a signal, as it has no row yet.
void QOvTransferFileModel::refill(int row, OV::OvFileGroup* file, QOvFilesSdkUtil* util)
{
    m_items[static_cast<size_t>(row)]->fill(file, util, &m_canonicalPaths);
    if (row < m_shown)
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

QOvUploadTransferFileModel::QOvUploadTransferFileModel(QOvFilesManager* manager, QObject* parent)
    : QOvTransferFileModel(manager, parent)
{
}

bool QOvUploadTransferFileModel::acceptsFile(OV::OvFileInfo* info) const
{
    // A version that is both here and on the server fits neither direction, so it enters neither
    // list.
    return info && info->hasLocalCopy() && !info->isPresentOnServer();
}

QOvDownloadTransferFileModel::QOvDownloadTransferFileModel(QOvFilesManager* manager, QObject* parent)
    : QOvTransferFileModel(manager, parent)
{
}

bool QOvDownloadTransferFileModel::acceptsFile(OV::OvFileInfo* info) const
{
    return info && info->isPresentOnServer() && !info->hasLocalCopy();
}
