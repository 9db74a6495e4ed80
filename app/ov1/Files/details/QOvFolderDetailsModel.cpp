/*
 * Presents the contents of one folder, or the root folders of one computer, as a flat Qt table fed
 * by core callbacks. setCurrentItem closes the old views and opens new ones; their listeners reach
 * the slots, which check the reporting view and then build, change or drop rows. Until
 * slot_updatesComplete sets m_ready the table reads as empty, with file additions stored directly
 * and file removals batched; afterwards additions are batched and removals applied directly. One
 * hash for live and one for deleted rows map a record id to its position in m_rows and must stay
 * in step with it.
 */
#include "QOvFolderDetailsModel.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QIcon>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimerEvent>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvExportedPhoto.h"
#include "OvFileTransferStatus.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvSdkStatusEvent.h"
#include "QOvBoxSeam.h"
#include "QOvFileTypes.h"
#include "QOvFilesDetailsHost.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesMimeManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

namespace {

// The batch is flushed when its last id came longer ago than this...
constexpr qint64 kBatchQuietMs = 500;
// ...or it is this old...
constexpr qint64 kBatchOldestMs = 1500;
// ...or it is this old and has been quiet for the short time.
constexpr qint64 kBatchOldMs = 750;
constexpr qint64 kBatchShortQuietMs = 100;

// The first and last second a calendar date can show (years 1 to 9999);
// outside them a stored time is damage, shown as no date.
constexpr qint64 kFirstShownSecond = -62135596800LL;
constexpr qint64 kLastShownSecond = 253402300799LL;

// Text shown as text: a tool tip that a label would read as markup is
// turned into markup that shows exactly the text.
QString detailsPlainToolTip(const QString& text)
{
    // Names come from users, so one such as "<b>a</b>.txt" would otherwise be drawn in bold with
    // its tags gone. Text that does not look like markup passes through unchanged and keeps its
    // line breaks.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// Gives an invalid QDateTime for a damaged time. dateText turns that into empty text, while
// SortRole hands it on as it is.
QDateTime detailsDateTime(qint64 seconds)
{
    if (seconds < kFirstShownSecond || seconds > kLastShownSecond)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(seconds);
}

} // namespace

// The three overrides pass a report on to the base class when it comes from the view held in
// m_view, and drop it otherwise. The null test matters while no view is followed: a null view
// would then equal a null m_view and pass.
void QOvDeletedProbeListener::updatesComplete(OV::OvView* view)
{
    if (view && view == m_view)
        QOvHasDeletedFilesListener::updatesComplete(view);
}

void QOvDeletedProbeListener::fileChanged(OV::OvFileGroup* file, int change, OV::OvView* view)
{
    if (view && view == m_view)
        QOvHasDeletedFilesListener::fileChanged(file, change, view);
}

void QOvDeletedProbeListener::folderChanged(OV::OvFolder* folder, int change, OV::OvView* view)
{
    if (view && view == m_view)
        QOvHasDeletedFilesListener::folderChanged(folder, change, view);
}

// Builds the plug-in's host and owns it through m_ownHost. The rest of the code goes through
// m_host, so it does not know which constructor ran.
QOvFolderDetailsModel::QOvFolderDetailsModel(QOvFilesManager* filesManager, QObject* parent)
    : QAbstractItemModel(parent), m_ownHost(std::make_unique<QOvFilesDetailsHost>(filesManager))
{
    m_host = m_ownHost.get();
    init();
}

// The caller keeps ownership of the host, which must outlive the model: the destructor still asks
// it for the folder module in order to close the views. It must also be able to answer
// mimeManager() already, because init() calls it.
QOvFolderDetailsModel::QOvFolderDetailsModel(QOvFolderDetailsHost* host, QObject* parent)
    : QAbstractItemModel(parent), m_host(host)
{
    init();
}

QOvFolderDetailsModel::~QOvFolderDetailsModel()
{
    // The timer is stopped and the waiting ids are dropped, not applied. The views are then taken
    // out of the folder module while the listeners, which are members of this model, still exist.
    stopBatch();
    closeViews();
}

void QOvFolderDetailsModel::init()
{
    m_fileTypes = &fileTypeRegistry();
    m_clock.start();
    // Batch times are read through m_now, so setBatchClock can replace the source without touching
    // the batch rules.
    m_now = [this] { return m_clock.elapsed(); };
    connectListeners();
    if (QOvFilesMimeManager* mime = m_host->mimeManager())
        connect(mime, &QOvFilesMimeManager::sig_clipboardCutRecordsChanged, this,
                &QOvFolderDetailsModel::slot_clipboardCutRecordsChanged);
}

// Wires each listener to its slots once, for the model's whole life; switching folders changes the
// views and not these connections. That is why the slots have to test which view is reporting.
void QOvFolderDetailsModel::connectListeners()
{
    QOvFolderListener* files = &m_filesListener;
    connect(files, &QOvFolderListener::sig_fileAdded, this, &QOvFolderDetailsModel::slot_fileAdded);
    // The signal has more than one signature, so the wanted one must be named for the connection
    // to compile.
    connect(files, qOverload<OV::OvFolder*, OV::OvFileGroup*, OV::OvView*>(&QOvFolderListener::sig_fileRemoved), this,
            &QOvFolderDetailsModel::slot_fileRemoved);
    connect(files, &QOvFolderListener::sig_fileUpdated, this, &QOvFolderDetailsModel::slot_fileUpdated);
    connect(files, &QOvFolderListener::sig_folderAdded, this, &QOvFolderDetailsModel::slot_folderAdded);
    connect(files, &QOvFolderListener::sig_folderRemoved, this, &QOvFolderDetailsModel::slot_folderRemoved);
    connect(files, &QOvFolderListener::sig_folderUpdated, this, &QOvFolderDetailsModel::slot_folderUpdated);
    connect(files, &QOvFolderListener::sig_updatesComplete, this, &QOvFolderDetailsModel::slot_updatesComplete);
    QOvFolderListener* roots = &m_rootFoldersListener;
    connect(roots, &QOvFolderListener::sig_folderAdded, this, &QOvFolderDetailsModel::slot_rootFolderAdded);
    // Removal, update and completion share their slots with the files listener. This works because
    // those slots compare the view with mainView(), which picks the view that fits the current
    // type. Additions need a slot of their own, as root folders are filtered by folder type.
    connect(roots, &QOvFolderListener::sig_folderRemoved, this, &QOvFolderDetailsModel::slot_folderRemoved);
    connect(roots, &QOvFolderListener::sig_folderUpdated, this, &QOvFolderDetailsModel::slot_folderUpdated);
    connect(roots, &QOvFolderListener::sig_updatesComplete, this, &QOvFolderDetailsModel::slot_updatesComplete);
    QOvDeletedFilesListener* deleted = &m_deletedListener;
    connect(deleted, &QOvDeletedFilesListener::sig_deletedFileAdded, this,
            &QOvFolderDetailsModel::slot_deletedFileAdded);
    connect(deleted, &QOvDeletedFilesListener::sig_deletedFileRemoved, this,
            &QOvFolderDetailsModel::slot_deletedFileRemoved);
    connect(deleted, &QOvDeletedFilesListener::sig_deletedFolderAdded, this,
            &QOvFolderDetailsModel::slot_deletedFolderAdded);
    connect(deleted, &QOvDeletedFilesListener::sig_deletedFolderRemoved, this,
            &QOvFolderDetailsModel::slot_deletedFolderRemoved);
    connect(&m_hasDeletedListener, &QOvHasDeletedFilesListener::sig_updatesComplete, this,
            &QOvFolderDetailsModel::slot_deletedItemsUpdatesComplete);
    connect(&m_hasDeletedListener, &QOvHasDeletedFilesListener::sig_deletedItemsChanged, this,
            &QOvFolderDetailsModel::slot_deletedItemsChanged);
}

// Asked before a log text is put together, so that the formatting and the path lookups cost
// nothing when the level is off. Without a shell the answer is false.
bool QOvFolderDetailsModel::logging(int level) const
{
    QOvShellInterface* shell = m_host->shell();
    return shell && shell->logLevel() >= level;
}

void QOvFolderDetailsModel::log(int level, const QString& text) const
{
    if (QOvShellInterface* shell = m_host->shell())
        shell->log(level, text);
}

// Takes every open view out of the folder module and forgets it. The pointers are cleared even
// when there is no module, because expectView relies on a closed view being null.
void QOvFolderDetailsModel::closeViews()
{
    OV::OvFolderModule* folders = m_host->folderModule();
    if (folders) {
        if (m_filesView)
            folders->removeFilesView(m_filesView);
        if (m_rootFoldersView)
            folders->removeRootFoldersView(m_rootFoldersView);
        if (m_hasDeletedProbeView)
            folders->removeDeletedFilesView(m_hasDeletedProbeView);
        if (m_deletedListingView)
            folders->removeDeletedFilesView(m_deletedListingView);
    }
    m_filesView = nullptr;
    m_rootFoldersView = nullptr;
    m_hasDeletedProbeView = nullptr;
    m_deletedListingView = nullptr;
}

// The view that fills the live rows: root folders while a computer is shown, files otherwise. It
// is null before the first item is set and whenever the view could not be opened.
OV::OvView* QOvFolderDetailsModel::mainView() const
{
    if (m_currentType == QOvSdkTypedRecord::OvNone)
        return m_rootFoldersView;
    return m_filesView;
}

// Gatekeeper of most view slots. A null view is refused even when the expected one is null too, so
// a report without a view cannot pass while nothing is open.
bool QOvFolderDetailsModel::expectView(OV::OvView* view, OV::OvView* expected, const char* slot) const
{
    // A view closed at the last switch is never the one expected (closing
    // nulls it), so its late callbacks change nothing.
    if (view && view == expected)
        return true;
    if (logging(8))
        log(8, QStringLiteral("QOvFolderDetailsModel::%1: unexpected view").arg(QLatin1String(slot)));
    return false;
}

// Switches the table to another folder (OvFolder) or computer (OvNone). Setting the same id and
// type again does nothing, so it cannot serve as a refresh. With an empty id no view is opened; no
// completion is then accepted, m_ready stays false and the table reads as empty.
void QOvFolderDetailsModel::setCurrentItem(const QString& id, int type)
{
    if (id == m_currentId && type == m_currentType)
        return;
    // The reset brackets the clearing and the opening of the new views, so attached views drop
    // their old indexes before the rows behind them are destroyed.
    beginResetModel();
    m_currentId = id;
    m_currentType = type;
    m_rows.clear();
    m_liveRowsById.clear();
    m_deletedRowsById.clear();
    m_transfers.clear();
    closeViews();
    m_inDeletedFiles = false;
    m_showingDeletedItems = false;
    m_hasDeletedItems = false;
    // From here until slot_updatesComplete, rowCount() is 0 and rows are gathered without insert
    // signals.
    m_ready = false;
    m_deletedListingComplete = false;
    m_photoCount = 0;
    m_localPath.clear();
    // Unhooks the probe listener from the closed view. A new view is followed further down, once
    // it has been opened.
    m_hasDeletedListener.follow(nullptr);
    // Ids still waiting belong to the folder being left. Flushed later, they would be applied to
    // the rows of the new one.
    stopBatch();

    if (type == QOvSdkTypedRecord::OvFolder && !id.isEmpty()) {
        m_filesView = m_host->createFolderFilesView(&m_filesListener, id);
        m_inDeletedFiles = m_host->isInDeletedFiles(id);
        // Inside Deleted Files no probe is opened. m_hasDeletedItems then stays false, and
        // setShowDeletedItems refuses to list deleted items there.
        if (!m_inDeletedFiles)
            m_hasDeletedProbeView = m_host->createDeletedFilesView(id, false, &m_hasDeletedListener);
        m_hasDeletedListener.follow(m_hasDeletedProbeView);
        m_localPath = m_host->mappedFsPath(id);
        if (logging(6))
            log(6, QStringLiteral("QOvFolderDetailsModel: new current folder: '%1' (%2)")
                       .arg(m_host->displayPathOf(id), id));
    } else if (type == QOvSdkTypedRecord::OvNone && !id.isEmpty()) {
        if (OV::OvFolderModule* folders = m_host->folderModule())
            m_rootFoldersView =
                folders->createRootFoldersView(&m_rootFoldersListener, m_host->session(), ovWString(id).c_str());
        if (logging(6))
            log(6, QStringLiteral("QOvFolderDetailsModel: new current workspace: '%1'").arg(id));
    }
    endResetModel();
    // Told once the model is whole again, so that a listener may read it.
    if (m_currentType == QOvSdkTypedRecord::OvFolder && !id.isEmpty())
        emit sig_currentFolderUpdated(id);
}

// Shows or hides the deleted items beside the live ones. False means refused, because the probe
// has not reported any deleted items; true means the wanted state holds, including when it held
// already.
bool QOvFolderDetailsModel::setShowDeletedItems(bool on)
{
    if (!m_hasDeletedItems)
        return false;
    if (on == m_showingDeletedItems)
        return true;
    m_showingDeletedItems = on;
    if (on) {
        // No rows are added here. They arrive through m_deletedListener, whose slots accept them
        // because they come from this view.
        m_deletedListingView = m_host->createDeletedFilesView(m_currentId, true, &m_deletedListener);
        return true;
    }
    if (OV::OvFolderModule* folders = m_host->folderModule()) {
        if (m_deletedListingView)
            folders->removeDeletedFilesView(m_deletedListingView);
    }
    // Cleared before the rows are taken out, so a late report from the closed listing fails
    // expectView and cannot put a deleted row back.
    m_deletedListingView = nullptr;
    // From the end, so that few rows are renumbered per removal.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (i < int(m_rows.size()) && m_rows[size_t(i)]->isDeleted())
            removeRowById(m_rows[size_t(i)]->record.id, true);
    }
    return true;
}

