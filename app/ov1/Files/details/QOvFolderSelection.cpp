/*
 * Answers what is current and selected by reading the tree manager, the selection model and the
 * application's focus at each call. selectionFlags packs the selection and the current item into
 * one word of bits, fromFlags spreads that word into booleans, and computeActionState adds what
 * the bits do not hold: focus, active window, photos and the folder's place in the tree. Records
 * travel through the model as text under item roles and are parsed back here. The slots only pass
 * signals on.
 */
#include "QOvFolderSelection.h"

#include <vector>

#include <QApplication>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QWidget>

#include "OvFolderModule.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderTreeHost.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeFolder.h"
#include "QOvInternalTreeTopLevelFolder.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"

// Translates bits alone and leaves the window, focus and place fields false. For example 0x125 is
// OneSelected, FolderItemCurrent, FileSelected and LiveSelected, so anySelected, oneSelected,
// folderItemCurrent, fileSelected and liveSelected come out true.
QOvFilesActionState QOvFilesActionState::fromFlags(unsigned flags)
{
    using namespace QOvSelectionFlags;
    QOvFilesActionState state;
    state.anySelected = flags & (OneSelected | SeveralSelected);
    state.oneSelected = flags & OneSelected;
    // If both bits of this pair were set, one would win over several; in the same way a folder
    // wins over a computer below. The rules can thus rely on the two fields never being true
    // together.
    state.severalSelected = (flags & SeveralSelected) && !(flags & OneSelected);
    state.folderItemCurrent = flags & FolderItemCurrent;
    state.computerItemCurrent = (flags & ComputerItemCurrent) && !(flags & FolderItemCurrent);
    state.onThisComputer = flags & OnThisComputer;
    state.fileSelected = flags & FileSelected;
    state.folderSelected = flags & FolderSelected;
    state.photoAlbumSelected = flags & PhotoAlbumSelected;
    state.liveSelected = flags & LiveSelected;
    state.deletedSelected = flags & DeletedSelected;
    state.notOnServerSelected = flags & NotOnServerSelected;
    state.onServerSelected = flags & OnServerSelected;
    // Set even for a word of 0, which tells a computed state with nothing selected from a default
    // one.
    state.valid = true;
    return state;
}

QOvFolderSelectionManager::QOvFolderSelectionManager(QOvFolderTreeManager* treeManager, QOvFolderTreeHost* host,
                                                     QObject* parent)
    : QObject(parent), m_tree(treeManager), m_host(host)
{
    if (m_tree) {
        connect(m_tree, &QOvFolderTreeManager::sig_currentFolderUpdated, this,
                &QOvFolderSelectionManager::slot_currentFolderUpdated);
        connect(m_tree, &QOvFolderTreeManager::sig_newCurrentItem, this,
                &QOvFolderSelectionManager::slot_newCurrentItem);
    }
}

void QOvFolderSelectionManager::setSelectionModel(QItemSelectionModel* selectionModel)
{
    // Emitted while the old model is still stored, so a listener can still reach it through
    // selectionModel() to disconnect. If the old model was already destroyed, the guarded pointer
    // is null and only the second signal follows.
    if (m_selectionModel)
        emit sig_replacingSelectionModel();
    m_selectionModel = selectionModel;
    emit sig_newSelectionModel();
}

QString QOvFolderSelectionManager::currentItemId() const
{
    return m_tree ? m_tree->currentItemId() : QString();
}

QOvSdkRecordParentPair QOvFolderSelectionManager::currentRecordPair() const
{
    // "No parent" is a record of type Invalid with an empty id, kept apart from the default-built
    // record that stands for no current folder.
    const QOvSdkTypedRecord noParent(QOvSdkTypedRecord::Invalid, QString());
    QOvInternalTreeFolder* folder = m_tree ? m_tree->currentFolderItem() : nullptr;
    if (!folder)
        return QOvSdkRecordParentPair(QOvSdkTypedRecord(), noParent);
    QOvInternalTreeFolder* parent = folder->parentFolder();
    return QOvSdkRecordParentPair(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, folder->id()),
                                  parent ? QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, parent->id()) : noParent);
}

