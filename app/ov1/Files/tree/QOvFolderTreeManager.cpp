/*
 * Keeps the rows of the folder tree in step with the core's views of workspaces and folders, and
 * carries the user's renames and drops back. The listener's signals end in slots that make or
 * change internal items; these are owned here, in one map by id for workspaces and one for
 * folders, and they hold the rows. The first workspace of each kind opens the matching folder
 * view, whose folders then join a computer, a parent or the top level. The widget may die before
 * or after this object, so rows and internal items have to be let go in a fixed order.
 */
#include "QOvFolderTreeManager.h"

#include <QBrush>
#include <QColor>
#include <QMetaObject>
#include <QMimeData>
#include <QSizePolicy>

#include "OvExportedFolder.h"
#include "OvExportedWorkspace.h"
#include "OvFileFolderIterator.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvSession.h"
#include "QOvBoxSeam.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesMimeManager.h"
#include "QOvFolderTreeHost.h"
#include "QOvFolderTreeWidget.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeFolder.h"
#include "QOvInternalTreeRootFolder.h"
#include "QOvInternalTreeTopLevelFolder.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvShellInterface.h"
#include "QOvStringDelegate.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

// The widget starts without a parent. The destructor deletes it only if it still has none, so
// whoever takes it into a window also becomes its owner.
QOvFolderTreeManager::QOvFolderTreeManager(QOvFolderTreeHost* host, QObject* parent)
    : QObject(parent), m_host(host), m_tree(new QOvFolderTreeWidget), m_listener(new QOvFolderListener)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(1);
    policy.setVerticalStretch(1);
    m_tree->setSizePolicy(policy);
    m_tree->setObjectName(QStringLiteral("FolderTree"));
    // The shell's window owns the widget once it shows it, and deletes it
    // at the program's end before the plug-in goes: the internal items then
    // let go of the rows that went with it.
    connect(m_tree, &QObject::destroyed, this, &QOvFolderTreeManager::forgetRows);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &QOvFolderTreeManager::slot_currentItemChanged);
    connect(m_tree, &QTreeWidget::itemCollapsed, this, &QOvFolderTreeManager::slot_itemCollapsed);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &QOvFolderTreeManager::slot_itemExpanded);
    connect(m_tree->stringDelegate(), &QOvStringDelegate::sig_textChanged, this,
            &QOvFolderTreeManager::slot_textChanged);
    m_tree->setDropHandler(this);
    // A host may have no mime manager, as the base host's default answer shows; cut rows are then
    // not coloured.
    if (QOvFilesMimeManager* mime = m_host->mimeManager())
        connect(mime, &QOvFilesMimeManager::sig_clipboardCutRecordsChanged, this,
                &QOvFolderTreeManager::slot_clipboardCutRecordsChanged);
    // Direct: the records the listener passes live only during the call.
    QOvFolderListener* listener = m_listener.get();
    connect(listener, &QOvFolderListener::sig_folderAdded, this, &QOvFolderTreeManager::slot_folderAdded,
            Qt::DirectConnection);
    connect(listener, &QOvFolderListener::sig_folderRemoved, this, &QOvFolderTreeManager::slot_folderRemoved,
            Qt::DirectConnection);
    connect(listener, &QOvFolderListener::sig_folderUpdated, this, &QOvFolderTreeManager::slot_folderUpdated,
            Qt::DirectConnection);
    connect(listener, &QOvFolderListener::sig_updatesComplete, this, &QOvFolderTreeManager::slot_updatesComplete,
            Qt::DirectConnection);
    connect(listener, &QOvFolderListener::sig_workspaceAdded, this, &QOvFolderTreeManager::slot_workspaceAdded,
            Qt::DirectConnection);
    connect(listener, &QOvFolderListener::sig_workspaceRemoved, this,
            &QOvFolderTreeManager::slot_workspaceRemoved, Qt::DirectConnection);
    connect(listener, &QOvFolderListener::sig_workspaceUpdated, this,
            &QOvFolderTreeManager::slot_workspaceUpdated, Qt::DirectConnection);
}

QOvFolderTreeManager::~QOvFolderTreeManager()
{
    // The widget may outlive the manager in the shell's window.
    if (m_tree)
        m_tree->setDropHandler(nullptr);
    // The views go first, so that the core never calls the listener after
    // it is deleted.
    closeViews();
    // The recycle-bin and web workspaces' rows never entered the tree: they
    // go with their workspaces (no root folder hangs under them).
    for (auto it = m_workspacesById.begin(); it != m_workspacesById.end();) {
        if (!isShownComputer(it.value())) {
            delete it.value();
            // The entry has to leave the map, or the loops below would reach a deleted workspace.
            // erase() returns the next entry, which is why only the other branch steps on.
            it = m_workspacesById.erase(it);
        } else {
            ++it;
        }
    }
    // The rows go with the widget (or are cleared from a widget someone else
    // keeps), then the internal items, which then touch no row.
    if (m_tree) {
        m_tree->clear();
        if (!m_tree->parent())
            delete m_tree;
    }
    // Needed for a widget that lives on in a window. One that was deleted has already run
    // forgetRows through its destroyed signal.
    for (QOvInternalTreeWorkspace* workspace : qAsConst(m_workspacesById))
        workspace->forgetTreeItems();
    for (QOvInternalTreeFolder* folder : qAsConst(m_foldersById))
        folder->forgetTreeItems();
    qDeleteAll(m_workspacesById);
    qDeleteAll(m_foldersById);
}

