/*
 * Keeps the rows of a folder in step with its parent and root links. setParentFolder moves the
 * rows that can stay, then setRootFolder compares the computers of the old and the new root and
 * adds or removes rows through addWorkspace and removeWorkspace, which pass the call on to the
 * children. They share m_itemsByWorkspace, which holds at most one row per computer. A parent
 * needs its row for a computer before its children get theirs, since a child is placed by looking
 * up the parent's row.
 */
#include "QOvInternalTreeFolder.h"

#include <QIcon>
#include <QTreeWidget>

#include "OvExportedFolder.h"
#include "QOvFolderTreeHost.h"
#include "QOvFolderTreeWidget.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeRootFolder.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvSdkTypedRecord.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"

namespace {

// Parent links followed at most, so that a ring of links in bad data ends.
const int kMaxFolderDepth = 256;

} // namespace

// The record is only read here, not kept: its path becomes the id, and later changes come in
// through setName and setCanShare.
QOvInternalTreeFolder::QOvInternalTreeFolder(QOvFolderTreeHost* host, OV::OvFolder* folder)
    : QOvInternalTreeItemBase(host, ovQString(folder->getPath()), ovQString(folder->getDisplayName())),
      m_canShare(folder->canShare())
{
}

QOvInternalTreeFolder::~QOvInternalTreeFolder()
{
    // A copy, because each child that detaches takes itself out of m_children.
    const QList<QOvInternalTreeFolder*> children = m_children;
    for (QOvInternalTreeFolder* child : children)
        child->setParentFolder(nullptr);
    setParentFolder(nullptr);
}

QString QOvInternalTreeFolder::logForm(const QOvInternalTreeItemBase* item)
{
    if (!item)
        return QStringLiteral("(null)");
    // Only the last part of the id is logged: "/a/b" gives "b", and an id without a slash is
    // logged whole (-1 + 1 = 0).
    const QString& id = item->id();
    return QStringLiteral("('%1','%2')").arg(id.mid(id.lastIndexOf(QLatin1Char('/')) + 1), item->name());
}

QOvSdkRecordParentPair QOvInternalTreeFolder::recordParentPair() const
{
    const QOvSdkTypedRecord record(QOvSdkTypedRecord::OvFolder, m_id, false);
    if (m_parentFolder)
        return QOvSdkRecordParentPair(record, QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, m_parentFolder->id(), false));
    // A detached folder has no parent record to name, so the pair carries an Invalid one with an
    // empty id.
    return QOvSdkRecordParentPair(record, QOvSdkTypedRecord(QOvSdkTypedRecord::Invalid, QString(), false));
}

