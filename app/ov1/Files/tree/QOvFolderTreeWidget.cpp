/*
 * Shows the folder tree, keeps its top-level rows in order, widens itself to fit their names, and
 * turns Qt's drag events into questions for the drop handler. Each top-level row inserted through
 * the sorted insert has its order key in a list parallel to the rows, so inserting and removing
 * must change both together. Row signals lead to one deferred width fit. During a drag, the
 * handler first turns the proposed action into the one to use, then judges or performs it; the
 * widget itself just draws the outline and leaves the rows where they are.
 */
#include "QOvFolderTreeWidget.h"

#include <QCursor>
#include <QDrag>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTimer>

#include "QOvFilesMimeManager.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvStringDelegate.h"

QOvFolderTreeWidget::QOvFolderTreeWidget(QWidget* parent)
    : QTreeWidget(parent), m_delegate(new QOvStringDelegate(this))
{
    setRootIsDecorated(true);
    setItemsExpandable(true);
    header()->hide();
    setSortingEnabled(false);
    // Renaming starts only by command, never by a click on a row.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DragDrop);
    // A closed row that a drag rests on opens after 750 ms, so nested folders can be reached
    // without dropping first.
    setAutoExpandDelay(750);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setIconSize(QSize(19, 17));
    // The view does not take ownership of a delegate; this one is freed as a child of the widget.
    setItemDelegateForColumn(0, m_delegate);
    // The widget has no meta-object of its own: the width follows the rows
    // through functors.
    const auto fit = [this] { scheduleFit(); };
    connect(model(), &QAbstractItemModel::rowsInserted, this, fit);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, fit);
    connect(model(), &QAbstractItemModel::dataChanged, this, fit);
    connect(model(), &QAbstractItemModel::layoutChanged, this, fit);
    connect(this, &QTreeView::expanded, this, fit);
    connect(this, &QTreeView::collapsed, this, fit);
}

void QOvFolderTreeWidget::scheduleFit()
{
    // A tree filled with thousands of rows measures its names once.
    if (m_fitPending)
        return;
    m_fitPending = true;
    // The zero timer runs once control is back in the event loop, after the whole burst of row
    // changes. With the widget as context, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before measuring, so that a row change set off by the fit itself can schedule
        // another one.
        m_fitPending = false;
        fitNameColumn();
    });
}

void QOvFolderTreeWidget::fitNameColumn()
{
    // The names' own width, not the column's: the last column stretches to
    // the viewport.
    const int names = sizeHintForColumn(0);
    if (names <= 0)
        return;
    int chrome = 2 * frameWidth();
    if (verticalScrollBar()->isVisible())
        chrome += verticalScrollBar()->sizeHint().width();
    // With names 300 wide, a frame of 1 on each side and a scroll bar of 17, this gives 319; names
    // of 350 would give 369 and are held at 360.
    const int wanted = qMin(names + chrome, kMaximumFittedWidth);
    // The minimum width just grows: collapsing or removing long rows does not narrow the pane
    // again.
    if (wanted > minimumWidth())
        setMinimumWidth(wanted);
}

// With keys 0, 1, 1, 5 and texts "Me", "Alpha", "Delta", "Deleted Files", a new "beta" of key 1
// passes "Me" for its smaller key and "Alpha" for its text, then stops at "Delta": position 2. The
// scan relies on the rows already being in this order.
int QOvFolderTreeWidget::sortedPosition(const QList<int>& keys, const QStringList& texts, int key,
                                        const QString& text)
{
    int position = 0;
    const int count = qMin(keys.size(), texts.size());
    while (position < count) {
        const int other = keys.at(position);
        if (other > key)
            break;
        if (other == key && QString::compare(texts.at(position), text, Qt::CaseInsensitive) > 0)
            break;
        ++position;
    }
    return position;
}

void QOvFolderTreeWidget::insertTopLevelItemSorted(int key, QTreeWidgetItem* item)
{
    QStringList texts;
    texts.reserve(topLevelItemCount());
    for (int i = 0; i < topLevelItemCount(); ++i)
        texts.append(topLevelItem(i)->text(0));
    const int position = sortedPosition(m_orderKeys, texts, key, item->text(0));
    insertTopLevelItem(position, item);
    // The key goes in at the row's own position, before expanding and selecting below send
    // signals, so their receivers find keys and rows in step.
    m_orderKeys.insert(position, key);
    if (key == ThisComputerKey) {
        item->setExpanded(true);
        setCurrentItem(item);
    }
}

void QOvFolderTreeWidget::removeTopLevelItem(QTreeWidgetItem* item)
{
    const int position = indexOfTopLevelItem(item);
    if (position < 0)
        return;
    // Taking the row out does not delete it; the item belongs to the caller afterwards.
    takeTopLevelItem(position);
    if (position < m_orderKeys.size())
        m_orderKeys.removeAt(position);
}

QOvFolderTreeWidgetItem* QOvFolderTreeWidget::folderItemFromIndex(const QModelIndex& index) const
{
    // An invalid index gives a null item. The type check has to come before the static cast, which
    // verifies nothing at run time.
    QTreeWidgetItem* item = itemFromIndex(index);
    // Every row of this tree with one of these types is a folder tree item.
    if (!item || (item->type() != QOvFolderTreeWidgetItem::ComputerItem &&
                  !QOvFolderTreeWidgetItem::isFolderType(item->type())))
        return nullptr;
    return static_cast<QOvFolderTreeWidgetItem*>(item);
}