// Rows.

std::unique_ptr<QOvFolderDetailsRow> QOvFolderDetailsModel::fileRow(OV::OvFileGroup* file, bool deleted) const
{
    // Copies what the table needs out of the core object, so no pointer to the file is kept in the
    // row. The core path serves as the record id throughout the model.
    auto row = std::make_unique<QOvFolderDetailsRow>();
    row->name = QOvFilesSdkUtil::displayNameOf(file);
    row->record = QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, ovQString(file->getPath()), deleted);
    // The leading digit sets the group when sorted ascending: 0 deleted folders, 1 deleted files,
    // 2 folders, 3 files. A folder "Photos" gets "2photos" and a file "Album.txt" gets
    // "3album.txt", so the folder comes first although P follows A. Lower case makes the order
    // ignore case.
    row->sortKey = (deleted ? QStringLiteral("1") : QStringLiteral("3")) + row->name.toLower();
    if (deleted)
        row->flags |= QOvFolderDetailsRow::Deleted;
    if (file->isLocalReplica())
        row->flags |= QOvFolderDetailsRow::LocalReplica;
    if (file->isOverQuota())
        row->flags |= QOvFolderDetailsRow::OverQuota;
    if (file->isHidden())
        row->flags |= QOvFolderDetailsRow::Hidden;
    row->dateDeleted = file->getDateDeleted();
    // The info object is owned here and freed at the end of the block. When there is none, the row
    // keeps its default size, dates and origin, and neither LocalCopy nor OnServer is set.
    if (std::unique_ptr<OV::OvFileInfo> info{file->getLatestFileInfo()}) {
        if (info->hasLocalCopy())
            row->flags |= QOvFolderDetailsRow::LocalCopy;
        if (info->isPresentOnServer())
            row->flags |= QOvFolderDetailsRow::OnServer;
        row->dateModified = info->getLastModified();
        row->size = info->getTotalSize();
        row->uploadPriority = info->getUploadPriority();
        row->originWorkspace = QOvNewString(info->getOriginWorkspace()).toQString();
    }
    return row;
}