void QOvFolderTreeManager::closeViews()
{
    OV::OvFolderModule* module = m_host ? m_host->folderModule() : nullptr;
    if (!module)
        return;
    // The list holds the addresses of the three members, so that each can be set to null once its
    // view is removed. A second call then finds nothing to remove.
    for (OV::OvFoldersView** view : {&m_foldersView, &m_recycleBinView, &m_deepstoreView}) {
        if (*view)
            module->removeFoldersView(*view);
        *view = nullptr;
    }
}

// trace() writes at level 8, so the level must be at least 8. The slots ask here first and so
// build the long text only when it will be logged.
bool QOvFolderTreeManager::tracing() const
{
    QOvShellInterface* shell = m_host ? m_host->shell() : nullptr;
    return shell && shell->logLevel() > 7;
}

void QOvFolderTreeManager::trace(const QString& line) const
{
    if (QOvShellInterface* shell = m_host ? m_host->shell() : nullptr)
        shell->log(8, line);
}

bool QOvFolderTreeManager::isFolderView(OV::OvView* view) const
{
    // The members are null as long as their views are not open, so without the first test a null
    // view would match one of them.
    return view && (view == m_foldersView || view == m_recycleBinView || view == m_deepstoreView);
}

QString QOvFolderTreeManager::viewName(OV::OvView* view) const
{
    if (view && view == m_foldersView)
        return QStringLiteral("Folders");
    if (view && view == m_recycleBinView)
        return QStringLiteral("RecycleBin");
    if (view && view == m_deepstoreView)
        return QStringLiteral("Deepstore");
    return QStringLiteral("[Unknown]");
}

QString QOvFolderTreeManager::recordLogForm(OV::OvFolder* folder) const
{
    return recordDebugString(folder);
}

QStringList QOvFolderTreeManager::mappedWorkspaceIds(OV::OvFolder* record)
{
    return folderWorkspaceMappings(record);
}

// Queries -------------------------------------------------------------------

QOvInternalTreeFolder* QOvFolderTreeManager::folderItemById(const QString& id) const
{
    return m_foldersById.value(id, nullptr);
}

// Answers from the internal items alone. False means that the id is unknown, and both outputs are
// then left as they were; a known folder without a parent is still true, with an empty parent id.
bool QOvFolderTreeManager::lookupFolder(const QString& id, QString* syncedPath, QString* parentId)
{
    QOvInternalTreeFolder* folder = folderItemById(id);
    if (!folder)
        return false;
    // The utility asks for one of the two at a time and passes null for
    // the other.
    if (syncedPath)
        *syncedPath = folder->syncedPathOf();
    if (parentId)
        *parentId = folder->parentFolder() ? folder->parentFolder()->id() : QString();
    return true;
}

QOvInternalTreeWorkspace* QOvFolderTreeManager::workspaceById(const QString& id) const
{
    return m_workspacesById.value(id, nullptr);
}

QOvFolderTreeWidgetItem* QOvFolderTreeManager::currentTreeItem() const
{
    return m_tree ? dynamic_cast<QOvFolderTreeWidgetItem*>(m_tree->currentItem()) : nullptr;
}

QOvInternalTreeFolder* QOvFolderTreeManager::currentFolderItem() const
{
    QOvFolderTreeWidgetItem* item = currentTreeItem();
    if (!item || !item->isFolder())
        return nullptr;
    return dynamic_cast<QOvInternalTreeFolder*>(item->internalItem());
}

bool QOvFolderTreeManager::isCurrentWorkspaceItem() const
{
    QOvFolderTreeWidgetItem* item = currentTreeItem();
    return item && item->isComputer();
}

// A folder mapped to several computers has a row under each, so the folder alone cannot tell which
// computer is meant. With rows under A and B and the one under B current, the answer is B. Rows
// below a special folder have no computer and give null.
QOvInternalTreeWorkspace* QOvFolderTreeManager::currentItemWorkspace() const
{
    QOvFolderTreeWidgetItem* item = currentTreeItem();
    if (!item)
        return nullptr;
    if (item->isComputer())
        return dynamic_cast<QOvInternalTreeWorkspace*>(item->internalItem());
    if (auto* folder = dynamic_cast<QOvInternalTreeFolder*>(item->internalItem()))
        return folder->workspaceOfItem(item);
    return nullptr;
}

bool QOvFolderTreeManager::isCurrentItemLocal() const
{
    QOvFolderTreeWidgetItem* item = currentTreeItem();
    if (!item)
        return false;
    if (item->isComputer()) {
        auto* workspace = dynamic_cast<QOvInternalTreeWorkspace*>(item->internalItem());
        return workspace && workspace->isLocal();
    }
    auto* folder = dynamic_cast<QOvInternalTreeFolder*>(item->internalItem());
    if (!folder)
        return false;
    if (QOvInternalTreeWorkspace* workspace = folder->workspaceOfItem(item))
        return workspace->isLocal();
    // Rows below a special folder get here. Their answer is the flag that updateLocalFlag keeps on
    // the top folder.
    if (auto* top = dynamic_cast<QOvInternalTreeTopLevelFolder*>(folder->rootFolder()))
        return top->onLocalComputer();
    return false;
}

bool QOvFolderTreeManager::isCurrentItemUnder(QOvInternalTreeFolder* folder) const
{
    // The current id may be a computer's. It is then not found among the folders, and the answer
    // is false.
    return isItemUnder(m_currentItemId, folder);
}

// Compares roots, so folder has to be a root or special folder. For one in the middle of a branch
// the answer is false even for its own children, because their root lies higher up.
bool QOvFolderTreeManager::isItemUnder(const QString& id, QOvInternalTreeFolder* folder) const
{
    QOvInternalTreeFolder* item = folderItemById(id);
    if (!item || !folder)
        return false;
    return item->rootFolder() == folder;
}

