/*
 * Fills a folder tree step by step as the user opens it, with the disk work done on the crawler's
 * thread. A new item asks for a limited crawl, whose one answer becomes a placeholder child that
 * gives it an arrow; expanding it asks for the full listing, which takes over or replaces the
 * placeholder. Requests leave through sig_crawl, and answers return to slot_addPath and
 * slot_crawlerDone, matched to items through m_itemsById. The path lists shared with the crawler's
 * filter are guarded by m_mutex. m_suppressItemChanged separates the tree's own check and icon
 * changes from the user's clicks.
 */
#include "QOvFolderSelectionTree.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QTreeWidgetItem>

#include "QOvLoggerInterface.h"
#include "QOvSyncDestination.h"
#include "QOvUiUtil.h"

namespace {

void selectionTreeLog(int level, const QString& line)
{
    if (uiLogger && uiLogger->logLevel() >= level)
        uiLogger->log(level, line);
}

bool selectionTreeTracing()
{
    return uiLogger && uiLogger->logLevel() > 7;
}

const char* const kFolderClosedIcon = ":/images/folder_close_sm.png";
const char* const kFolderOpenIcon = ":/images/folder_open_sm.png";

} // namespace

// Runs on the crawler's thread while the crawler holds its own mutex, so the locks are taken in
// the order crawler, then tree. Calling the crawler's quit or requestStop with m_mutex held would
// reverse that order and could deadlock. The lookup is by exact string, so stored paths have to be
// spelled as the crawler reports them, with native separators.
bool QOvFolderSelectionTree::TreeFilter::acceptPath(const QString& path)
{
    QMutexLocker lock(&m_tree->m_mutex);
    if (m_tree->m_excludedPaths.contains(path)) {
        selectionTreeLog(6, QStringLiteral("TreeFilter::acceptPath: Rejecting %1 because it's an excluded path.").arg(path));
        return false;
    }
    if (m_tree->m_hiddenPaths.contains(path)) {
        selectionTreeLog(6, QStringLiteral("TreeFilter::acceptPath: Rejecting %1 because it's a hidden path.").arg(path));
        return false;
    }
    return true;
}

// The crawler receives the filter in its constructor and starts its thread there, so m_filter must
// be initialised first, which depends on the order of the member declarations.
QOvFolderSelectionTree::QOvFolderSelectionTree(QWidget* parent)
    : QTreeWidget(parent), m_filter(new TreeFilter(this)), m_crawler(new QOvFolderCrawler(m_filter))
{
    setObjectName(QStringLiteral("QOvFolderSelectionTree"));
    header()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(2);
    // Column 1 carries an item's path, id, kind and crawl flags. Setting them emits itemChanged
    // too, which is why slot_itemChanged ignores that column.
    setColumnHidden(1, true);
    connect(this, &QTreeWidget::itemChanged, this, &QOvFolderSelectionTree::slot_itemChanged);
    connect(this, &QTreeWidget::itemClicked, this, &QOvFolderSelectionTree::slot_itemClicked);
    connect(this, &QTreeWidget::itemExpanded, this, &QOvFolderSelectionTree::slot_itemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &QOvFolderSelectionTree::slot_itemCollapsed);
    connect(this, &QOvFolderSelectionTree::sig_crawl, m_crawler.data(), &QOvFolderCrawler::slot_crawl,
            Qt::QueuedConnection);
    // By name, not by member pointer: Qt 5 can lose the slot object of a
    // member-pointer connection that goes while the crawler's thread is
    // emitting through it (the tree destroyed mid-crawl), a small leak
    // each time; a connection by name carries no such object.
    connect(m_crawler.data(), SIGNAL(sig_addPath(QString, quint64, bool)), this,
            SLOT(slot_addPath(QString, quint64, bool)), Qt::QueuedConnection);
    connect(m_crawler.data(), SIGNAL(sig_crawlerDone(QString, quint64, bool)), this,
            SLOT(slot_crawlerDone(QString, quint64, bool)), Qt::QueuedConnection);
    // Answers name items by id; an item leaving the tree takes its id along.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &QOvFolderSelectionTree::slot_rowsAboutToBeRemoved);
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this,
            &QOvFolderSelectionTree::slot_modelAboutToBeReset);
}