// The item must have its final text and no parent yet: the text decides the place, and Qt ignores
// an item that already has a parent.
void QOvInternalTreeFolder::insertChildSorted(QTreeWidgetItem* parent, QTreeWidgetItem* item)
{
    // The siblings are kept in this order, so a binary search finds the
    // place: a folder of thousands of sub-folders fills in n log n.
    const QString text = item->text(0);
    int low = 0;
    int high = parent->childCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        // Equal names go on to the right, so a new row lands after its equals. "Beta" into
        // "Alpha", "beta", "Gamma": middle 1 is equal, low becomes 2; middle 2 is greater, high
        // becomes 2; it is inserted at 2.
        if (QString::compare(parent->child(middle)->text(0), text, Qt::CaseInsensitive) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    parent->insertChild(low, item);
}

void QOvInternalTreeFolder::setName(const QString& name)
{
    QOvInternalTreeItemBase::setName(name);
    for (QOvFolderTreeWidgetItem* item : qAsConst(m_itemsByWorkspace)) {
        item->setText(0, name);
        // A row without a parent row is not sorted here, so the new text is enough.
        QTreeWidgetItem* parent = item->parent();
        if (!parent)
            continue;
        // Read before the row is taken out: a removed row loses its expanded state and can't stay
        // current, so both are put back once it is in the tree again.
        QTreeWidget* tree = item->treeWidget();
        const bool wasCurrent = tree && tree->currentItem() == item;
        const bool wasExpanded = item->isExpanded();
        parent->removeChild(item);
        insertChildSorted(parent, item);
        item->setExpanded(wasExpanded);
        if (wasCurrent)
            tree->setCurrentItem(item);
    }
}

QOvFolderTreeWidgetItem* QOvInternalTreeFolder::itemForWorkspace(QOvInternalTreeWorkspace* workspace) const
{
    return m_itemsByWorkspace.value(workspace, nullptr);
}

// Null has two meanings here: the item is not a row of this folder, or it is the row kept under
// the null computer.
QOvInternalTreeWorkspace* QOvInternalTreeFolder::workspaceOfItem(const QTreeWidgetItem* item) const
{
    for (auto it = m_itemsByWorkspace.constBegin(); it != m_itemsByWorkspace.constEnd(); ++it) {
        if (it.value() == item)
            return it.key();
    }
    return nullptr;
}

QOvFolderTreeWidgetItem* QOvInternalTreeFolder::createItem(QOvInternalTreeWorkspace* workspace)
{
    auto* item = new QOvFolderTreeWidgetItem(QOvFolderTreeWidgetItem::FolderItem, this);
    item->setText(0, m_name);
    item->setClosedIcon(QOvFolderTreeWidgetItem::cachedIcon(QStringLiteral(":/images/folder_close_sm.png")));
    // Registered before it is placed, so that itemForWorkspace finds it. The insert replaces an
    // entry for the same computer without deleting that row, so callers first make sure there is
    // none.
    m_itemsByWorkspace.insert(workspace, item);
    return item;
}

// When neither a parent row nor a computer row is found, the row stays outside the tree but
// remains registered; setParentFolder can place it later.
void QOvInternalTreeFolder::placeItem(QOvInternalTreeWorkspace* workspace, QOvFolderTreeWidgetItem* item)
{
    QTreeWidgetItem* parentItem = nullptr;
    if (m_parentFolder)
        parentItem = m_parentFolder->itemForWorkspace(workspace);
    else if (workspace)
        parentItem = workspace->computerItem();
    if (parentItem)
        insertChildSorted(parentItem, item);
}

// Does not touch m_itemsByWorkspace: the caller must have taken the entry out, or it would point
// to a deleted row.
void QOvInternalTreeFolder::removeItem(QOvFolderTreeWidgetItem* item)
{
    if (QTreeWidgetItem* parent = item->parent()) {
        parent->removeChild(item);
    } else if (QTreeWidget* tree = item->treeWidget()) {
        // A top-level row: the folder tree keeps an order key beside each.
        if (auto* folderTree = dynamic_cast<QOvFolderTreeWidget*>(tree))
            folderTree->removeTopLevelItem(item);
        else
            tree->takeTopLevelItem(tree->indexOfTopLevelItem(item));
    }
    delete item;
}

void QOvInternalTreeFolder::addWorkspace(QOvInternalTreeWorkspace* workspace)
{
    if (tracing())
        trace(QStringLiteral("QOvInternalTreeFolder::addWorkspace: item=%1 workspace=%2")
              .arg(logForm(this), logForm(workspace)));
    // Also ends the descent: the children are not visited when this folder already has its row.
    if (m_itemsByWorkspace.contains(workspace))
        return;
    // Set up before it enters the tree: each change to a row in the tree
    // makes the view work out where it shows.
    QOvFolderTreeWidgetItem* item = createItem(workspace);
    setupItem(item);
    // Must come before the children are added, whose placeItem looks for this row.
    placeItem(workspace, item);
    const QList<QOvInternalTreeFolder*> children = m_children;
    for (QOvInternalTreeFolder* child : children)
        child->addWorkspace(workspace);
}

void QOvInternalTreeFolder::removeWorkspace(QOvInternalTreeWorkspace* workspace)
{
    if (tracing())
        trace(QStringLiteral("QOvInternalTreeFolder::removeWorkspace: item=%1 workspace=%2")
              .arg(logForm(this), logForm(workspace)));
    // Taken out of the hash first; when there was no row, the children are left alone as well.
    QOvFolderTreeWidgetItem* item = m_itemsByWorkspace.take(workspace);
    if (!item)
        return;
    // The children's rows first: deleting this row would delete theirs
    // behind their backs.
    const QList<QOvInternalTreeFolder*> children = m_children;
    for (QOvInternalTreeFolder* child : children)
        child->removeWorkspace(workspace);
    removeItem(item);
}

void QOvInternalTreeFolder::setupItem(QOvFolderTreeWidgetItem* item)
{
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
                   Qt::ItemIsEnabled);
    // The icons follow m_canShare at this moment. setCanShare only stores the flag, so existing
    // rows keep their icons until they are set up again.
    if (m_canShare) {
        item->setClosedIcon(QOvFolderTreeWidgetItem::cachedIcon(QStringLiteral(":/images/folder_sh_close_sm.png")));
        item->setOpenIcon(QOvFolderTreeWidgetItem::cachedIcon(QStringLiteral(":/images/folder_sh_open_sm.png")));
    } else {
        item->setClosedIcon(QOvFolderTreeWidgetItem::cachedIcon(QStringLiteral(":/images/folder_close_sm.png")));
        item->setOpenIcon(QOvFolderTreeWidgetItem::cachedIcon(QStringLiteral(":/images/folder_open_sm.png")));
    }
}