std::unique_ptr<QOvFolderDetailsRow> QOvFolderDetailsModel::folderRow(OV::OvFolder* folder, bool deleted) const
{
    auto row = std::make_unique<QOvFolderDetailsRow>();
    row->name = QOvFilesSdkUtil::displayNameOf(folder);
    row->record = QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, ovQString(folder->getPath()), deleted);
    // Uses the digits 0 and 2, which place folders before the files of the same kind; fileRow uses
    // 1 and 3.
    row->sortKey = (deleted ? QStringLiteral("0") : QStringLiteral("2")) + row->name.toLower();
    if (deleted)
        row->flags |= QOvFolderDetailsRow::Deleted;
    if (folder->isBundle())
        row->flags |= QOvFolderDetailsRow::Bundle;
    if (folder->canShare())
        row->flags |= QOvFolderDetailsRow::Shareable;
    if (folder->isHidden())
        row->flags |= QOvFolderDetailsRow::Hidden;
    row->dateDeleted = folder->getDateDeleted();
    return row;
}

// Adds one row at the end and records its position. The caller says whether to announce it; before
// m_ready it must not, since attached views still count no rows.
void QOvFolderDetailsModel::appendRow(std::unique_ptr<QOvFolderDetailsRow> row, bool announce)
{
    const int at = int(m_rows.size());
    if (announce)
        beginInsertRows(QModelIndex(), at, at);
    // The position is taken before the push, so it equals the index the row is about to get. Live
    // and deleted rows have separate hashes, so the same id can have one row of each kind.
    hashOf(row->isDeleted()).insert(row->record.id, at);
    m_rows.push_back(std::move(row));
    if (announce)
        endInsertRows();
}

// Adds a whole batch as one insertion, so attached views update once and not once per file. With 5
// rows present and 3 new ones, rows 5 to 7 are announced.
void QOvFolderDetailsModel::appendRows(std::vector<std::unique_ptr<QOvFolderDetailsRow>> rows)
{
    // An empty batch must not reach beginInsertRows: its last row would lie before its first,
    // which Qt does not accept.
    if (rows.empty())
        return;
    const int first = int(m_rows.size());
    if (m_ready)
        beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    for (auto& row : rows) {
        hashOf(row->isDeleted()).insert(row->record.id, int(m_rows.size()));
        m_rows.push_back(std::move(row));
    }
    if (m_ready)
        endInsertRows();
}

// Takes out the row with this id from the live or the deleted kind; an unknown id is ignored.
// Signals are sent once the table is ready, so the method also serves the silent gathering phase.
void QOvFolderDetailsModel::removeRowById(const QString& id, bool deleted)
{
    QHash<QString, int>& hash = hashOf(deleted);
    const auto found = hash.constFind(id);
    if (found == hash.constEnd())
        return;
    const int at = found.value();
    if (m_ready)
        beginRemoveRows(QModelIndex(), at, at);
    m_rows.erase(m_rows.begin() + at);
    hash.remove(id);
    // Each row behind the gap has moved up by one, and its stored position must follow. After
    // removing row 2 of 5, the former rows 3 and 4 are recorded as 2 and 3. Either hash may be
    // affected, as live and deleted rows are mixed in m_rows.
    for (int i = at; i < int(m_rows.size()); ++i) {
        const QOvFolderDetailsRow& later = *m_rows[size_t(i)];
        hashOf(later.isDeleted())[later.record.id] = i;
    }
    if (!deleted)
        m_transfers.remove(id);
    if (m_ready)
        endRemoveRows();
}

// Keeps the number of photos among the live files. The signal goes out when the folder gains its
// first photo or loses its last one: 0 to 1 and 1 to 0 are told, 1 to 2 is not. The count does not
// fall below zero.
void QOvFolderDetailsModel::countPhoto(OV::OvFileGroup* file, OV::OvFolder* parent, int step)
{
    if (!dynamic_cast<OV::OvPhoto*>(file))
        return;
    const int before = m_photoCount;
    m_photoCount = std::max(0, m_photoCount + step);
    if ((before == 0 && m_photoCount == 1) || (before == 1 && m_photoCount == 0))
        emit sig_folderAttributesChanged(parent, m_filesView);
}

// Deleted files become rows at once. Live files are stored directly while the table is being
// gathered, and afterwards wait in a batch, so that a burst of additions does not cause one
// insertion each.
void QOvFolderDetailsModel::addFileRow(OV::OvFileGroup* file, OV::OvFolder* parent, bool deleted)
{
    if (!file)
        return;
    const QString id = ovQString(file->getPath());
    if (deleted) {
        if (m_deletedRowsById.contains(id))
            return;
        appendRow(fileRow(file, true), m_ready);
        return;
    }
    if (m_liveRowsById.contains(id)) {
        // A row with this id exists. That makes the report a duplicate, unless a batch of removals
        // is waiting: the row may be about to go and the file to come back. Flushing settles it,
        // and the second test sees whether the row is still there.
        if (m_batchTimer < 0 || m_batchIsAdd)
            return;
        flushBatch();
        if (m_liveRowsById.contains(id))
            return;
    }
    // Already waiting to be added. Without this test the photo would be counted twice and the id
    // queued twice.
    if (m_pendingSet.contains(id) && m_batchIsAdd)
        return;
    countPhoto(file, parent, 1);
    if (!m_ready)
        appendRow(fileRow(file, false), false);
    else
        queueId(id, true);
}