void QOvFolderTreeWidget::setDropHighlight(const QRect& rect)
{
    // Drag moves arrive in quick succession over the same row; an unchanged rectangle costs no
    // repaint.
    if (rect == m_dropHighlight)
        return;
    m_dropHighlight = rect;
    viewport()->update();
}

void QOvFolderTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem rowOption = option;
    // An invalid parent index marks a top-level row. The sizes are set on a copy of the option, so
    // they hold for this row's painting alone.
    if (!index.parent().isValid()) {
        // Computers and the special folders stand out: large icon, bold.
        rowOption.decorationSize = QSize(24, 24);
        rowOption.font.setBold(true);
    } else {
        rowOption.decorationSize = QSize(19, 17);
    }
    QTreeWidget::drawRow(painter, rowOption, index);
}

void QOvFolderTreeWidget::paintEvent(QPaintEvent* event)
{
    // The rows are painted first so that the outline lies on top of them.
    QTreeWidget::paintEvent(event);
    if (m_dropHighlight.isNull())
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(Qt::black));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m_dropHighlight);
}

QStringList QOvFolderTreeWidget::mimeTypes() const
{
    return QOvFilesMimeManager::acceptedMimeTypes();
}

QMimeData* QOvFolderTreeWidget::mimeData(const QList<QTreeWidgetItem*> items) const
{
    // One folder row at a time leaves the tree.
    if (items.size() != 1 || !m_dropHandler)
        return nullptr;
    return m_dropHandler->dragData(items.first());
}

Qt::DropActions QOvFolderTreeWidget::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

void QOvFolderTreeWidget::startDrag(Qt::DropActions)
{
    QList<QTreeWidgetItem*> items;
    for (QTreeWidgetItem* item : selectedItems()) {
        if (item->flags() & Qt::ItemIsDragEnabled)
            items.append(item);
    }
    // Null unless exactly one draggable row is selected and the handler gives data for it, so
    // taking the first item below is valid.
    QMimeData* data = mimeData(items);
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect area = visualItemRect(items.first()).intersected(viewport()->rect());
    if (!area.isEmpty()) {
        // The row as it is shown, faint.
        const QPixmap row = viewport()->grab(area);
        QPixmap image(row.size());
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(100.0 / 255.0);
        painter.drawPixmap(0, 0, row);
        painter.end();
        drag->setPixmap(image);
        // The cursor's offset inside the row: with the row at (0, 40) and the cursor at (30, 48)
        // it is (30, 8), which keeps the picture where the row was grabbed.
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
    }
    // Whatever the drop did, the rows stay: they follow the account, which
    // tells the tree of a move itself (the base class would take them out).
    drag->exec(supportedDropActions());
}

Qt::DropAction QOvFolderTreeWidget::dropActionOnto(QTreeWidgetItem* target, Qt::DropAction proposed,
                                                   Qt::KeyboardModifiers modifiers) const
{
    // Callers check the handler before coming here, as it is used without a test. The source is
    // null when nothing is selected.
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QTreeWidgetItem* source = selected.isEmpty() ? nullptr : selected.first();
    return m_dropHandler->dropActionFor(proposed, modifiers, source, target);
}

void QOvFolderTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // The base class runs first because it scrolls at the edges, starts the auto-expand delay and
    // works out the drop indicator position tested below. Its accept or ignore is then overruled.
    QTreeWidget::dragMoveEvent(event);
    QTreeWidgetItem* item = itemAt(event->pos());
    if (!item || !m_dropHandler || dropIndicatorPosition() != QAbstractItemView::OnItem) {
        setDropHighlight(QRect());
        event->ignore();
        return;
    }
    // A one-pixel pen draws past the right and bottom of its rectangle, so a 200 by 20 row is
    // outlined as 199 by 19 to stay inside it.
    setDropHighlight(visualItemRect(item).adjusted(0, 0, -1, -1));
    const Qt::DropAction action = dropActionOnto(item, event->proposedAction(), event->keyboardModifiers());
    // Set before accepting, and accepted with accept() rather than acceptProposedAction(), which
    // would put the proposed action back.
    event->setDropAction(action);
    if (m_dropHandler->canDrop(event->mimeData(), item, action))
        event->accept();
    else
        event->ignore();
}

void QOvFolderTreeWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTreeWidget::dragLeaveEvent(event);
    setDropHighlight(QRect());
}

void QOvFolderTreeWidget::dropEvent(QDropEvent* event)
{
    // A drop ends the drag without a leave event, so the outline has to be cleared here as well.
    setDropHighlight(QRect());
    // The base class is not asked: for a drag inside this tree it would
    // move the rows itself, which only the account's own change may do.
    stopAutoScroll();
    // Ends the dragging state and, with the line above, the scrolling that the base class's own
    // drop handling would otherwise have ended.
    setState(QAbstractItemView::NoState);
    QTreeWidgetItem* item = itemAt(event->pos());
    if (!item || !m_dropHandler) {
        event->ignore();
        return;
    }
    const Qt::DropAction action = dropActionOnto(item, event->proposedAction(), event->keyboardModifiers());
    event->setDropAction(action);
    if (m_dropHandler->drop(event->mimeData(), item, action))
        event->accept();
    else
        event->ignore();
}