QOvFolderSelectionTree::~QOvFolderSelectionTree()
{
    // The crawler stops at its next entry and never uses the filter again
    // once quit returns, so the filter can go.
    if (m_crawler)
        m_crawler->quit();
    delete m_filter;
    m_filter = nullptr;
    m_itemsById.clear();
    // The base class tears down the items later, when m_itemsById is already destroyed; the
    // model's signals must not reach the slots here by then.
    disconnect(model(), nullptr, this, nullptr);
}

QString QOvFolderSelectionTree::itemPath(const QTreeWidgetItem* item)
{
    return item ? item->data(1, PathRole).toString() : QString();
}

// Drops one trailing separator so that a root is spelled like the crawled paths: /home/ becomes
// /home. The length test keeps a bare / intact.
QTreeWidgetItem* QOvFolderSelectionTree::addRoot(QString path, const QString& label)
{
    if (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return addFolder(path, nullptr, 0, label);
}

QTreeWidgetItem* QOvFolderSelectionTree::addFolder(const QString& path, QTreeWidgetItem* parent, int kind,
                                                   const QString& label)
{
    if (selectionTreeTracing())
        selectionTreeLog(8, QStringLiteral("addFolder: %1 (parent: %2)")
                                .arg(path, parent ? parent->text(0) : QStringLiteral("none")));
    // Filled in while it belongs to no tree, so these setters emit no itemChanged.
    auto* item = new QTreeWidgetItem;
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(0, Qt::Unchecked);
    // Ids are not reused, so a late answer for a removed item cannot land on a newer one.
    const quint64 id = ++m_lastItemId;
    item->setData(1, PathRole, QDir::toNativeSeparators(path));
    item->setData(1, CrawledRole, false);
    item->setData(1, LimitedRole, false);
    item->setData(1, KindRole, kind);
    item->setData(1, ItemIdRole, id);
    QString text = label;
    const QString dirName = QDir(path).dirName();
    if (kind == 0) {
        if (text.isEmpty())
            text = dirName;
        item->setIcon(0, QIcon(QLatin1String(kFolderClosedIcon)));
    } else {
        if (text.isEmpty()) {
            const QString known = knownFolderName(kind, fileNameFromPath(path));
            // If the folder on disk is called Dokumente and its known name is Documents, the text
            // becomes: Documents  ("Dokumente" folder).
            text = dirName != known ? QStringLiteral("%1  (\"%2\" folder)").arg(known, dirName) : known;
        }
        item->setIcon(0, knownFolderIcon(kind));
    }
    // The root of a file system has no dirName, so / is shown by its path.
    if (text.isEmpty())
        text = path;
    item->setText(0, text);

    m_itemsById.insert(id, item);
    const bool wasSuppressed = m_suppressItemChanged;
    m_suppressItemChanged = true;
    setUpdatesEnabled(false);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    setUpdatesEnabled(true);
    // Comes after the item is attached, because the handlers look at its parent.
    onItemAdded(path, item, false);
    m_suppressItemChanged = wasSuppressed;
    return item;
}

// Affects listings from now on; items already in the tree stay. The lock is needed because a crawl
// may be reading the list at this moment.
void QOvFolderSelectionTree::addExcludedPath(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_excludedPaths.insert(path, true);
}

// The filter treats it like an excluded path, but QOvFolderCustomizeTree also asks isHiddenPath
// before it changes an entry's current state.
void QOvFolderSelectionTree::addHiddenPath(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_hiddenPaths.insert(path, true);
}

bool QOvFolderSelectionTree::isHiddenPath(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    return m_hiddenPaths.contains(path);
}

// LimitedRole says that a limited crawl was requested and its placeholder may exist, CrawledRole
// that the full listing was requested. A full request leaves LimitedRole as it is, which tells the
// first full answer that a placeholder may be waiting.
void QOvFolderSelectionTree::crawl(QTreeWidgetItem* item, bool limited)
{
    item->setData(1, limited ? LimitedRole : CrawledRole, true);
    emit sig_crawl(itemPath(item), item->data(1, ItemIdRole).toULongLong(), limited);
}

// Decides whether a new item gets a limited crawl. A placeholder gets none, which ends the chain:
// otherwise each answer would start another crawl one level deeper.
void QOvFolderSelectionTree::onItemAdded(const QString& path, QTreeWidgetItem* item, bool fullCrawl)
{
    Q_UNUSED(path);
    if (item->data(1, LimitedRole).toBool())
        return;
    if (QTreeWidgetItem* parent = item->parent()) {
        // A child of a folder not yet listed fully is the placeholder of
        // the folder's limited crawl: it only gives the folder its arrow.
        if (!parent->data(1, CrawledRole).toBool())
            return;
        if (parent->data(1, LimitedRole).toBool()) {
            parent->setData(1, LimitedRole, false);
            QTreeWidgetItem* placeholder = parent->child(0);
            // addChild appends, so an older placeholder sits at index 0. If none came, index 0 is
            // the new item itself, which must survive.
            if (placeholder && placeholder != item)
                delete placeholder;
        }
    }
    crawl(item, !fullCrawl);
}

void QOvFolderSelectionTree::mousePressEvent(QMouseEvent* event)
{
    // Only a check change made by this click counts as the click's own.
    m_checkToggled = false;
    QTreeWidget::mousePressEvent(event);
}

// Treated as a second plain press, so a double click does not expand the folder and its second
// click toggles the box again.
void QOvFolderSelectionTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_checkToggled = false;
    QTreeView::mousePressEvent(event);
}

