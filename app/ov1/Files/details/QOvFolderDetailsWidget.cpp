/*
 * Shows the contents of the current folder or workspace as an address bar, a sorted list and a
 * pane about deleted items. The model and the view are made when the first current item arrives;
 * from then on each new item goes to the model, and the address bar, the pane and the date column
 * follow. Between model and view sits a sort proxy, so a row number or index from the model must
 * be mapped before the view can use it. The view asks back through callbacks for the state of the
 * selection, the connection and the row of a record. Opening and restoring files are only
 * requested by signal, while the upload priority is saved here.
 */
#include "QOvFolderDetailsWidget.h"

#include <memory>

#include <QContextMenuEvent>
#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTime>
#include <QTimerEvent>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "QOvAddressBarLabel.h"
#include "QOvBoxSeam.h"
#include "QOvFileTypes.h"
#include "QOvFilesManager.h"
#include "QOvFilesDetailsHost.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderDetailsView.h"
#include "QOvFolderInfoPane.h"
#include "QOvFolderSelection.h"
#include "QOvFolderTreeManager.h"
#include "QOvInternalTreeFolder.h"
#include "QOvShellInterface.h"
#include "QOvStringDelegate.h"

namespace {

constexpr int kDetailsRepaintMs = 2500;
constexpr int kDetailsSortRole = QOvFolderDetailsModel::SortRole;
constexpr int kDetailsRoleRecord = QOvFolderDetailsModel::RecordRole;
constexpr int kDetailsRoleLocal = QOvFolderDetailsModel::LocalCopyRole;
constexpr int kDetailsRolePriority = QOvFolderDetailsModel::UploadPriorityRole;
constexpr int kDateDeletedColumn = QOvFolderDetailsModel::DateDeletedColumn;
// The numbers by which createContextMenu asks the shell for its standard actions; they must agree
// with the shell's own numbering.
constexpr int kStandardCut = 0;
constexpr int kStandardCopy = 1;
constexpr int kStandardPaste = 2;

} // namespace

// The files manager is used in the initializer list, so it must not be null. No model or view
// exists yet, which is why the other methods check for them.
QOvFolderDetailsWidget::QOvFolderDetailsWidget(QOvFilesManager* filesManager, QWidget* parent)
    : QOvFrame(parent, Qt::Vertical, QStringLiteral("OvFolderDetails")),
      m_filesManager(filesManager),
      m_tree(filesManager->treeManager()),
      m_selection(filesManager->selectionManager()),
      m_host(std::make_unique<QOvFilesDetailsHost>(filesManager)),
      m_addressBar(new QOvAddressBarLabel(this)),
      m_infoPane(new QOvFolderInfoPane(this)),
      m_proxy(new QSortFilterProxyModel(this)),
      m_highPriorityAction(tr("High Priority Upload"), this)
{
    layout()->addWidget(m_addressBar);
    setFrameShape(QFrame::NoFrame);
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalStretch(1);
    setSizePolicy(policy);
    // Rows move to their new place when their data changes, so a row number in the proxy is good
    // only for the moment.
    m_proxy->setDynamicSortFilter(true);
    // Sorting goes by the model's own sort values, not by the text shown.
    m_proxy->setSortRole(kDetailsSortRole);
    m_highPriorityAction.setCheckable(true);
    m_highPriorityAction.setIconText(m_highPriorityAction.text());
    m_selection->setDetailsWidget(this);
    connect(m_selection, &QOvFolderSelectionManager::sig_newCurrentItem, this,
            &QOvFolderDetailsWidget::slot_newCurrentItem);
    connect(&m_highPriorityAction, &QAction::triggered, this, &QOvFolderDetailsWidget::slot_actHighPriorityTriggered);
    // Status texts and colours change without a callback (transfers start
    // and end): the list is repainted now and then.
    m_repaintTimer = startTimer(kDetailsRepaintMs);
}

// Defined here, where QOvFilesDetailsHost is a complete type, as the unique_ptr that holds it
// requires.
QOvFolderDetailsWidget::~QOvFolderDetailsWidget() = default;