// The mirror of addFileRow: once the table is ready the row goes at once, and before that the id
// is queued, so that many removals can be done in one pass.
void QOvFolderDetailsModel::removeFileRow(OV::OvFileGroup* file, OV::OvFolder* parent, bool deleted)
{
    if (!file)
        return;
    const QString id = ovQString(file->getPath());
    if (deleted) {
        removeRowById(id, true);
        return;
    }
    if (m_ready && m_batchTimer >= 0) {
        // An add of this file may still wait in the batch: it lands first,
        // so that the removal finds the row.
        flushBatch();
    }
    // Ignores a file that has no row and one whose removal is already queued, so the photo count
    // drops once per file.
    if (!m_liveRowsById.contains(id) || (m_pendingSet.contains(id) && !m_batchIsAdd))
        return;
    countPhoto(file, parent, -1);
    if (m_ready)
        removeRowById(id, false);
    else
        queueId(id, false);
}

// Folders are not batched, live or deleted. A duplicate report is ignored.
void QOvFolderDetailsModel::addFolderRow(OV::OvFolder* folder, bool deleted)
{
    if (!folder)
        return;
    const QString id = ovQString(folder->getPath());
    if (hashOf(deleted).contains(id))
        return;
    appendRow(folderRow(folder, deleted), m_ready);
    // Sent after the insertion is complete, so a listener can use the row number at once. Rows
    // gathered before the table is ready are not announced this way.
    if (m_ready && m_announceNewFolders)
        emit sig_folderAdded(id, int(m_rows.size()) - 1);
}

// Replaces a live row by a freshly read one and announces the span of columns that changed. The
// row keeps its position; ordering by SortRole is left to whoever reads the table.
void QOvFolderDetailsModel::updateRow(std::unique_ptr<QOvFolderDetailsRow> fresh)
{
    const auto found = m_liveRowsById.constFind(fresh->record.id);
    if (found == m_liveRowsById.constEnd())
        return;
    const int at = found.value();
    QOvFolderDetailsRow& stored = *m_rows[size_t(at)];
    // Starts as an empty span, with first beyond the last column and last before the first one. If
    // nothing touches it, last stays -1 and no signal is sent.
    int first = ColumnCount;
    int last = -1;
    auto touch = [&first, &last](int column) {
        first = std::min(first, column);
        last = std::max(last, column);
    };
    // The exclusive-or leaves exactly the flags that differ between the old and the new row.
    const int changed = stored.flags ^ fresh->flags;
    if (stored.name != fresh->name)
        touch(NameColumn);
    if (stored.dateModified != fresh->dateModified)
        touch(DateModifiedColumn);
    if (changed & (QOvFolderDetailsRow::Bundle | QOvFolderDetailsRow::Shareable))
        touch(NameColumn);
    if (changed & QOvFolderDetailsRow::Deleted)
        touch(StatusColumn);
    if (changed & QOvFolderDetailsRow::Hidden)
        touch(TypeColumn);
    // Folders show neither a size nor an origin, so these are compared for files alone.
    if (stored.isFile()) {
        if (stored.size != fresh->size)
            touch(SizeColumn);
        if (stored.originWorkspace != fresh->originWorkspace)
            touch(StatusColumn);
    }
    stored = std::move(*fresh);
    if (last >= 0 && m_ready)
        emit dataChanged(index(at, first), index(at, last));
}

// Batches.

void QOvFolderDetailsModel::setBatchClock(std::function<qint64()> nowMs)
{
    // An empty function brings back the model's own clock. Change the clock while no batch is
    // open: the times already stored in a batch came from the old one.
    m_now = nowMs ? std::move(nowMs) : std::function<qint64()>([this] { return m_clock.elapsed(); });
}

void QOvFolderDetailsModel::queueId(const QString& id, bool add)
{
    // A batch holds additions or removals, not both. The opposite kind is applied first, which
    // keeps the order in which the core reported them.
    if (m_batchTimer >= 0 && m_batchIsAdd != add)
        flushBatch();
    const qint64 now = m_now();
    m_pendingIds.append(id);
    m_pendingSet.insert(id);
    m_lastQueued = now;
    // The first id starts the timer and fixes the batch's age; later ids just renew m_lastQueued.
    // A non-negative m_batchTimer is what marks a batch as open.
    if (m_batchTimer < 0) {
        m_batchTimer = startTimer(BatchTickMs);
        m_batchStarted = now;
        m_batchIsAdd = add;
    }
}

// Decides on each tick whether the batch is due. One lone id goes once more than 500 ms have
// passed. Ids arriving every 90 ms never leave a gap above 100 ms, so they wait for the 1500 ms
// limit. If a stream ends at 700 ms, the batch is due at 801 ms, being older than 750 ms and quiet
// for 101.
void QOvFolderDetailsModel::batchTick()
{
    if (m_batchTimer < 0)
        return;
    const qint64 now = m_now();
    const qint64 quiet = now - m_lastQueued;
    const qint64 age = now - m_batchStarted;
    if (quiet > kBatchQuietMs || age >= kBatchOldestMs || (quiet > kBatchShortQuietMs && age >= kBatchOldMs))
        flushBatch();
}

void QOvFolderDetailsModel::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_batchTimer)
        batchTick();
    else
        QAbstractItemModel::timerEvent(event);
}

// Closes the batch without applying it. Callers that need the ids must copy them first, as
// flushBatch does. m_batchIsAdd keeps its old value, which means nothing while no batch is open.
void QOvFolderDetailsModel::stopBatch()
{
    if (m_batchTimer >= 0)
        killTimer(m_batchTimer);
    m_batchTimer = -1;
    m_pendingIds.clear();
    m_pendingSet.clear();
}

void QOvFolderDetailsModel::flushBatch()
{
    if (m_batchTimer < 0)
        return;
    const QStringList ids = m_pendingIds;
    const bool add = m_batchIsAdd;
    // Closed before the rows change, so a listener that leads back into flushBatch during the row
    // signals finds no open batch, and new ids start a fresh one.
    stopBatch();
    if (add) {
        std::vector<std::unique_ptr<QOvFolderDetailsRow>> rows;
        rows.reserve(size_t(ids.size()));
        for (const QString& id : ids) {
            if (m_liveRowsById.contains(id))
                continue;
            // The file is fetched again by id, since the pointer from the callback was not kept. A
            // file that has left the view meanwhile gives no row, and the others show their state
            // as of now.
            std::unique_ptr<OV::OvFileGroup> file{QOvFilesSdkUtil::fileGroupInView(id, m_filesView)};
            if (file)
                rows.push_back(fileRow(file.get(), false));
        }
        appendRows(std::move(rows));
        return;
    }
    if (m_ready) {
        for (const QString& id : ids)
            removeRowById(id, false);
        return;
    }
    // Nothing shows yet: the rows go in one pass and the index is rebuilt.
    const QSet<QString> gone(ids.begin(), ids.end());
    // One pass over the rows, however many ids wait; removing them singly would renumber the later
    // rows each time. Deleted rows stay even when their id is in the set, as the batch concerns
    // live files.
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [&gone](const std::unique_ptr<QOvFolderDetailsRow>& row) {
                                    return !row->isDeleted() && gone.contains(row->record.id);
                                }),
                 m_rows.end());
    // Both hashes are rebuilt, because deleted rows may have moved up as well.
    m_liveRowsById.clear();
    m_deletedRowsById.clear();
    for (int i = 0; i < int(m_rows.size()); ++i)
        hashOf(m_rows[size_t(i)]->isDeleted()).insert(m_rows[size_t(i)]->record.id, i);
    for (const QString& id : ids)
        m_transfers.remove(id);
}