// The branch decides: what lies in Deleted Files is served by the recycle-bin view, what lies in
// the deepstore by its own view, and the rest, a null folder included, by the main view. The
// result is null while that view is not open, so callers test it before use.
OV::OvFoldersView* QOvFolderTreeManager::viewForFolder(QOvInternalTreeFolder* folder) const
{
    if (folder && m_recycleBinTopFolder && folder->rootFolder() == m_recycleBinTopFolder)
        return m_recycleBinView;
    if (folder && m_deepstoreTopFolder && folder->rootFolder() == m_deepstoreTopFolder)
        return m_deepstoreView;
    return m_foldersView;
}

QString QOvFolderTreeManager::deletedFilesFolderId() const
{
    return m_recycleBinTopFolder ? m_recycleBinTopFolder->id() : QString();
}

QString QOvFolderTreeManager::workspaceNameById(const QString& id) const
{
    QOvInternalTreeWorkspace* workspace = workspaceById(id);
    return workspace ? workspace->name() : QString();
}

QStringList QOvFolderTreeManager::currentRootFolderComputerNames() const
{
    QStringList names;
    QOvInternalTreeFolder* folder = currentFolderItem();
    QOvInternalTreeRootFolder* root = folder ? folder->rootFolder() : nullptr;
    if (!root)
        return names;
    for (QOvInternalTreeWorkspace* workspace : root->workspaces()) {
        if (workspace)
            names.append(workspace->name());
    }
    return names;
}

// The names are stored in lower case, so a caller must lower its own name before looking it up:
// "Office" is held as "office".
QSet<QString> QOvFolderTreeManager::otherComputerNames() const
{
    QSet<QString> names;
    for (QOvInternalTreeWorkspace* workspace : qAsConst(m_workspacesById)) {
        // The recycle-bin and web workspaces have no row: they are no
        // computer whose name this one could take.
        if (!workspace->isLocal() && isShownComputer(workspace))
            names.insert(workspace->name().toLower());
    }
    return names;
}

void QOvFolderTreeManager::selectFolderItem(QOvInternalTreeFolder* folder)
{
    if (!folder || !m_tree)
        return;
    // Prefers the row under the computer the user is on, so that the selection does not jump to
    // another computer. If the folder has no row there, the first one in its map is taken; a
    // folder without rows leaves the selection alone.
    QOvFolderTreeWidgetItem* item = folder->itemForWorkspace(currentItemWorkspace());
    if (!item && !folder->itemsByWorkspace().isEmpty())
        item = folder->itemsByWorkspace().constBegin().value();
    if (item)
        m_tree->setCurrentItem(item);
}