// Runs once, from slot_newCurrentItem. The model must be in the proxy before createView, which
// fits the columns and hides one of them.
void QOvFolderDetailsWidget::createModel()
{
    m_model = new QOvFolderDetailsModel(m_filesManager, this);
    m_selection->setDetailsModel(m_model);
    connect(m_selection, &QOvFolderSelectionManager::sig_currentFolderUpdated, this,
            &QOvFolderDetailsWidget::slot_updateCurrentFolder);
    connect(m_model, &QOvFolderDetailsModel::sig_folderAttributesChanged, m_selection,
            &QOvFolderSelectionManager::slot_folderAttributesChanged);
    connect(m_model, &QOvFolderDetailsModel::sig_deletedItemsChanged, this,
            &QOvFolderDetailsWidget::slot_deletedItemsChanged);
    m_proxy->setSourceModel(m_model);
    createView();
    m_proxy->sort(0, Qt::AscendingOrder);
    // Queued, like the next connection: the editor opens only after the model has returned from
    // the work in which it sent the signal, not in the middle of a change to its rows.
    connect(m_model, &QOvFolderDetailsModel::sig_renameItem, this, &QOvFolderDetailsWidget::slot_renameItem,
            Qt::QueuedConnection);
    connect(m_model, &QOvFolderDetailsModel::sig_folderAdded, this, &QOvFolderDetailsWidget::slot_folderAdded,
            Qt::QueuedConnection);
}

void QOvFolderDetailsWidget::createView()
{
    if (m_view)
        m_view->closePersistentEditor(m_view->currentIndex());
    QOvFolderDetailsView::Context context;
    // These callbacks are asked again at each use, so the view keeps no copy of a state that may
    // have changed.
    context.listState = [this] { return listState(); };
    context.connected = [this] { return isConnected(); };
    context.rowById = [this](const QString& id) { return proxyRowById(id); };
    m_view = new QOvFolderDetailsView(context, fileTypeRegistry().iconSize, this);
    m_view->setObjectName(QStringLiteral("OvFolderDetailsView"));
    connect(m_view, &QAbstractItemView::activated, this, &QOvFolderDetailsWidget::slot_itemActivated);
    layout()->addWidget(m_view);
    // The pane was made in the constructor but joins the layout only here, so that it comes below
    // the list.
    layout()->addWidget(m_infoPane);
    // The link toggles the deleted items, so a second connection would undo each click at once;
    // UniqueConnection prevents that if the view is made again.
    connect(m_infoPane, &QOvFolderInfoPane::sig_linkActivated, this,
            &QOvFolderDetailsWidget::slot_infoPaneLinkClicked, Qt::UniqueConnection);
    m_view->setModel(m_proxy);
    // Context menu events of the view are taken over in eventFilter.
    m_view->installEventFilter(this);
    // The view has a selection model for the proxy only after setModel, so this must come later.
    m_selection->setSelectionModel(m_view->selectionModel());
    m_addressBar->show();
    m_view->setItemDelegateForColumn(0, new QOvStringDelegate(m_view));
    QHeaderView* header = m_view->header();
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSortIndicator(0, Qt::AscendingOrder);
    // Start widths by column number. The date columns below look up their minimum in the same
    // table, so their numbers must stay under 5.
    const int widths[] = {173, 115, 69, 115, 139};
    for (int section = 0; section < 5; ++section)
        header->resizeSection(section, widths[section]);
    // Dates are as long as the locale writes them: a fixed width cuts them.
    for (int section : {int(QOvFolderDetailsModel::DateDeletedColumn), int(QOvFolderDetailsModel::DateModifiedColumn)})
        header->resizeSection(section, dateColumnWidth(section, widths[section]));
    updateDateDeletedColumn();
}

void QOvFolderDetailsWidget::slot_newCurrentItem(QString strNewFolderId, QOvSdkTypedRecord::QOvSdkRecordType type)
{
    // The first item makes the model and the view; up to then the widget has only its address bar
    // and pane.
    if (!m_model)
        createModel();
    // Both id and type are compared, so the same id under another type counts as a new item.
    if (strNewFolderId != m_model->currentId() || int(type) != m_model->currentType()) {
        m_model->setCurrentItem(strNewFolderId, type);
        updateAddressBar();
        m_infoPane->hidePane();
        updateDateDeletedColumn();
    } else if (m_infoPane->isVisible()) {
        // Coming back to the folder shown: its deleted items go away again.
        m_model->setShowDeletedItems(false);
        updateBannerText();
        m_infoPane->updateHeight();
    }
}