// Core callbacks.

void QOvFolderDetailsModel::slot_fileAdded(OV::OvFolder* pParentFolder, OV::OvFileGroup* pFile, OV::OvView* pView)
{
    if (expectView(pView, m_filesView, "slot_fileAdded"))
        addFileRow(pFile, pParentFolder, false);
}

void QOvFolderDetailsModel::slot_fileRemoved(OV::OvFolder* pParentFolder, OV::OvFileGroup* pFile, OV::OvView* pView)
{
    if (expectView(pView, m_filesView, "slot_fileRemoved"))
        removeFileRow(pFile, pParentFolder, false);
}

void QOvFolderDetailsModel::slot_fileUpdated(OV::OvFileGroup* pFile, OV::OvView* pView)
{
    if (!expectView(pView, m_filesView, "slot_fileUpdated") || !pFile || !m_ready)
        return;
    // A file still waiting in an add batch has no row yet and is skipped here; flushBatch will
    // read it from the view when its turn comes.
    if (m_liveRowsById.contains(ovQString(pFile->getPath())))
        updateRow(fileRow(pFile, false));
}

void QOvFolderDetailsModel::slot_folderAdded(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView)
{
    // The opened folder itself arrives without a parent; its children with.
    if (expectView(pView, m_filesView, "slot_folderAdded") && pParentFolder)
        addFolderRow(pFolder, false);
}

void QOvFolderDetailsModel::slot_rootFolderAdded(OV::OvFolder*, OV::OvFolder* pFolder, OV::OvView* pView)
{
    if (!expectView(pView, m_rootFoldersView, "slot_rootFolderAdded") || !pFolder)
        return;
    // The carry-along and the phone's photos have places of their own.
    const int type = pFolder->getFolderType();
    if (type != 3 && type != 4)
        addFolderRow(pFolder, false);
}

void QOvFolderDetailsModel::slot_folderRemoved(OV::OvFolder*, OV::OvFolder* pFolder, OV::OvView* pView)
{
    if (!expectView(pView, mainView(), "slot_folderRemoved") || !pFolder)
        return;
    // Waiting file changes are applied first, so that rows change in the order the core reported
    // them.
    flushBatch();
    removeRowById(ovQString(pFolder->getPath()), false);
}

void QOvFolderDetailsModel::slot_folderUpdated(OV::OvFolder* pFolder, OV::OvView* pView)
{
    if (!expectView(pView, mainView(), "slot_folderUpdated") || !pFolder)
        return;
    const QString id = ovQString(pFolder->getPath());
    // An update for an id without a row may concern the opened folder itself, which is not listed
    // among its children. Its listeners are told, and no row changes.
    if (!m_liveRowsById.contains(id)) {
        if (id == m_currentId)
            emit sig_currentFolderUpdated(id);
        return;
    }
    if (m_ready)
        updateRow(folderRow(pFolder, false));
}

void QOvFolderDetailsModel::slot_updatesComplete(OV::OvView* pView)
{
    // The first completion after a switch makes the table visible. Later ones are ignored, since
    // m_ready is already set and rows are announced as they change.
    if (!expectView(pView, mainView(), "slot_updatesComplete") || m_ready)
        return;
    // Removals gathered meanwhile go first, unseen; the rows gathered so far
    // then appear in one insertion: the count reads none until ready is set
    // between its two halves.
    flushBatch();
    const int gathered = int(m_rows.size());
    if (gathered > 0)
        beginInsertRows(QModelIndex(), 0, gathered - 1);
    m_ready = true;
    if (gathered > 0)
        endInsertRows();
}

void QOvFolderDetailsModel::slot_deletedFileAdded(OV::OvFileGroup* pFile, OV::OvView* pView)
{
    if (expectView(pView, m_deletedListingView, "slot_deletedFileAdded"))
        addFileRow(pFile, nullptr, true);
}

void QOvFolderDetailsModel::slot_deletedFileRemoved(OV::OvFileGroup* pFile, OV::OvView* pView)
{
    if (expectView(pView, m_deletedListingView, "slot_deletedFileRemoved"))
        removeFileRow(pFile, nullptr, true);
}

void QOvFolderDetailsModel::slot_deletedFolderAdded(OV::OvFolder* pFolder, OV::OvView* pView)
{
    if (expectView(pView, m_deletedListingView, "slot_deletedFolderAdded"))
        addFolderRow(pFolder, true);
}

void QOvFolderDetailsModel::slot_deletedFolderRemoved(OV::OvFolder* pFolder, OV::OvView* pView)
{
    if (!expectView(pView, m_deletedListingView, "slot_deletedFolderRemoved") || !pFolder)
        return;
    flushBatch();
    removeRowById(ovQString(pFolder->getPath()), true);
}

void QOvFolderDetailsModel::slot_deletedItemsUpdatesComplete(OV::OvView* pView)
{
    if (expectView(pView, m_hasDeletedProbeView, "slot_deletedItemsUpdatesComplete"))
        m_deletedListingComplete = true;
}

// Follows the probe's answer to whether the folder has deleted items, and passes it on after the
// model's own state has been brought up to date.
void QOvFolderDetailsModel::slot_deletedItemsChanged(bool b)
{
    // The probe is closed at each switch; a report with none open is late.
    if (!m_hasDeletedProbeView)
        return;
    // Must come before m_hasDeletedItems is cleared: setShowDeletedItems returns at once when that
    // flag is false, and the deleted rows would stay in the table.
    if (!b)
        setShowDeletedItems(false);
    m_hasDeletedItems = b;
    emit sig_deletedItemsChanged(b);
}

// Keeps the set of cut ids that textColour reads. The set is updated even while the table is not
// ready, and it is not emptied by a switch, so a cut item is still marked when its folder is
// opened again.
void QOvFolderDetailsModel::slot_clipboardCutRecordsChanged(QStringList listRecordIds, bool bCleared)
{
    for (const QString& id : listRecordIds) {
        if (bCleared)
            m_cutIds.remove(id);
        else
            m_cutIds.insert(id);
    }
    if (!m_ready)
        return;
    for (const QString& id : listRecordIds) {
        for (bool deleted : {false, true}) {
            const auto found = hashOf(deleted).constFind(id);
            // The colour is every cell's: the whole row.
            if (found != hashOf(deleted).constEnd())
                emit dataChanged(index(found.value(), 0), index(found.value(), ColumnCount - 1));
        }
    }
}