void QOvFolderSelectionTree::slot_itemChanged(QTreeWidgetItem* pItem, int column)
{
    if (column != 0 || m_suppressItemChanged)
        return;
    // The handler may set other boxes, and each of those changes would re-enter this slot without
    // the flag.
    m_suppressItemChanged = true;
    onCheckStateChanged(itemPath(pItem), pItem, pItem->checkState(0));
    m_suppressItemChanged = false;
    // Needs the flag cleared: when the folder is refused, unticking it comes back through this
    // slot, so onCheckStateChanged also takes back what it recorded for the tick.
    checkDestination(pItem);
    // slot_itemClicked follows for the same click and would otherwise toggle the box back.
    m_checkToggled = true;
}

void QOvFolderSelectionTree::slot_itemClicked(QTreeWidgetItem* pItem, int column)
{
    Q_UNUSED(column);
    if (!m_checkToggled && pItem) {
        // A click beside the check box toggles it too.
        if (pItem->checkState(0) == Qt::Unchecked)
            pItem->setCheckState(0, Qt::Checked);
        else if (pItem->checkState(0) == Qt::Checked)
            pItem->setCheckState(0, Qt::Unchecked);
    }
    m_checkToggled = false;
}

void QOvFolderSelectionTree::checkDestination(QTreeWidgetItem* item)
{
    if (item->checkState(0) != Qt::Checked)
        return;
    // A folder ticked inside an already ticked one is covered by it and
    // was tested with it.
    QTreeWidgetItem* parent = item->parent();
    if (parent && parent->checkState(0) == Qt::Checked)
        return;
    const QString path = itemPath(item);
    if (QOvSyncDestination::confirm(this, path, m_protectedPaths, m_driveSources))
        return;
    item->setCheckState(0, Qt::Unchecked);
}

// Below a parent that is ticked or partially ticked the item is covered already, so a click leaves
// it with the partial mark. QOvFolderCustomizeTree replaces this rule with its own.
void QOvFolderSelectionTree::onCheckStateChanged(const QString& path, QTreeWidgetItem* item, int state)
{
    Q_UNUSED(path);
    QTreeWidgetItem* parent = item->parent();
    if (parent && parent->checkState(0) != Qt::Unchecked)
        item->setCheckState(0, Qt::PartiallyChecked);
    else
        setSubtreeCheckState(item, static_cast<Qt::CheckState>(state));
}

// Changes the descendants level by level, not the item itself. A child that already has the state
// is passed over with its whole subtree: ticking /a while /a/b is ticked and /a/b/c is not leaves
// /a/b/c unticked.
void QOvFolderSelectionTree::setSubtreeCheckState(QTreeWidgetItem* item, Qt::CheckState state)
{
    const bool wasSuppressed = m_suppressItemChanged;
    m_suppressItemChanged = true;
    QList<QTreeWidgetItem*> queue{item};
    while (!queue.isEmpty()) {
        QTreeWidgetItem* next = queue.takeFirst();
        for (int i = 0; i < next->childCount(); ++i) {
            QTreeWidgetItem* child = next->child(i);
            if (child->checkState(0) != state) {
                child->setCheckState(0, state);
                queue.append(child);
            }
        }
    }
    m_suppressItemChanged = wasSuppressed;
}