// The id passed in is not needed: the address is read afresh from the model's current item.
void QOvFolderDetailsWidget::slot_updateCurrentFolder(QString)
{
    updateAddressBar();
}

void QOvFolderDetailsWidget::updateAddressBar()
{
    if (!m_model)
        return;
    const QString& id = m_model->currentId();
    // An item of type OvNone is shown by its workspace name, any other by its display path.
    m_addressBar->setText(m_model->currentType() == QOvSdkTypedRecord::OvNone ? m_host->workspaceNameById(id)
                                                                               : m_host->displayPathOf(id));
}

bool QOvFolderDetailsWidget::showsDateDeleted(const QString& currentId, int currentType, const QString& deletedFilesId)
{
    // The test for an empty id matters while the id of the deleted files folder is empty too: the
    // two would otherwise compare equal.
    return currentType == QOvSdkTypedRecord::OvFolder && !currentId.isEmpty() && currentId == deletedFilesId;
}

// Measures sample dates in the font of the view, so the view and its header must exist already.
int QOvFolderDetailsWidget::dateColumnWidth(int section, int minimum) const
{
    const QFontMetrics metrics(m_view->font());
    int widest = 0;
    // Day 28 at 22:58 in every month: the widest digits and each month's
    // name where the locale writes one.
    for (int month = 1; month <= 12; ++month) {
        const QDateTime when(QDate(2026, month, 28), QTime(22, 58));
        widest = qMax(widest, metrics.horizontalAdvance(QOvFolderDetailsModel::dateText(when.toSecsSinceEpoch())));
    }
    // The style's text margin on both sides of a cell, and a little room.
    const int margin = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    const int title = m_view->header()->sectionSizeHint(section);
    // With a widest date of 130 pixels, a margin of 3, a title of 90 and a minimum of 115, the
    // result is 130 + 6 + 6 = 142. A widest date of 90 gives 102, and the minimum of 115 stands.
    return qMax(minimum, qMax(widest + 2 * margin + 6, title));
}

void QOvFolderDetailsWidget::updateDateDeletedColumn()
{
    if (!m_view || !m_model)
        return;
    // The column is of use only in the deleted files folder, so this must run after each change of
    // the current item.
    const bool shown = showsDateDeleted(m_model->currentId(), m_model->currentType(),
                                        m_filesManager->sdkUtil()->recycleBinFolderId());
    m_view->setColumnHidden(kDateDeletedColumn, !shown);
}

void QOvFolderDetailsWidget::updateBannerText()
{
    if (!m_model)
        return;
    // The two link targets are never told apart: slot_infoPaneLinkClicked simply toggles. The text
    // must therefore be renewed whenever the model's state changes, or the link would say the
    // opposite of what it does.
    m_infoPane->label()->setText(
        m_model->showingDeletedItems()
            ? tr("Double click a deleted item to restore it to this folder. <a href=\"hideDF\">Hide</a> deleted items.")
            : tr("There are deleted items that used to be in this folder. <a href=\"showDF\">Show</a> deleted "
                 "items."));
}

void QOvFolderDetailsWidget::slot_deletedItemsChanged(bool bHasDeletedItems)
{
    if (!m_model)
        return;
    if (bHasDeletedItems) {
        // The wording depends on whether deleted items are on show right now, so it is renewed
        // before the pane appears.
        updateBannerText();
        // Items deleted while the user watches slide in; those found when
        // the folder opened are there at once.
        m_infoPane->showPane(m_model->deletedListingComplete());
    } else {
        m_infoPane->collapse();
    }
}

void QOvFolderDetailsWidget::slot_infoPaneLinkClicked()
{
    if (!m_model)
        return;
    // The model switches first, as the banner text is chosen from its new state; the height is
    // then fitted to that text.
    m_model->setShowDeletedItems(!m_model->showingDeletedItems());
    updateBannerText();
    m_infoPane->updateHeight();
}