OV::OvView* QOvFolderSelectionManager::currentFolderView() const
{
    QOvInternalTreeFolder* folder = m_tree ? m_tree->currentFolderItem() : nullptr;
    return folder ? m_tree->viewForFolder(folder) : nullptr;
}

QString QOvFolderSelectionManager::currentComputerId() const
{
    QOvInternalTreeWorkspace* computer = m_tree ? m_tree->currentItemWorkspace() : nullptr;
    return computer ? computer->id() : QString();
}

QString QOvFolderSelectionManager::workspaceNameById(const QString& id) const
{
    return m_tree ? m_tree->workspaceNameById(id) : QString();
}

QModelIndexList QOvFolderSelectionManager::selectedIndexes() const
{
    return m_selectionModel ? m_selectionModel->selectedIndexes() : QModelIndexList();
}

QList<QOvSdkRecordParentPair> QOvFolderSelectionManager::selectedRecordPairs() const
{
    QList<QOvSdkRecordParentPair> pairs;
    for (const QModelIndex& index : selectedIndexes()) {
        // A row selected across several columns has an index for each; taking column 0 alone gives
        // one pair per row.
        if (index.column() != 0)
            continue;
        const QOvSdkRecordParentPair pair = QOvSdkRecordParentPair::fromString(
            index.data(QOvFolderDetailsModel::RecordParentPairRole).toString());
        if (pair.isValid())
            pairs.append(pair);
    }
    return pairs;
}

// Goes by the pairs, so only column 0 counts and rows without a valid pair are passed over. The
// FolderSelected flag is worked out separately, from RecordRole.
bool QOvFolderSelectionManager::selectionHasFolder() const
{
    for (const QOvSdkRecordParentPair& pair : selectedRecordPairs()) {
        if (pair.record.type == QOvSdkTypedRecord::OvFolder)
            return true;
    }
    return false;
}

unsigned QOvFolderSelectionManager::selectionFlags() const
{
    using namespace QOvSelectionFlags;
    unsigned flags = 0;
    const QModelIndexList selected = selectedIndexes();
    // Counts indexes, not rows: a row selected in two columns counts as two and sets
    // SeveralSelected.
    if (selected.size() == 1)
        flags |= OneSelected;
    else if (selected.size() > 1)
        flags |= SeveralSelected;
    if (QOvFolderTreeWidgetItem* item = m_tree ? m_tree->currentTreeItem() : nullptr) {
        if (item->isComputer())
            flags |= ComputerItemCurrent;
        else if (item->isFolder())
            flags |= FolderItemCurrent;
    }
    // The computer may be the current item itself or the one the current folder is shown under, so
    // this bit can go with either of the two above.
    QOvInternalTreeWorkspace* computer = m_tree ? m_tree->currentItemWorkspace() : nullptr;
    if (computer && computer->isLocal())
        flags |= OnThisComputer;
    OV::OvFolderModule* folders = m_host ? m_host->folderModule() : nullptr;
    // Every column of a row answers the same record and server state, so
    // each row is read once: Select All over a long list selects each row
    // in all six columns, and the rules run on every selection change.
    const QAbstractItemModel* model = m_selectionModel ? m_selectionModel->model() : nullptr;
    std::vector<bool> rowRead(model ? size_t(model->rowCount()) : 0, false);
    for (const QModelIndex& index : selected) {
        // Only top-level rows inside the counted range can be skipped as already read; any other
        // index is read each time. A negative row becomes a huge size_t and fails the range test.
        if (!index.parent().isValid() && size_t(index.row()) < rowRead.size()) {
            if (rowRead[size_t(index.row())])
                continue;
            rowRead[size_t(index.row())] = true;
        }
        const QOvSdkTypedRecord record =
            QOvSdkTypedRecord::fromString(index.data(QOvFolderDetailsModel::RecordRole).toString());
        if (record.type == QOvSdkTypedRecord::OvFolder) {
            flags |= FolderSelected;
            // The folder module is asked only for a single selected index, so albums in a larger
            // selection never set this bit. OneSelected must therefore be settled before the loop.
            if ((flags & OneSelected) && folders && folders->isFolderPhotoAlbum(ovWString(record.id).c_str()))
                flags |= PhotoAlbumSelected;
        } else {
            flags |= FileSelected;
        }
        // Bits add up over the rows. A live file on the server and a deleted folder not on it give
        // 0x20, 0x100 and 0x800 with 0x40, 0x200 and 0x400; with SeveralSelected that makes 0xF62,
        // before the bits of the current item.
        flags |= record.deleted ? DeletedSelected : LiveSelected;
        flags |= index.data(QOvFolderDetailsModel::OnServerRole).toBool() ? OnServerSelected : NotOnServerSelected;
    }
    return flags;
}