// Sets only the downward link; setParentFolder sets the upward one, and the two must agree.
void QOvInternalTreeFolder::addChild(QOvInternalTreeFolder* child)
{
    if (!m_children.contains(child))
        m_children.append(child);
}

// Takes the rows out of the parent's rows but keeps them alive and registered, so that
// setParentFolder can put them under a new parent. m_parentFolder still holds the old parent on
// return; the caller replaces it.
void QOvInternalTreeFolder::detachFromParent()
{
    if (!m_parentFolder)
        return;
    for (auto it = m_itemsByWorkspace.constBegin(); it != m_itemsByWorkspace.constEnd(); ++it) {
        QOvFolderTreeWidgetItem* parentItem = m_parentFolder->itemForWorkspace(it.key());
        if (parentItem && it.value()->parent() == parentItem) {
            parentItem->removeChild(it.value());
            // A parent row left empty is collapsed, so it goes back to its closed icon state
            // rather than staying expanded over nothing.
            if (parentItem->childCount() == 0)
                parentItem->setExpanded(false);
        }
    }
    m_parentFolder->m_children.removeAll(this);
}

void QOvInternalTreeFolder::setParentFolder(QOvInternalTreeFolder* parent)
{
    if (tracing())
        trace(QStringLiteral("QOvInternalTreeFolder::setParentFolder: item=%1 parent=%2").arg(logForm(this), logForm(parent)));
    if (parent == m_parentFolder)
        return;
    if (parent && parent->linksLeadTo(this)) {
        // Only bad data links a folder below itself; following that ring
        // would never end.
        if (tracing())
            trace(QStringLiteral("QOvInternalTreeFolder::setParentFolder: refused, %1 lies inside %2")
                  .arg(logForm(parent), logForm(this)));
        // The folder keeps its old parent and rows, as nothing has been changed yet.
        return;
    }
    detachFromParent();
    m_parentFolder = parent;
    if (parent) {
        parent->addChild(this);
        // Rows for computers that the new parent is shown under are moved, not rebuilt. With the
        // old root on A and B and the new one on B and C, the row for B moves here; setRootFolder
        // then deletes the one for A and makes one for C.
        for (auto it = m_itemsByWorkspace.constBegin(); it != m_itemsByWorkspace.constEnd(); ++it) {
            if (QOvFolderTreeWidgetItem* parentItem = parent->itemForWorkspace(it.key()))
                insertChildSorted(parentItem, it.value());
        }
    }
    QOvInternalTreeRootFolder* root = nullptr;
    if (parent)
        root = parent->rootFolder();
    setRootFolder(root);
}