// An id that the model does not list gives an invalid index, which the proxy maps to an invalid
// one again.
QModelIndex QOvFolderDetailsWidget::proxyRowById(const QString& id) const
{
    return m_model ? m_proxy->mapFromSource(m_model->rowIndexById(id)) : QModelIndex();
}

// Expects an index of the proxy. Callers that hold an index of the model map it first; an invalid
// index does nothing.
void QOvFolderDetailsWidget::startEditor(const QModelIndex& proxyIndex)
{
    if (!m_view || !proxyIndex.isValid())
        return;
    m_view->setCurrentIndex(proxyIndex);
    m_view->edit(proxyIndex);
}

// Opens the name editor of a new folder at once if its row is there. Otherwise the id is kept and
// the model is asked to announce new folders, and slot_folderAdded opens the editor later. One id
// can wait at a time: a second call replaces the first.
void QOvFolderDetailsWidget::editNewFolder(const QString& id)
{
    if (!m_model)
        return;
    const QModelIndex row = proxyRowById(id);
    if (row.isValid()) {
        startEditor(row);
        return;
    }
    m_pendingNewFolderId = id;
    m_model->setAnnounceNewFolders(true);
}

void QOvFolderDetailsWidget::slot_folderAdded(QString strFolderId, int row)
{
    if (!m_model)
        return;
    if (!m_pendingNewFolderId.isEmpty() && m_pendingNewFolderId == strFolderId) {
        // The row number comes from the model and usually differs from the sorted position, hence
        // the mapping.
        startEditor(m_proxy->mapFromSource(m_model->index(row, 0)));
        m_pendingNewFolderId.clear();
    }
    m_model->setAnnounceNewFolders(false);
}

void QOvFolderDetailsWidget::renameSelected()
{
    const QModelIndexList selected = m_selection->selectedIndexes();
    // Of several selected items only the first is renamed. Its index needs no mapping, as the
    // selection manager was given the selection model of the view.
    if (!selected.isEmpty())
        startEditor(selected.first());
}

void QOvFolderDetailsWidget::slot_renameItem(QModelIndex index)
{
    startEditor(m_proxy->mapFromSource(index));
}

void QOvFolderDetailsWidget::selectAll()
{
    // An empty list also does not take the focus.
    if (!m_view || m_proxy->rowCount() == 0)
        return;
    m_view->selectAll();
    m_view->setFocus();
}