// Takes a new picture of the running transfers and refreshes the rows that differ from the
// previous one. A null event means that nothing is being transferred.
void QOvFolderDetailsModel::updateTransfers(const OV::OvStatusEvent* event)
{
    QHash<QString, bool> now;
    if (event) {
        for (bool downloading : {true, false}) {
            std::unique_ptr<OV::OvFileTransferStatusIterator> it{downloading ? event->getDownloads()
                                                                             : event->getUploads()};
            while (it && it->hasNext()) {
                std::unique_ptr<OV::OvFileTransferStatus> status{it->next()};
                if (!status)
                    break;
                const QString id = ovQString(status->getDsid());
                // Uploads are read last: a file listed both ways reads as
                // uploading.
                if (!id.isEmpty())
                    now.insert(id, downloading);
            }
        }
    }
    // After the swap m_transfers holds the new state and now the previous one, so in the loops
    // below "now" is the past.
    std::swap(m_transfers, now);
    if (!m_ready)
        return;
    // The status column of each row whose transfer began, changed direction
    // or ended: one change over the rows from the first to the last of them.
    // A change per row makes a list of many rows look up each row's place
    // on its own; cells in between are asked again and read the same.
    int first = -1;
    int last = -1;
    // Widens the span to take in one row. With changes in rows 3, 7 and 12, the span ends up as 3
    // to 12 and one signal is sent. An id with no live row in this folder is skipped.
    auto refresh = [this, &first, &last](const QString& id) {
        const auto found = m_liveRowsById.constFind(id);
        if (found != m_liveRowsById.constEnd()) {
            first = first < 0 ? found.value() : qMin(first, found.value());
            last = qMax(last, found.value());
        }
    };
    for (auto it = m_transfers.constBegin(); it != m_transfers.constEnd(); ++it) {
        const auto before = now.constFind(it.key());
        if (before == now.constEnd() || before.value() != it.value())
            refresh(it.key());
    }
    // The first loop found transfers that began or changed direction. This one finds those that
    // ended, which are in the old state alone.
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        if (!m_transfers.contains(it.key()))
            refresh(it.key());
    }
    if (first >= 0)
        emit dataChanged(index(first, StatusColumn), index(last, StatusColumn), {Qt::DisplayRole, SortRole});
}

// Queries.

bool QOvFolderDetailsModel::hasRowNamed(const QString& name, bool* isFile) const
{
    for (const auto& row : m_rows) {
        if (row->name.compare(name, Qt::CaseInsensitive) == 0) {
            if (isFile)
                *isFile = row->isFile();
            return true;
        }
    }
    return false;
}

// Gives the live row first when an id has both a live and a deleted one. The index is invalid
// until the table is ready.
QModelIndex QOvFolderDetailsModel::rowIndexById(const QString& id) const
{
    if (!m_ready)
        return QModelIndex();
    for (bool deleted : {false, true}) {
        const auto found = hashOf(deleted).constFind(id);
        if (found != hashOf(deleted).constEnd())
            return index(found.value(), 0);
    }
    return QModelIndex();
}

// The one gate from an index to a row: it refuses indexes of another model and positions out of
// range, and it answers null until the table is ready. The pointer lasts as long as the row does,
// so it must not be kept across anything that can change the rows.
const QOvFolderDetailsRow* QOvFolderDetailsModel::rowAt(const QModelIndex& index) const
{
    if (!m_ready || !index.isValid() || index.model() != this || index.parent().isValid())
        return nullptr;
    if (index.row() < 0 || index.row() >= int(m_rows.size()))
        return nullptr;
    return m_rows[size_t(index.row())].get();
}

QStringList QOvFolderDetailsModel::rowNames() const
{
    QStringList names;
    names.reserve(int(m_rows.size()));
    for (const auto& row : m_rows)
        names.append(row->name);
    return names;
}

// Short local date and time. Zero stands for no date and gives empty text, as does a time outside
// the range that can be shown.
QString QOvFolderDetailsModel::dateText(qint64 secondsSinceEpoch)
{
    if (secondsSinceEpoch == 0)
        return QString();
    const QDateTime when = detailsDateTime(secondsSinceEpoch);
    if (!when.isValid())
        return QString();
    // Some locales put seconds into the short format. They are cut out and the rest is left in
    // place: "14:05:09" becomes "14:05", and an AM or PM behind it survives.
    static const QRegularExpression seconds(QStringLiteral("(\\d{1,2}):(\\d{2,2}):\\d{2,2}"));
    QString text = QLocale::system().toString(when, QLocale::ShortFormat);
    const QRegularExpressionMatch match = seconds.match(text);
    if (match.hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(), match.captured(1) + QLatin1Char(':') + match.captured(2));
    return text;
}

// The order of the tests is the order of importance. For a file, being over quota hides everything
// else, deletion hides a transfer, and a transfer hides the resting state. Folders have a status
// only when deleted.
QString QOvFolderDetailsModel::statusText(const QOvFolderDetailsRow& row) const
{
    if (!row.isFile())
        return row.isDeleted() ? tr("Deleted") : QString();
    if (row.flags & QOvFolderDetailsRow::OverQuota)
        return tr("Not Backed Up");
    if (row.isDeleted() || m_inDeletedFiles)
        return tr("Deleted");
    const auto transfer = m_transfers.constFind(row.record.id);
    if (transfer != m_transfers.constEnd())
        return transfer.value() ? tr("Downloading%1").arg(QChar(0x2026)) : tr("Uploading%1").arg(QChar(0x2026));
    if (row.flags & QOvFolderDetailsRow::LocalCopy)
        return (row.flags & QOvFolderDetailsRow::OnServer) ? tr("Backed Up") : tr("Pending Upload");
    // On the server but not copied here. If the opened folder has a local path, the file is still
    // to come and reads "Pending Download"; if the folder is not kept on this computer, nothing is
    // awaited and it reads "Backed Up".
    if (row.flags & (QOvFolderDetailsRow::OnServer | QOvFolderDetailsRow::LocalReplica))
        return m_localPath.isEmpty() ? tr("Backed Up") : tr("Pending Download");
    // While this computer has no workspace yet, nothing was added from it:
    // the file waits for the computer it names.
    const QString local = m_host->localWorkspaceId();
    if (!local.isEmpty() && row.originWorkspace == local)
        return tr("Pending upload from this computer");
    const QString origin = m_host->workspaceNameById(row.originWorkspace);
    return tr("Pending upload from %1").arg(origin.isEmpty() ? tr("remote client") : origin);
}

// Hidden comes before any other type. An extension without a registered description is shown
// itself, followed by the word File.
QString QOvFolderDetailsModel::typeText(const QOvFolderDetailsRow& row) const
{
    if (row.flags & QOvFolderDetailsRow::Hidden)
        return row.isFile() ? tr("Hidden File") : tr("Hidden Folder");
    if (!row.isFile())
        return (row.flags & QOvFolderDetailsRow::Bundle) ? tr("Bundle") : tr("Folder");
    const QString extension = QOvFilesSdkUtil::fileExtension(row.name);
    if (extension.isEmpty())
        return tr("File");
    QString description;
    if (m_fileTypes->fileTypeDescription(extension, &description))
        return description;
    return extension + tr(" File");
}