QOvFilesActionState QOvFolderSelectionManager::computeActionState() const
{
    QOvFilesActionState state = QOvFilesActionState::fromFlags(selectionFlags());
    QOvShellInterface* shell = m_host ? m_host->shell() : nullptr;
    state.mainWindowActive = shell && shell->isMainWindowActive();
    // While another program is active this one has no active window and no
    // focus widget. The rules then read what the user comes back to: the
    // main window's own focus, and the main window as the active one unless
    // a modal dialog of ours waits in front of it. Otherwise any rule run
    // meanwhile (a sync changing the list) would grey the tool bar until
    // the user returned.
    QWidget* focus = QApplication::focusWidget();
    QWidget* mainWindow = shell ? shell->mainWindow() : nullptr;
    // With the main window hidden there is no focus to come back to, so the values read above
    // stand.
    if (!QApplication::activeWindow() && mainWindow && mainWindow->isVisible()) {
        state.mainWindowActive = state.mainWindowActive || !QApplication::activeModalWidget();
        if (!focus)
            focus = mainWindow->focusWidget();
    }
    // The details model must be showing a folder; photos counted while a computer is current do
    // not matter.
    state.folderHasPhotos = m_detailsModel && m_detailsModel->currentType() == QOvSdkTypedRecord::OvFolder &&
                            m_detailsModel->photoCount() > 0;
    // True for a folder without a parent and also when no folder is current, since both give a
    // parent of type Invalid.
    state.topLevelCurrent = currentRecordPair().parent.type == QOvSdkTypedRecord::Invalid;
    QOvInternalTreeFolder* folder = m_tree ? m_tree->currentFolderItem() : nullptr;
    state.specialFolderCurrent = dynamic_cast<QOvInternalTreeTopLevelFolder*>(folder) != nullptr;
    state.currentIsLocal = m_tree && m_tree->isCurrentItemLocal();
    QOvInternalTreeTopLevelFolder* bin = m_tree ? m_tree->recycleBinTopFolder() : nullptr;
    // A non-null folder implies a non-null tree, so the call needs no check of its own.
    state.inDeletedFiles = folder && bin && m_tree->isItemUnder(folder->id(), bin);
    // Focus: the details widget first, then the tree, walking up from the
    // focus widget.
    QWidget* tree = m_tree ? m_tree->treeWidget() : nullptr;
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (m_detailsWidget && w == m_detailsWidget) {
            state.detailFocus = true;
            break;
        }
    }
    // The tree is tried only when the details widget was not found, so at most one of the two
    // focus fields is true.
    if (!state.detailFocus) {
        for (QWidget* w = focus; w && tree; w = w->parentWidget()) {
            if (w == tree) {
                state.treeFocus = true;
                break;
            }
        }
    }
    return state;
}

// Passes the tree's signal on unchanged; a listener that then queries this object gets values read
// at that moment.
void QOvFolderSelectionManager::slot_currentFolderUpdated(QString strFolderId)
{
    emit sig_currentFolderUpdated(strFolderId);
}

void QOvFolderSelectionManager::slot_newCurrentItem(QString strItemId, QOvSdkTypedRecord::QOvSdkRecordType type)
{
    emit sig_newCurrentItem(strItemId, type);
}

// The pointers are handed on as they came, neither read nor kept here.
void QOvFolderSelectionManager::slot_folderAttributesChanged(OV::OvFolder* pFolder, OV::OvView* pView)
{
    emit sig_folderAttributesChanged(pFolder, pView);
}