// Decides by the kind of record in the row: a folder is selected in the tree, a deleted file is
// offered for restoring, and another file is opened, after a download if need be. Activation
// outside the name column does nothing.
void QOvFolderDetailsWidget::slot_itemActivated(QModelIndex index)
{
    if (!m_model || !index.isValid() || index.column() != 0)
        return;
    const QOvSdkTypedRecord record = QOvSdkTypedRecord::fromString(index.data(kDetailsRoleRecord).toString());
    if (!record.isValid())
        return;
    const QString name = index.data(Qt::DisplayRole).toString();
    if (m_view)
        m_view->closePersistentEditor(index);
    QOvFolderTreeManager* tree = m_tree;
    if (record.type == QOvSdkTypedRecord::OvFolder) {
        // A folder that the tree has no item for is left alone.
        if (QOvInternalTreeFolder* folder = tree->folderItemById(record.id))
            tree->selectFolderItem(folder);
        return;
    }
    if (record.type != QOvSdkTypedRecord::OvFileGroup)
        return;
    if (record.deleted) {
        const QMessageBox::StandardButton answer =
            QOvBoxSeam::show(QOvBoxSeam::Information, this, tr("Restore File"),
                             QOvBoxSeam::plainText(tr("Restore the deleted file '%1' to the current folder?").arg(name)),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        // Closing the box counts as no, like Cancel.
        if (answer != QMessageBox::Ok)
            return;
        if (logs(8))
            log(8, QStringLiteral("QOvFolderDetailsWidget::slot_itemActivated: restore %1").arg(record.toString()));
        // The file goes from the deleted files folder to the item that is current now, after the
        // box has closed.
        emit sig_restoreRequested(record, tree->deletedFilesFolderId(), m_selection->currentItemId());
        return;
    }
    // A local file opens offline as well; only a file that must first be downloaded needs the
    // connection.
    const bool local = index.data(kDetailsRoleLocal).toBool();
    if (!local && !isConnected()) {
        QOvBoxSeam::show(QOvBoxSeam::Information, this, tr("Cannot Download"),
                         tr("Sorry, cannot download the file.  The application is currently offline.  Please try "
                            "again later when the application is back online."));
        return;
    }
    if (logs(8))
        log(8, QStringLiteral("QOvFolderDetailsWidget::slot_itemActivated: open %1%2")
                   .arg(record.toString(), local ? QString() : QStringLiteral(" after download")));
    // The second argument asks for a download first: false for a local file, true for one that is
    // only on the server.
    emit sig_openFileRequested(record, !local);
}

// Reduces the selection manager's action state to what the menu and the drop rules use. The view
// calls it at each drag move and each change of selection, so it should stay quick.
QOvDetailsListState QOvFolderDetailsWidget::listState() const
{
    const QOvFilesActionState action = m_selection->computeActionState();
    QOvDetailsListState state;
    state.anySelected = action.anySelected;
    state.oneSelected = action.oneSelected;
    state.fileSelected = action.fileSelected;
    state.deletedSelected = action.deletedSelected;
    state.notOnServerSelected = action.notOnServerSelected;
    state.computerItemCurrent = action.computerItemCurrent;
    state.inDeletedFiles = action.inDeletedFiles;
    const QModelIndexList selected = m_selection->selectedIndexes();
    // With nothing selected the two fields keep the defaults of the struct.
    if (!selected.isEmpty()) {
        state.firstSelectedIsLocal = selected.first().data(kDetailsRoleLocal).toBool();
        state.firstSelectedPriority = selected.first().data(kDetailsRolePriority).toInt();
    }
    return state;
}

bool QOvFolderDetailsWidget::isConnected() const
{
    QOvShellInterface* shell = m_filesManager->shell();
    // Without a shell the program counts as offline.
    return shell && shell->isConnected();
}

QList<QOvFilesContextMenus::Entry> QOvFolderDetailsWidget::contextMenuEntries()
{
    const QOvDetailsListState state = listState();
    const QList<QOvFilesContextMenus::Entry> entries = QOvFilesContextMenus::detailsMenu(state);
    // Asking for the entries also sets the check mark, from the first selected item. setChecked
    // does not emit triggered, so slot_actHighPriorityTriggered does not run and nothing is saved.
    if (entries.contains(QOvFilesContextMenus::HighPriorityUpload))
        m_highPriorityAction.setChecked(QOvFilesContextMenus::isHighPriority(state.firstSelectedPriority));
    return entries;
}

// Sets the source of the actions that createContextMenu does not find itself. Until this is
// called, those entries are left out of the menu.
void QOvFolderDetailsWidget::setMenuActions(std::function<QAction*(QOvFilesContextMenus::Entry)> actionFor)
{
    m_menuActions = std::move(actionFor);
}

// The caller owns the menu returned; null means that no entry had an action. The actions
// themselves stay with their owners, so deleting the menu does not touch them.
QMenu* QOvFolderDetailsWidget::createContextMenu(QWidget* parent)
{
    QOvShellInterface* shell = m_filesManager->shell();
    auto menu = std::make_unique<QMenu>(QString(), parent);
    bool barPending = false;
    for (QOvFilesContextMenus::Entry entry : contextMenuEntries()) {
        QAction* action = nullptr;
        switch (entry) {
        case QOvFilesContextMenus::Bar:
            // A bar is only noted here and drawn before the next real entry. Bar, Cut, Bar, Bar,
            // Copy, Bar thus becomes Cut, one separator, Copy, with no bar at either end.
            barPending = !menu->actions().isEmpty();
            continue;
        case QOvFilesContextMenus::Cut: action = shell ? shell->standardAction(kStandardCut) : nullptr; break;
        case QOvFilesContextMenus::Copy: action = shell ? shell->standardAction(kStandardCopy) : nullptr; break;
        case QOvFilesContextMenus::ShellPaste: action = shell ? shell->standardAction(kStandardPaste) : nullptr; break;
        case QOvFilesContextMenus::HighPriorityUpload: action = &m_highPriorityAction; break;
        default: action = m_menuActions ? m_menuActions(entry) : nullptr; break;
        }
        // An entry without an action is passed over, but a bar noted before it stays pending for
        // the entry after it.
        if (!action)
            continue;
        // A bar only between two entries that are there.
        if (barPending)
            menu->addSeparator();
        barPending = false;
        menu->addAction(action);
    }
    if (menu->actions().isEmpty())
        return nullptr;
    return menu.release();
}

void QOvFolderDetailsWidget::showContextMenu(QContextMenuEvent* event)
{
    // exec returns when the menu closes, and the pointer then deletes the menu; with only the
    // parent to delete it, one menu would pile up for each click.
    std::unique_ptr<QMenu> menu(createContextMenu(this));
    if (!menu) {
        event->ignore();
        return;
    }
    event->accept();
    menu->exec(event->globalPos());
}

bool QOvFolderDetailsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_view && watched == m_view && event->type() == QEvent::ContextMenu) {
        showContextMenu(static_cast<QContextMenuEvent*>(event));
        // The event ends here even if there was no menu to show, so the view does not handle it as
        // well.
        return true;
    }
    return QOvFrame::eventFilter(watched, event);
}