QIcon QOvFolderDetailsModel::icon(const QOvFolderDetailsRow& row) const
{
    // Grey marks what cannot be opened from this computer's disk as it stands: deleted, hidden, or
    // a file without a local copy.
    const bool grey = m_inDeletedFiles || row.isDeleted() || (row.flags & QOvFolderDetailsRow::Hidden) ||
                      (row.isFile() && !(row.flags & QOvFolderDetailsRow::LocalCopy));
    if (row.isFile()) {
        QIcon found;
        // The lookup goes by extension and may fail; the generic icon then takes its place.
        // Bundles below are folders in the core but also get the generic file icon.
        if (m_fileTypes->iconForFileName(QOvFilesSdkUtil::fileExtension(row.name), grey, &found))
            return found;
        return m_fileTypes->genericFileIcon(grey);
    }
    if (row.flags & QOvFolderDetailsRow::Bundle)
        return m_fileTypes->genericFileIcon(grey);
    if (row.flags & QOvFolderDetailsRow::Shareable)
        return m_fileTypes->sharedFolderIconOf();
    return m_fileTypes->folderIcon(grey);
}

// The first match wins, so a cut item keeps its colour even when hidden or deleted. An invalid
// colour means no opinion: data() turns it into an empty value and the view uses its own text
// colour.
QColor QOvFolderDetailsModel::textColour(const QOvFolderDetailsRow& row) const
{
    const QColor grey(80, 80, 80);
    if (m_cutIds.contains(row.record.id))
        return QColor(128, 0, 0);
    if (m_inDeletedFiles || row.isDeleted() || (row.flags & QOvFolderDetailsRow::Hidden))
        return grey;
    if (!row.isFile())
        return QColor();
    if (row.flags & QOvFolderDetailsRow::OverQuota)
        return QColor(201, 40, 107);
    if (row.flags & QOvFolderDetailsRow::LocalCopy)
        return QColor();
    return grey;
}

QString QOvFolderDetailsModel::toolTip(const QOvFolderDetailsRow& row) const
{
    if (row.isDeleted())
        return row.isFile() ? tr("This file has been deleted.\nDouble click to restore to this directory.")
                            : tr("This folder has been deleted.");
    // The computer's own name is the start of the path when root folders are listed. For "a.txt"
    // in "Docs/Work", in sync, the tip reads "Docs/Work/a.txt" with "File is in sync." on the next
    // line.
    QString path = m_currentType == QOvSdkTypedRecord::OvNone ? m_host->workspaceNameById(m_currentId)
                                                              : m_host->displayPathOf(m_currentId);
    if (!path.isEmpty() && !row.name.isEmpty())
        path += QLatin1Char('/') + row.name;
    QString status;
    if (row.isFile()) {
        const bool local = row.flags & QOvFolderDetailsRow::LocalCopy;
        const bool onServer = row.flags & QOvFolderDetailsRow::OnServer;
        if (row.flags & QOvFolderDetailsRow::OverQuota)
            status = tr("You need more storage to backup this file.");
        else if (local && onServer)
            status = tr("File is in sync.");
        else if (!local && onServer)
            status = tr("Double-click to download and open.");
    }
    const QString text = status.isEmpty() ? path : QStringLiteral("%1\n%2").arg(path, status);
    return detailsPlainToolTip(text);
}

QVariant QOvFolderDetailsModel::displayValue(const QOvFolderDetailsRow& row, int column) const
{
    switch (column) {
    case NameColumn:
        return row.name;
    case DateDeletedColumn:
        return dateText(row.dateDeleted);
    case SizeColumn:
        if (!row.isFile())
            return QVariant();
        return row.size < 0 ? tr("N/A") : formatSize(row.size);
    case TypeColumn:
        return typeText(row);
    case DateModifiedColumn:
        return row.isFile() ? QVariant(dateText(row.dateModified)) : QVariant();
    case StatusColumn:
        return statusText(row);
    default:
        return QVariant();
    }
}

// The item model.

QModelIndex QOvFolderDetailsModel::index(int row, int column, const QModelIndex& parent) const
{
    // rowCount() is 0 until the table is ready, so no valid index can be made before then.
    if (parent.isValid() || row < 0 || column < 0 || column >= ColumnCount || row >= rowCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QOvFolderDetailsModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QOvFolderDetailsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_ready)
        return 0;
    return int(m_rows.size());
}

int QOvFolderDetailsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QOvFolderDetailsModel::data(const QModelIndex& index, int role) const
{
    const QOvFolderDetailsRow* row = rowAt(index);
    if (!row)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return displayValue(*row, column);
    case Qt::DecorationRole:
        return column == NameColumn ? QVariant(icon(*row)) : QVariant();
    case Qt::EditRole:
        return column == NameColumn ? QVariant(row->name) : QVariant();
    case Qt::ToolTipRole:
        return toolTip(*row);
    case Qt::ForegroundRole: {
        const QColor colour = textColour(*row);
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    // Names, file sizes and modification dates are sorted by stored values and not by shown text,
    // in which a size beginning with 1 would come before one beginning with 9 whatever the units.
    // Other cells fall back on the shown text.
    case SortRole:
        if (column == NameColumn)
            return row->sortKey;
        if (column == SizeColumn && row->isFile())
            return row->size;
        if (column == DateModifiedColumn && row->isFile())
            return detailsDateTime(row->dateModified);
        return displayValue(*row, column);
    case RecordRole:
        return row->record.toString();
    case RecordParentPairRole:
        return QOvSdkRecordParentPair(row->record,
                                      QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, m_currentId, row->isDeleted()))
            .toString();
    // Folders answer true, so a test for missing local copies concerns files alone.
    case LocalCopyRole:
        return row->isFile() ? bool(row->flags & QOvFolderDetailsRow::LocalCopy) : true;
    case BundleRole:
        return !row->isFile() && (row->flags & QOvFolderDetailsRow::Bundle);
    case OnServerRole:
        return row->isFile() && (row->flags & QOvFolderDetailsRow::OnServer);
    case UploadPriorityRole:
        return row->isFile() ? row->uploadPriority : 0;
    default:
        return QVariant();
    }
}

QVariant QOvFolderDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return tr(" Name");
    case DateDeletedColumn:
        return tr(" Date Deleted");
    case SizeColumn:
        return tr(" Size");
    case TypeColumn:
        return tr(" Type");
    case DateModifiedColumn:
        return tr(" Date Modified");
    case StatusColumn:
        return tr(" Status");
    default:
        return QVariant();
    }
}