void QOvFolderSelectionTree::slot_itemExpanded(QTreeWidgetItem* pItem)
{
    // The flag stays set, so opening the folder again requests nothing and shows the items it
    // already has.
    if (!pItem->data(1, CrawledRole).toBool())
        crawl(pItem, false);
    // A new icon in column 0 emits itemChanged as well and would be taken for a change of the
    // check box.
    const bool wasSuppressed = m_suppressItemChanged;
    m_suppressItemChanged = true;
    if (pItem->data(1, KindRole).toInt() == 0)
        pItem->setIcon(0, QIcon(QLatin1String(kFolderOpenIcon)));
    m_suppressItemChanged = wasSuppressed;
    resizeColumnToContents(0);
}

void QOvFolderSelectionTree::slot_itemCollapsed(QTreeWidgetItem* pItem)
{
    const bool wasSuppressed = m_suppressItemChanged;
    m_suppressItemChanged = true;
    if (pItem->data(1, KindRole).toInt() == 0)
        pItem->setIcon(0, QIcon(QLatin1String(kFolderClosedIcon)));
    m_suppressItemChanged = wasSuppressed;
    resizeColumnToContents(0);
}

// For a folder with the sub-folders x and y, the limited answer x becomes the placeholder. After
// expansion the full answer x finds it, keeps it and requests its limited crawl; y then goes
// through addFolder.
void QOvFolderSelectionTree::slot_addPath(QString strPath, quint64 uParentId, bool bLimited)
{
    QTreeWidgetItem* parent = m_itemsById.value(uParentId);
    if (!parent) {
        if (selectionTreeTracing())
            selectionTreeLog(8, QStringLiteral("slot_addPath: %1 arrived after its folder left the tree").arg(strPath));
        return;
    }
    if (bLimited && parent->data(1, CrawledRole).toBool()) {
        // The folder was expanded before its first answer came: the full
        // listing that follows lists this folder too, against the paths
        // excluded and hidden by then.
        return;
    }
    if (!bLimited && parent->data(1, LimitedRole).toBool()) {
        // The first answer of the full listing meets the placeholder of the
        // limited one: the same folder stays and gets its own limited crawl;
        // another one (the placeholder vanished or is excluded now) goes.
        parent->setData(1, LimitedRole, false);
        if (QTreeWidgetItem* placeholder = parent->child(0)) {
            if (itemPath(placeholder) == strPath) {
                crawl(placeholder, true);
                return;
            }
            // If the placeholder's folder is still there and accepted, the full listing reports it
            // in its turn, so keeping it here would show it twice.
            delete placeholder;
        }
    }
    addFolder(strPath, parent, 0, QString());
}

// The first answer of a full listing clears LimitedRole, so a flag still set at the end means that
// no folder came. Without a placeholder child(0) is null and the delete does nothing.
void QOvFolderSelectionTree::dropPlaceholder(QTreeWidgetItem* parent)
{
    if (!parent->data(1, LimitedRole).toBool())
        return;
    parent->setData(1, LimitedRole, false);
    delete parent->child(0);
}

// Queued signals from the crawler keep their order, so the answers of this crawl have been handled
// by now. sig_crawlerDone goes out for limited crawls too, and even when the item is gone.
void QOvFolderSelectionTree::slot_crawlerDone(QString strPath, quint64 uParentId, bool bLimited)
{
    QTreeWidgetItem* parent = m_itemsById.value(uParentId);
    // A full listing that brought nothing leaves no placeholder behind.
    if (parent && !bLimited)
        dropPlaceholder(parent);
    if (parent && parent->isExpanded())
        resizeColumnToContents(0);
    emit sig_crawlerDone(strPath);
}

void QOvFolderSelectionTree::forgetSubtree(QTreeWidgetItem* item)
{
    QList<QTreeWidgetItem*> queue{item};
    while (!queue.isEmpty()) {
        QTreeWidgetItem* next = queue.takeFirst();
        m_itemsById.remove(next->data(1, ItemIdRole).toULongLong());
        for (int i = 0; i < next->childCount(); ++i)
            queue.append(next->child(i));
    }
}

// Has to act before the removal, while the indexes still lead to items. The signal names just the
// top rows, but their descendants leave with them, hence the walk in forgetSubtree.
void QOvFolderSelectionTree::slot_rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (QTreeWidgetItem* item = itemFromIndex(model()->index(row, 0, parent)))
            forgetSubtree(item);
    }
}

// A reset drops the items without a signal per row. m_lastItemId runs on, so ids handed out before
// it stay unmatched.
void QOvFolderSelectionTree::slot_modelAboutToBeReset()
{
    m_itemsById.clear();
}