void QOvFolderDetailsWidget::timerEvent(QTimerEvent* event)
{
    // Only a repaint of the visible part: nothing is read again or sorted. Timers with another id
    // belong to the base class.
    if (event->timerId() == m_repaintTimer) {
        if (m_view)
            m_view->viewport()->update();
        return;
    }
    QOvFrame::timerEvent(event);
}

// Changes the first file among the selected items and then returns; folders before it are skipped.
// The check mark has already changed when this runs, so a failure has to turn it back.
void QOvFolderDetailsWidget::slot_actHighPriorityTriggered(bool bChecked)
{
    if (!m_model)
        return;
    for (const QOvSdkRecordParentPair& pair : m_selection->selectedRecordPairs()) {
        if (pair.record.type != QOvSdkTypedRecord::OvFileGroup)
            continue;
        // The file group and its info are owned here and freed at the end of the pass.
        std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(pair.record.id, m_model->filesView()));
        std::unique_ptr<OV::OvFileInfo> info(file ? file->getLatestFileInfo() : nullptr);
        bool saved = false;
        if (info) {
            // Kept so that the old value can be put back if the save is refused.
            const int previous = info->getUploadPriority();
            info->setUploadPriority(QOvFilesContextMenus::uploadPriorityFor(bChecked));
            saved = m_filesManager->sdkUtil()->saveRecord(file.get());
            // A refused save leaves the file as it was, in memory too.
            if (!saved)
                info->setUploadPriority(previous);
        }
        // Also reached when the record is not found in the model's view of the files or has no
        // file info, since saved then stays false.
        if (!saved) {
            if (logs(5))
                log(5, QStringLiteral("QOvFolderDetailsWidget: error setting priority of record with id=%1")
                           .arg(pair.record.id));
            // This does not call the slot again, as it listens to triggered and not to toggled.
            m_highPriorityAction.setChecked(!bChecked);
            QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Error Setting Upload Priority"),
                             QOvBoxSeam::plainText(
                                 tr("Cannot change the upload priority of '%1'.\n\nThe change could not be saved.")
                                     .arg(QOvFilesSdkUtil::displayNameOf(file.get()))));
        }
        return;
    }
}

// A higher number means more detail: with a shell level of 6, messages of level 5 are written and
// those of level 8 are not. Callers ask before they build the text, which saves that work when
// nothing is logged.
bool QOvFolderDetailsWidget::logs(int level) const
{
    QOvShellInterface* shell = m_filesManager->shell();
    return shell && shell->logLevel() >= level;
}

// Does not look at the level itself, so logs() must be asked first. Without a shell the text is
// dropped.
void QOvFolderDetailsWidget::log(int level, const QString& text) const
{
    if (QOvShellInterface* shell = m_filesManager->shell())
        shell->log(level, text);
}