Qt::ItemFlags QOvFolderDetailsModel::flags(const QModelIndex& index) const
{
    // A computer's sync folders can be dragged out; nothing is dropped on
    // a computer's listing, and the space between rows is no item.
    if (m_currentType == QOvSdkTypedRecord::OvNone)
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled : Qt::NoItemFlags;
    // The space below the rows accepts drops into the opened folder; dropMimeData uses m_currentId
    // for them.
    if (!index.isValid())
        return m_inDeletedFiles ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
    // Only the name cell can be edited, dragged or dropped on, which matches setData and mimeData:
    // both disregard the other columns.
    if (index.column() != NameColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
    if (!m_inDeletedFiles)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

Qt::DropActions QOvFolderDetailsModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList QOvFolderDetailsModel::mimeTypes() const
{
    return QOvFilesMimeManager::acceptedMimeTypes();
}

// A selected row brings one index per column. Counting the name cell alone puts each row into the
// drag once. With nothing to drag the result is null, and Qt's views then start no drag.
QMimeData* QOvFolderDetailsModel::mimeData(const QModelIndexList& indexes) const
{
    const QOvSdkTypedRecord parent(QOvSdkTypedRecord::OvFolder, m_currentId);
    QList<QOvSdkRecordParentPair> pairs;
    for (const QModelIndex& index : indexes) {
        const QOvFolderDetailsRow* row = index.column() == NameColumn ? rowAt(index) : nullptr;
        if (row)
            pairs.append(QOvSdkRecordParentPair(row->record, parent));
    }
    if (pairs.isEmpty())
        return nullptr;
    if (QOvFilesMimeManager* mime = m_host->mimeManager())
        return mime->newDragData(pairs, m_currentId);
    return new QOvFilesMimeData(pairs, QOvFilesMimeData::Drag, m_currentId, nullptr);
}

// The row and column given by Qt are ignored, as a position in the list has no meaning for a
// folder's contents. A drop on a file row, or between rows, goes into the opened folder.
bool QOvFolderDetailsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                         const QModelIndex& parent)
{
    QString target = m_currentId;
    // On a folder row: into that folder.
    if (const QOvFolderDetailsRow* row = rowAt(parent)) {
        if (!row->isFile())
            target = row->record.id;
    }
    if (target.isEmpty())
        return false;
    // An ignored drop counts as handled, and nothing is transferred.
    if (action == Qt::IgnoreAction)
        return true;
    QOvFilesMimeManager* mime = m_host->mimeManager();
    return mime && mime->drop(data, target, action);
}

// Renames.

void QOvFolderDetailsModel::refuseRename(const QModelIndex& index, const QString& title, const QString& text,
                                         bool reopen)
{
    QOvShellInterface* shell = m_host->shell();
    const QOvFolderDetailsRow* row = rowAt(index);
    const QString id = row ? row->record.id : QString();
    const bool deleted = row && row->isDeleted();
    QOvBoxSeam::show(QOvBoxSeam::Warning, shell ? shell->mainWindow() : nullptr, title, QOvBoxSeam::plainText(text));
    if (!reopen || id.isEmpty())
        return;
    // The box ran an event loop: the row is looked up again.
    const auto found = hashOf(deleted).constFind(id);
    if (found != hashOf(deleted).constEnd())
        emit sig_renameItem(this->index(found.value(), NameColumn));
}

// Renames the item in the core and then in the row. The checks run from cheap to costly: the text
// itself, the extension, the host's name rules, the names in this folder, file locks and at last
// the save. Each refusal returns false and leaves the row's name as it was.
bool QOvFolderDetailsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const QOvFolderDetailsRow* row = rowAt(index);
    if (role != Qt::EditRole || !row || index.column() != NameColumn)
        return false;
    const QString oldName = row->name;
    const QString wanted = value.toString().trimmed();
    if (wanted.isEmpty() || wanted == oldName)
        return false;
    const bool isFile = row->isFile();
    const bool deleted = row->isDeleted();
    const QString id = row->record.id;
    // The values needed later have been copied. The message boxes below run an event loop in which
    // the row may be destroyed, so the pointer is given up here.
    row = nullptr;
    QOvShellInterface* shell = m_host->shell();
    QWidget* window = shell ? shell->mainWindow() : nullptr;

    // Compared in lower case, so "a.txt" to "a.TXT" asks nothing while "a.txt" to "a.doc" does.
    // Folders have no extension to protect.
    if (isFile && QOvFilesSdkUtil::fileExtension(wanted).toLower() != QOvFilesSdkUtil::fileExtension(oldName).toLower()) {
        const QMessageBox::StandardButton answer = QOvBoxSeam::show(
            QOvBoxSeam::Information, window, tr("Rename"),
            tr("If you change a file name extension, the file may become unusable.\n\nAre you sure you want to "
               "change it?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
    }
    const QString title = isFile ? tr("Error Renaming File") : tr("Error Renaming Folder");
    const QString kind = isFile ? tr("file") : tr("folder");

    QString name;
    QString message;
    if (!m_host->validateName(id, wanted, &name, &message)) {
        refuseRename(index, title,
                     tr("Cannot rename %1 '%2' to '%3'.\n\n%4\n\nPlease choose a different name.")
                         .arg(kind, oldName, wanted, message),
                     true);
        return false;
    }
    bool existingIsFile = false;
    // From here on the name returned by the host counts, not the typed one. A change of case
    // alone, such as "Notes" to "notes", skips the search, which would otherwise find the item
    // itself.
    if (name.compare(oldName, Qt::CaseInsensitive) != 0 && hasRowNamed(name, &existingIsFile)) {
        refuseRename(index, title,
                     tr("Cannot rename '%1' to '%2'.\n\nA %3 by that name already exists.  Please specify a "
                        "different name.")
                         .arg(oldName, name, existingIsFile ? tr("file") : tr("folder")),
                     true);
        return false;
    }

    std::unique_ptr<OV::OvRecord> record;
    if (isFile) {
        // A file can have a local copy to test only if the opened folder has a local path. A lock
        // is not cured by another name, so the editor is not opened again after this refusal.
        const QString mapped = m_localPath.isEmpty() ? QString() : m_host->mappedFsPath(id);
        if (!mapped.isEmpty() && m_host->isFileLocked(mapped)) {
            refuseRename(index, title,
                         tr("Cannot rename '%1'.\n\nThe file on disk ('%2') is currently locked by another program.")
                             .arg(oldName, mapped),
                         false);
            return false;
        }
        record.reset(QOvFilesSdkUtil::fileGroupInView(id, m_filesView));
    } else {
        // Looked up before the lock test, so that a folder which has left the view ends the rename
        // without a message.
        record.reset(QOvFilesSdkUtil::findInView(id, m_filesView));
        if (!record)
            return false;
        QString lockMessage;
        if (m_host->hasLockedLocalFiles(id, &lockMessage)) {
            refuseRename(index, title, tr("Cannot rename folder '%1'.\n\n%2").arg(oldName, lockMessage), false);
            return false;
        }
    }
    if (!record)
        return false;
    QOvFilesSdkUtil::setDisplayName(name, record.get());
    if (!m_host->saveRecord(record.get())) {
        // The record goes back to the name it has in the account, and the
        // row keeps it.
        QOvFilesSdkUtil::setDisplayName(oldName, record.get());
        refuseRename(index, title,
                     tr("Cannot rename %1 '%2' to '%3'.\n\n%4\n\nPlease choose a different name.")
                         .arg(kind, oldName, name, tr("The new name could not be saved.")),
                     true);
        return false;
    }
    // The row shows the new name at once; the core's update that follows
    // finds nothing changed. Found again by id: a box ran an event loop, in
    // which rows may have moved.
    const auto found = hashOf(deleted).constFind(id);
    if (found != hashOf(deleted).constEnd()) {
        QOvFolderDetailsRow& stored = *m_rows[size_t(found.value())];
        stored.name = name;
        // Keeps the group digit and replaces the rest: "3old.txt" becomes "3new.txt". Without this
        // the row would go on sorting under its former name.
        stored.sortKey = stored.sortKey.left(1) + name.toLower();
        const QModelIndex nameCell = this->index(found.value(), NameColumn);
        emit dataChanged(nameCell, nameCell);
    }
    return true;
}