void QOvFolderTreeManager::renameCurrentItem()
{
    QTreeWidgetItem* item = m_tree ? m_tree->currentItem() : nullptr;
    if (!item)
        return;
    m_tree->setEditTriggers(QAbstractItemView::DoubleClicked);
    m_tree->editItem(item, 0);
    // Set back at once, so that a later double click on a row does not open an editor by itself.
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// Computers -----------------------------------------------------------------

bool QOvFolderTreeManager::isShownComputer(QOvInternalTreeWorkspace* workspace) const
{
    // Decided by the id, not by asking the widget: the answer is needed
    // when the widget is already going.
    return workspace->id() != m_recycleBinWorkspaceId && workspace->id() != m_deepstoreWorkspaceId;
}

void QOvFolderTreeManager::forgetRows()
{
    // The rows of the computers shown and of every folder went with the
    // widget; the hidden computers' rows never entered it and stay theirs.
    for (QOvInternalTreeWorkspace* workspace : qAsConst(m_workspacesById)) {
        if (isShownComputer(workspace))
            workspace->forgetTreeItems();
    }
    for (QOvInternalTreeFolder* folder : qAsConst(m_foldersById))
        folder->forgetTreeItems();
}

void QOvFolderTreeManager::checkComputerDeleted(OV::OvWorkspace* workspace)
{
    // Only this computer's own record counts; another computer marked as deleted passes without a
    // message.
    if (!workspace->isLocalWorkspace() || ovQString(workspace->getUserData("DELETED")) != QLatin1String("1"))
        return;
    QOvShellInterface* shell = m_host ? m_host->shell() : nullptr;
    // Stopped before the box opens, because the box waits for the user and the sync would run on
    // meanwhile.
    if (shell)
        shell->stopSync();
    QOvBoxSeam::show(QOvBoxSeam::Critical, m_tree, tr("Computer Deleted"),
                     tr("This computer has been removed from your %1 account.  Note that the files on your computer "
                        "have not been deleted.  To set up this computer again, uninstall and reinstall %2.")
                         .arg(QStringLiteral("Brimwater"), QStringLiteral("Brimwater Manager")));
    if (shell)
        shell->quit();
}

// Registers the workspace and then goes one of three ways. The recycle-bin and web workspaces get
// no row and merely open their folder view; any other computer gets a row and takes up the root
// folders that are already known. Records from a view other than the workspaces view are ignored.
void QOvFolderTreeManager::slot_workspaceAdded(OV::OvWorkspace* pWorkspace, OV::OvView* pView)
{
    if (!pWorkspace || !pView || pView != static_cast<OV::OvView*>(m_workspacesView))
        return;
    checkComputerDeleted(pWorkspace);
    const QString id = ovQString(pWorkspace->getPath());
    // A workspace announced twice would leave a second row for the same
    // computer and the first one's rows behind: the new record replaces it.
    if (QOvInternalTreeWorkspace* known = m_workspacesById.value(id, nullptr))
        removeWorkspace(known);
    auto* workspace = new QOvInternalTreeWorkspace(m_host, pWorkspace);
    m_workspacesById.insert(id, workspace);
    OV::OvFolderModule* module = m_host ? m_host->folderModule() : nullptr;
    OV::OvSession* session = m_host ? m_host->session() : nullptr;
    // The same record announced again stays what it was the first time.
    if ((m_recycleBinWorkspaceId.isEmpty() || m_recycleBinWorkspaceId == id) && pWorkspace->isRecycleBinWorkspace()) {
        m_recycleBinWorkspaceId = id;
        // This view is opened on the workspace's own id, whereas the deepstore view below is
        // opened on an id that the folder module supplies.
        if (module && !m_recycleBinView)
            module->createFoldersView(ovWString(id).c_str(), m_listener.get(), session, m_recycleBinView);
        // Leaving here keeps the computer's row out of the widget, so the destructor deletes this
        // workspace separately, before it clears the tree.
        return;
    }
    if ((m_deepstoreWorkspaceId.isEmpty() || m_deepstoreWorkspaceId == id) && pWorkspace->isWebWorkspace()) {
        m_deepstoreWorkspaceId = id;
        if (module && !m_deepstoreView) {
            QOvNewString deepstoreId(module->getDeepstoreDsId());
            module->createFoldersView(deepstoreId.get(), m_listener.get(), session, m_deepstoreView);
        }
        return;
    }
    // One folders view serves all ordinary computers, so it is created just when there is none
    // yet.
    if (module && !m_foldersView)
        module->createFoldersView(m_listener.get(), session, m_foldersView);
    if (m_tree)
        m_tree->insertTopLevelItemSorted(workspace->isLocal() ? QOvFolderTreeWidget::ThisComputerKey
                                                              : QOvFolderTreeWidget::OtherComputerKey,
                                         workspace->computerItem());
    // Root folders may have been announced before their computer. syncRootFolderComputers found no
    // workspace for them at that time, so they are joined to it here.
    std::unique_ptr<OV::OvFileFolderIterator> roots(pWorkspace->getRootFolders());
    while (roots && roots->hasNext()) {
        std::unique_ptr<OV::OvRecord> record(roots->next());
        // A member that is neither folder nor file does not advance.
        if (!record)
            break;
        auto* folder = dynamic_cast<OV::OvFolder*>(record.get());
        if (!folder)
            continue;
        auto* root = dynamic_cast<QOvInternalTreeRootFolder*>(folderItemById(ovQString(folder->getPath())));
        // Special folders stay at the top level and are passed over. A root that is not known yet
        // is skipped as well: createFolderItem joins it to its computers when its record arrives.
        if (root && !dynamic_cast<QOvInternalTreeTopLevelFolder*>(root))
            workspace->addRootFolder(root);
    }
    // Sent last, so that a receiver finds the computer registered, with its row and its known root
    // folders in place.
    if (workspace->isLocal())
        emit sig_localWorkspaceAvailable();
}

void QOvFolderTreeManager::removeWorkspace(QOvInternalTreeWorkspace* workspace)
{
    // Asked before the row goes, because taking it out changes the current row and with it the
    // answer.
    const bool wasCurrent = currentItemWorkspace() == workspace;
    if (m_tree && workspace->computerItem())
        m_tree->removeTopLevelItem(workspace->computerItem());
    // The key is read from the workspace itself, so the entry has to go before the object does.
    m_workspacesById.remove(workspace->id());
    delete workspace;
    // The selection moves to the first row, so that the user is not left on a computer that is
    // gone.
    if (wasCurrent && m_tree && m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

void QOvFolderTreeManager::slot_workspaceRemoved(OV::OvWorkspace* pWorkspace, OV::OvView* pView)
{
    if (!pWorkspace || !pView || pView != static_cast<OV::OvView*>(m_workspacesView))
        return;
    if (QOvInternalTreeWorkspace* workspace = workspaceById(ovQString(pWorkspace->getPath())))
        removeWorkspace(workspace);
}

// Takes over the name and the icon and nothing else. An id that was never registered is ignored
// rather than added.
void QOvFolderTreeManager::slot_workspaceUpdated(OV::OvWorkspace* pWorkspace, OV::OvView* pView)
{
    if (!pWorkspace || !pView || pView != static_cast<OV::OvView*>(m_workspacesView))
        return;
    if (QOvInternalTreeWorkspace* workspace = workspaceById(ovQString(pWorkspace->getPath()))) {
        workspace->updateName(pWorkspace);
        workspace->updateIcon(pWorkspace->getIcon());
    }
}

// Folders -------------------------------------------------------------------

QOvInternalTreeFolder* QOvFolderTreeManager::createFolderItem(const QString& id, OV::OvFolder* folder)
{
    // The special types are tested before isRootFolder(), because such a record can be a root as
    // well, as slot_folderUpdated allows for. In the other order it would be hung under computers
    // instead of at the top level.
    const int type = folder->getFolderType();
    if (QOvInternalTreeTopLevelFolder::isTopLevelType(type)) {
        auto* top = new QOvInternalTreeTopLevelFolder(m_host, folder);
        m_foldersById.insert(id, top);
        if (m_tree)
            m_tree->insertTopLevelItemSorted(QOvInternalTreeTopLevelFolder::orderKey(type), top->topLevelItem());
        // The first record of this type stays the one that viewForFolder and isInDeletedFiles
        // compare roots with; a later one does not replace it.
        if (type == QOvInternalTreeTopLevelFolder::DeletedFiles && !m_recycleBinTopFolder)
            m_recycleBinTopFolder = top;
        if (type == QOvInternalTreeTopLevelFolder::Deepstore && !m_deepstoreTopFolder)
            m_deepstoreTopFolder = top;
        updateLocalFlag(top, folder);
        return top;
    }
    if (folder->isRootFolder()) {
        auto* root = new QOvInternalTreeRootFolder(m_host, folder);
        m_foldersById.insert(id, root);
        // A root whose computers are all still unknown gets no row from this. It stays in the map,
        // where slot_workspaceAdded finds it.
        syncRootFolderComputers(root, folder);
        return root;
    }
    // Made without a parent; slot_folderAdded links it right after this returns.
    auto* plain = new QOvInternalTreeFolder(m_host, folder);
    m_foldersById.insert(id, plain);
    return plain;
}

void QOvFolderTreeManager::linkToParent(QOvInternalTreeFolder* parent, QOvInternalTreeFolder* child)
{
    // Root and special folders hang under computers or the top level, never
    // under another folder. An unknown parent detaches the child: it moved
    // where the tree does not show.
    if (!child || child->rootFolder() == child)
        return;
    child->setParentFolder(parent);
}

// Brings the computers that hold the root in line with the ids in the record, first adding and
// then removing. If A and B hold it and the record names B and C, then C is added, A is removed
// and B is not touched, so its row stays. An id without a known workspace is passed over.
void QOvFolderTreeManager::syncRootFolderComputers(QOvInternalTreeRootFolder* root, OV::OvFolder* record)
{
    const QStringList ids = mappedWorkspaceIds(record);
    for (const QString& id : ids) {
        QOvInternalTreeWorkspace* workspace = workspaceById(id);
        // Only computers with a row of their own hold root folders.
        if (workspace && !root->workspaces().contains(workspace) && isShownComputer(workspace))
            workspace->addRootFolder(root);
    }
    // A copy, so that removeRootFolder cannot change the list while the loop walks it.
    const QList<QOvInternalTreeWorkspace*> holders = root->workspaces();
    for (QOvInternalTreeWorkspace* workspace : holders) {
        if (workspace && !ids.contains(workspace->id()))
            workspace->removeRootFolder(root);
    }
}

// A special folder has no computer above it to ask, so whether it is on this one is worked out
// from the record's mapped workspaces. One local workspace among them is enough.
// isCurrentItemLocal reads the result.
void QOvFolderTreeManager::updateLocalFlag(QOvInternalTreeTopLevelFolder* folder, OV::OvFolder* record)
{
    bool local = false;
    for (const QString& id : mappedWorkspaceIds(record)) {
        QOvInternalTreeWorkspace* workspace = workspaceById(id);
        if (workspace && workspace->isLocal())
            local = true;
    }
    folder->setOnLocalComputer(local);
}

// Also runs for a folder that is already known, for example one that has moved: its item is used
// again and only the link to the parent changes. Bundles are kept out of the tree.
void QOvFolderTreeManager::slot_folderAdded(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView)
{
    if (!isFolderView(pView) || !pFolder || pFolder->isBundle())
        return;
    if (tracing())
        trace(QStringLiteral("QOvFolderTreeManager::slot_folderAdded:   item=%1 parent=%2 view=%3")
              .arg(recordLogForm(pFolder), recordLogForm(pParentFolder), viewName(pView)));
    const QString id = ovQString(pFolder->getPath());
    QOvInternalTreeFolder* folder = folderItemById(id);
    if (!folder)
        folder = createFolderItem(id, pFolder);
    // Without a parent record the present link stays. With one whose folder is not in the map,
    // linkToParent receives null and detaches the child.
    if (pParentFolder)
        linkToParent(folderItemById(ovQString(pParentFolder->getPath())), folder);
}

void QOvFolderTreeManager::slot_folderRemoved(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder,
                                              OV::OvView* pView)
{
    if (!isFolderView(pView))
        return;
    if (tracing())
        trace(QStringLiteral("QOvFolderTreeManager::slot_folderRemoved: item=%1 parent=%2 view=%3")
              .arg(recordLogForm(pFolder), recordLogForm(pParentFolder), viewName(pView)));
    // A removal that names a parent changes nothing in the tree; only one without a parent is
    // acted on.
    if (!pFolder || pParentFolder)
        return;
    QOvInternalTreeFolder* folder = folderItemById(ovQString(pFolder->getPath()));
    // Only the view that serves the folder's present place may take it out. Once a folder has been
    // linked below Deleted Files, viewForFolder gives the recycle-bin view, so a removal reported
    // by the main view no longer detaches it from its new parent.
    if (!folder || static_cast<OV::OvView*>(viewForFolder(folder)) != pView)
        return;
    // A special folder keeps its row for good; a removal only makes its local flag be worked out
    // again.
    if (auto* top = dynamic_cast<QOvInternalTreeTopLevelFolder*>(folder)) {
        updateLocalFlag(top, pFolder);
        return;
    }
    if (auto* root = dynamic_cast<QOvInternalTreeRootFolder*>(folder)) {
        const QStringList ids = mappedWorkspaceIds(pFolder);
        const QList<QOvInternalTreeWorkspace*>& holders = root->workspaces();
        // Here the record still names the one computer that holds the root, so a sync would find
        // nothing to change. With A as the only holder and A as the only id, the root is taken off
        // A directly; in other cases the difference between ids and holders tells what to remove.
        if (ids.size() == 1 && holders.size() == 1 && holders.first() && holders.first()->id() == ids.first()) {
            holders.first()->removeRootFolder(root);
        } else {
            syncRootFolderComputers(root, pFolder);
        }
        return;
    }
    // Detached but not deleted: the item stays in the map, so a later slot_folderAdded finds it
    // and links it again.
    folder->setParentFolder(nullptr);
}

void QOvFolderTreeManager::slot_folderUpdated(OV::OvFolder* pFolder, OV::OvView* pView)
{
    if (!isFolderView(pView) || !pFolder)
        return;
    if (tracing())
        trace(QStringLiteral("QOvFolderTreeManager::slot_folderUpdated: item=%1 view=%2")
              .arg(recordLogForm(pFolder), viewName(pView)));
    const QString id = ovQString(pFolder->getPath());
    // Sent before the item takes over the new values, so a receiver that is called directly still
    // reads the old name from the folder item. It is also sent when the tree has no item for the
    // id.
    if (id == m_currentItemId)
        emit sig_currentFolderUpdated(id);
    QOvInternalTreeFolder* folder = folderItemById(id);
    if (!folder)
        return;
    const QString name = ovQString(pFolder->getDisplayName());
    // An empty name in the record does not wipe out the one that is shown.
    if (!name.isEmpty() && name != folder->name())
        folder->setName(name);
    const bool canShare = pFolder->canShare();
    if (canShare != folder->canShare()) {
        folder->setCanShare(canShare);
        // The folder can have a row under each of several computers, and all of them have to show
        // the change.
        for (QOvFolderTreeWidgetItem* item : folder->itemsByWorkspace())
            folder->setupItem(item);
    }
    // Dropped on every update, whatever has changed, so that lookupFolder does not hand out a path
    // kept from before.
    folder->clearSyncedPath();
    // The mapping to computers can change without an add or a remove, so it is compared again at
    // each update of a root.
    if (pFolder->isRootFolder()) {
        if (auto* top = dynamic_cast<QOvInternalTreeTopLevelFolder*>(folder))
            updateLocalFlag(top, pFolder);
        else if (auto* root = dynamic_cast<QOvInternalTreeRootFolder*>(folder))
            syncRootFolderComputers(root, pFolder);
    }
}

void QOvFolderTreeManager::slot_updatesComplete(OV::OvView* pView)
{
    // From now on expanding and collapsing fit the column's width to its content. The other two
    // views do not count here.
    if (pView && pView == static_cast<OV::OvView*>(m_foldersView))
        m_resizeOnExpand = true;
}

// The current row, expanding, renaming --------------------------------------

void QOvFolderTreeManager::slot_currentItemChanged(QTreeWidgetItem* pCurrent, QTreeWidgetItem*)
{
    auto* item = dynamic_cast<QOvFolderTreeWidgetItem*>(pCurrent);
    // When no row is current, the last id is kept and no signal goes out.
    if (!item || !item->internalItem())
        return;
    m_currentItemId = item->internalItem()->id();
    // The id does not tell a computer from a folder, so the type goes with it: OvNone stands for a
    // computer.
    emit sig_newCurrentItem(m_currentItemId,
                            item->isComputer() ? QOvSdkTypedRecord::OvNone : QOvSdkTypedRecord::OvFolder);
}

void QOvFolderTreeManager::slot_itemExpanded(QTreeWidgetItem* pItem)
{
    auto* item = dynamic_cast<QOvFolderTreeWidgetItem*>(pItem);
    if (!item)
        return;
    if (item->isFolder()) {
        auto* folder = dynamic_cast<QOvInternalTreeFolder*>(item->internalItem());
        OV::OvFolderModule* module = m_host ? m_host->folderModule() : nullptr;
        // The core has to be told through the view that serves this branch, since a folder below
        // Deleted Files belongs to another view than one below a computer.
        OV::OvFoldersView* view = folder ? viewForFolder(folder) : nullptr;
        // The map has to hold this very item under the id; otherwise the core is not asked to
        // expand it.
        if (folder && module && view && m_foldersById.value(folder->id()) == folder)
            module->expandFoldersView(ovWString(folder->id()).c_str(), view);
    }
    // A row without an icon for the open state keeps the one it shows.
    if (!item->openIcon().isNull())
        item->showStateIcon();
    if (m_resizeOnExpand && m_tree)
        m_tree->resizeColumnToContents(0);
}

void QOvFolderTreeManager::slot_itemCollapsed(QTreeWidgetItem* pItem)
{
    auto* item = dynamic_cast<QOvFolderTreeWidgetItem*>(pItem);
    if (!item)
        return;
    if (!item->closedIcon().isNull())
        item->showStateIcon();
    if (m_resizeOnExpand && m_tree)
        m_tree->resizeColumnToContents(0);
}

void QOvFolderTreeManager::slot_editItem(QTreeWidgetItem* pItem)
{
    if (!pItem || !m_tree)
        return;
    // renameCurrentItem edits whatever row is current, so this one has to be made current first.
    // That also sends sig_newCurrentItem if another row was current.
    m_tree->setCurrentItem(pItem);
    renameCurrentItem();
}

// Puts the old name back, tells the reason and then opens the editor again, so that the user can
// try another name. The item must be a folder's row: the cast below does not check it, and
// slot_textChanged has done so before it calls.
void QOvFolderTreeManager::refuseRename(QOvFolderTreeWidgetItem* item, const QString& oldName,
                                        const QString& message)
{
    auto* folder = static_cast<QOvInternalTreeFolder*>(item->internalItem());
    QOvInternalTreeWorkspace* workspace = folder->workspaceOfItem(item);
    // The ids are copied now, since after the box neither the row nor the folder pointer may be
    // relied on.
    const QString folderId = folder->id();
    const QString workspaceId = workspace ? workspace->id() : QString();
    // Done ahead of the box, so that the refused name is not on show behind it.
    item->setText(0, oldName);
    QOvBoxSeam::show(QOvBoxSeam::Warning, m_tree, tr("Error Renaming Folder"), QOvBoxSeam::plainText(message));
    // The row may be gone by the time the editor would open (the box runs
    // an event loop, and so does the queue): look it up again then.
    QMetaObject::invokeMethod(
        this,
        [this, folderId, workspaceId]() {
            QOvInternalTreeFolder* again = folderItemById(folderId);
            if (!again)
                return;
            // An empty id means that the row had no computer, as below a special folder, and the
            // row is then looked up with null. An id that no longer resolves means that the
            // computer was removed meanwhile, and no editor opens.
            QOvInternalTreeWorkspace* computer = workspaceId.isEmpty() ? nullptr : workspaceById(workspaceId);
            if (!workspaceId.isEmpty() && !computer)
                return;
            if (QOvFolderTreeWidgetItem* row = again->itemForWorkspace(computer))
                slot_editItem(row);
        },
        Qt::QueuedConnection);
}

// Runs when the typed text is already in the row, so each way out past the first tests has to
// leave a name there that is saved: the old one, or the repaired one after a successful save. The
// name is checked against the naming rules, the siblings and locked files, in this order, before
// the record is touched.
void QOvFolderTreeManager::slot_textChanged(QModelIndex index)
{
    QOvFolderTreeWidgetItem* item = m_tree ? m_tree->folderItemFromIndex(index) : nullptr;
    if (!item || item->type() != QOvFolderTreeWidgetItem::FolderItem)
        return;
    auto* folder = dynamic_cast<QOvInternalTreeFolder*>(item->internalItem());
    if (!folder)
        return;
    const QString oldName = folder->name();
    const QString newName = item->text(0).trimmed();
    // Compared after trimming, so " Reports " typed over "Reports" is no change, and the row loses
    // the blanks again.
    if (newName.isEmpty() || newName == oldName) {
        item->setText(0, oldName);
        return;
    }
    // Root and special folders keep their names here: only a row whose
    // name was saved may show it.
    QOvInternalTreeFolder* parent = folder->parentFolder();
    if (!parent) {
        item->setText(0, oldName);
        return;
    }
    QString repaired;
    QString problem;
    // From here on the repaired name counts, not the typed one: it is compared with the siblings,
    // saved and shown.
    if (!m_host || !m_host->validateName(folder->id(), newName, &repaired, &problem)) {
        // One arg() call for all three: a name holding "%1" stays literal.
        refuseRename(item, oldName,
                     tr("Cannot rename folder '%1' to '%2'.\n\n%3\n\nPlease choose a different name.")
                         .arg(oldName, newName, problem));
        return;
    }
    // A change of case alone, such as "reports" to "Reports", needs no look at the siblings,
    // because the folder already holds that name among them.
    if (repaired.compare(oldName, Qt::CaseInsensitive) != 0) {
        // Names fold case in the store: "a" and "A" cannot share a folder.
        for (QOvInternalTreeFolder* sibling : parent->children()) {
            if (sibling != folder && sibling->name().compare(repaired, Qt::CaseInsensitive) == 0) {
                refuseRename(item, oldName,
                             tr("Cannot rename folder '%1' to '%2'.\n\nA folder by that name already exists.  "
                                "Please specify a different name.")
                                 .arg(oldName, repaired));
                return;
            }
        }
    }
    QString lockMessage;
    if (m_host->hasLockedLocalFiles(folder->id(), &lockMessage)) {
        refuseRename(item, oldName, tr("Cannot rename folder '%1'.\n\n%2").arg(oldName, lockMessage));
        return;
    }
    OV::OvFoldersView* view = viewForFolder(folder);
    // The record is fetched for this one save and freed on leaving. It comes from the view that
    // serves the folder's branch; without an open view it is null.
    std::unique_ptr<OV::OvFolder> record(view ? view->getFolder(ovWString(folder->id()).c_str()) : nullptr);
    OV::OvSession* session = m_host->session();
    if (!record || !session) {
        // Nothing was saved, so the row keeps the saved name.
        item->setText(0, oldName);
        return;
    }
    // Changes the fetched record only. The folder item keeps its old name until slot_folderUpdated
    // brings the new one, so a failed save has nothing to undo but the row's text.
    record->setDisplayName(ovWString(repaired).c_str());
    if (!session->saveRecord(record.get())) {
        refuseRename(item, oldName,
                     tr("Cannot rename folder '%1' to '%2'.\n\nThe new name could not be saved.").arg(oldName, repaired));
        return;
    }
    // The core reports the saved name as an update; until then the row
    // shows it as saved.
    item->setText(0, repaired);
}

// Cutting colours only the row under the current computer, while clearing goes over all rows of
// the folder, because the user may have gone to another computer in between. If no computer is
// current, as below a special folder, a cut colours all rows too.
void QOvFolderTreeManager::slot_clipboardCutRecordsChanged(QStringList listRecordIds, bool bCleared)
{
    const QColor colour = bCleared ? QColor() : QColor(128, 0, 0);
    QOvInternalTreeWorkspace* computer = currentItemWorkspace();
    for (const QString& id : listRecordIds) {
        QOvInternalTreeFolder* folder = folderItemById(id);
        // The list can hold files and folders that the tree has no item for; they have no row to
        // colour.
        if (!folder)
            continue;
        if (bCleared || !computer) {
            for (QOvFolderTreeWidgetItem* item : folder->itemsByWorkspace())
                item->setForeground(0, QBrush(colour));
        } else if (QOvFolderTreeWidgetItem* item = folder->itemForWorkspace(computer)) {
            item->setForeground(0, QBrush(colour));
        }
    }
}

// Drags and drops of the tree's rows.

QOvInternalTreeFolder* QOvFolderTreeManager::folderOfItem(QTreeWidgetItem* item) const
{
    // A null item passes through the cast as null, so callers may hand in the result of a hit test
    // that found no row.
    auto* row = dynamic_cast<QOvFolderTreeWidgetItem*>(item);
    if (!row || !row->isFolder())
        return nullptr;
    return dynamic_cast<QOvInternalTreeFolder*>(row->internalItem());
}

bool QOvFolderTreeManager::isInDeletedFiles(const QString& id) const
{
    // Deleted Files itself counts as inside, being its own root. Until that folder has been
    // announced, nothing does.
    return m_recycleBinTopFolder && isItemUnder(id, m_recycleBinTopFolder);
}

// A computer's row, or none, gives an end with a null folder, and the drop rules then leave the
// proposed action as it is.
QOvDropEnd QOvFolderTreeManager::dropEnd(QTreeWidgetItem* item) const
{
    QOvDropEnd end;
    end.folder = folderOfItem(item);
    if (end.folder) {
        end.computer = end.folder->workspaceOfItem(item);
        end.inDeletedFiles = isInDeletedFiles(end.folder->id());
    }
    return end;
}

// One row makes one record with its parent. Computer rows give null and so have nothing to drag.
QMimeData* QOvFolderTreeManager::dragData(QTreeWidgetItem* item)
{
    QOvInternalTreeFolder* folder = folderOfItem(item);
    QOvFilesMimeManager* mime = m_host->mimeManager();
    if (!folder || !mime)
        return nullptr;
    const QOvSdkRecordParentPair pair = folder->recordParentPair();
    return mime->newDragData({pair}, pair.parent.id);
}

Qt::DropAction QOvFolderTreeManager::dropActionFor(Qt::DropAction proposed, Qt::KeyboardModifiers modifiers,
                                                   QTreeWidgetItem* source, QTreeWidgetItem* target)
{
    return QOvFolderDropRules::dropActionFor(proposed, modifiers, dropEnd(source), dropEnd(target));
}

// Turns the dragged data into plain records and leaves the decision to the drop rules. Computer
// rows take no drops. Nothing is asked of the user here; that is left to drop().
bool QOvFolderTreeManager::canDrop(const QMimeData* data, QTreeWidgetItem* target, Qt::DropAction action)
{
    QOvInternalTreeFolder* folder = folderOfItem(target);
    if (!folder || !data)
        return false;
    // Files from other programs: the drop itself tells what becomes of them.
    if (!data->hasFormat(QOvFilesMimeData::internalFormat()))
        return true;
    QOvShellInterface* shell = m_host->shell();
    const bool connected = shell && shell->isConnected();
    // A drag that began in this process still is the original object and can be asked directly.
    // From another process only the bytes arrive, so the pairs are parsed out of them.
    const auto* own = qobject_cast<const QOvFilesMimeData*>(data);
    const QList<QOvSdkRecordParentPair> pairs =
        own ? own->recordPairs() : QOvFilesMimeData::parsePairs(data->data(QOvFilesMimeData::internalFormat()));
    // Asked only when it matters: it may expand the folders first. Data of
    // another process cannot tell, and counts as not here.
    const bool local = action != Qt::CopyAction || connected || (own && own->allLocallyAvailable());
    QList<QOvDraggedRecord> records;
    records.reserve(pairs.size());
    for (const QOvSdkRecordParentPair& pair : pairs) {
        QOvDraggedRecord record;
        record.isFolder = pair.record.type == QOvSdkTypedRecord::OvFolder;
        record.id = pair.record.id;
        record.parentId = pair.parent.id;
        record.deleted = pair.record.deleted;
        // Null for a folder that the tree does not know. canDropRecords then leaves out the move
        // test for it, as there is no place in the tree to compare.
        record.folder = record.isFolder ? folderItemById(pair.record.id) : nullptr;
        record.inDeletedFiles = record.isFolder && isInDeletedFiles(pair.record.id);
        // One answer for the whole drag: offline, a single item that is not on this computer makes
        // the copy impossible for all. For a move, or while connected, it is simply true and the
        // rules do not look at it.
        record.hasLocalFiles = local;
        records.append(record);
    }
    return QOvFolderDropRules::canDropRecords(records, folder, isInDeletedFiles(folder->id()), action, connected);
}

// Carries out a drop by handing the data and the target's id to the mime manager, after the
// questions that only Deleted Files raises. False means that nothing was dropped.
bool QOvFolderTreeManager::drop(const QMimeData* data, QTreeWidgetItem* target, Qt::DropAction action)
{
    QOvInternalTreeFolder* folder = folderOfItem(target);
    QOvFilesMimeManager* mime = m_host->mimeManager();
    if (!folder || !data || !mime)
        return false;
    const QString id = folder->id();
    if (isInDeletedFiles(id)) {
        // canDrop lets files from other programs through on any folder, so that this message can
        // tell the user why they are not taken here.
        if (!data->hasFormat(QOvFilesMimeData::internalFormat())) {
            QOvBoxSeam::show(QOvBoxSeam::Information, m_tree, tr("Import Unsuccessful"),
                             tr("Cannot import files into the 'Deleted Files' folder."));
            return false;
        }
        // Asked before the mime manager gets the data, so a refusal leaves the records where they
        // are.
        if (!m_host->confirmMoveToDeletedFiles())
            return false;
    }
    // Counts as handled, although nothing is passed on.
    if (action == Qt::IgnoreAction)
        return true;
    return mime->drop(data, id, action);
}