void QOvInternalTreeFolder::setRootFolder(QOvInternalTreeRootFolder* root)
{
    if (tracing())
        trace(QStringLiteral("QOvInternalTreeFolder::setRootFolder: item=%1 root=%2").arg(logForm(this), logForm(root)));
    if (root == m_rootFolder)
        return;
    // Both lists are taken before m_rootFolder changes, since the old root is reached through it.
    // A null root counts as no computers, so detaching removes the rows of the old root's
    // computers.
    const QList<QOvInternalTreeWorkspace*> before =
        m_rootFolder ? m_rootFolder->workspaces() : QList<QOvInternalTreeWorkspace*>();
    const QList<QOvInternalTreeWorkspace*> after = root ? root->workspaces() : QList<QOvInternalTreeWorkspace*>();
    m_rootFolder = root;
    for (QOvInternalTreeWorkspace* workspace : before) {
        if (!after.contains(workspace))
            removeWorkspace(workspace);
    }
    for (QOvInternalTreeWorkspace* workspace : after) {
        if (!before.contains(workspace))
            addWorkspace(workspace);
    }
    // The descendants carry the same root; their rows followed above.
    QList<QOvInternalTreeFolder*> pending = m_children;
    // Written directly instead of through setRootFolder, which would compare the computers again
    // for each descendant. The walk has no step limit: it ends because the child links form no
    // ring.
    while (!pending.isEmpty()) {
        QOvInternalTreeFolder* folder = pending.takeLast();
        folder->m_rootFolder = root;
        pending.append(folder->m_children);
    }
}

bool QOvInternalTreeFolder::linksLeadTo(const QOvInternalTreeFolder* ancestor) const
{
    const QOvInternalTreeFolder* folder = this;
    // Step 0 tests the folder itself, so a folder leads to itself. For c in b in a, asking c for a
    // tests c, b, a and succeeds at step 2. Past 256 links the answer is false.
    for (int step = 0; folder && step <= kMaxFolderDepth; ++step) {
        if (folder == ancestor)
            return true;
        folder = folder->m_parentFolder;
    }
    return false;
}

QString QOvInternalTreeFolder::syncedPathOf()
{
    // Only a path that was found is kept, so a folder not synced yet asks the host again on each
    // call. A found path stays until clearSyncedPath.
    if (m_syncedPath.isEmpty() && m_host) {
        const QString mapped = m_host->mappedFsPath(m_id);
        QString canonical;
        if (!mapped.isEmpty() && m_host->canonicalFileName(mapped, &canonical))
            m_syncedPath = canonical;
    }
    return m_syncedPath;
}

bool QOvInternalTreeFolder::isInside(QOvInternalTreeFolder* a, QOvInternalTreeFolder* b)
{
    if (!a || !b)
        return false;
    const QString pathA = a->syncedPathOf();
    const QString pathB = b->syncedPathOf();
    if (!pathA.isEmpty() && !pathB.isEmpty())
        // "/s/foo" is not inside "/s/foobar": whole components only.
        return isPathWithin(pathA, pathB);
    // Reached when at least one of the two has no local path; comparing an empty path would say
    // nothing about the folders.
    return a->linksLeadTo(b);
}

void QOvInternalTreeFolder::forgetTreeItems()
{
    // With the links cleared too, the destructor finds no children and no parent and so reaches
    // for no row that is already deleted.
    m_itemsByWorkspace.clear();
    m_children.clear();
    m_parentFolder = nullptr;
    m_rootFolder = nullptr;
}
