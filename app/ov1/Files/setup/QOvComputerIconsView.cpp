#include "QOvComputerIconsView.h"

#include <algorithm>

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScrollBar>

namespace {

// The selection frame sits just inside the cell, drawn with this width.
constexpr int kFrameInset = 2;
constexpr int kFrameSize = 72;
constexpr int kFramePenWidth = 3;
constexpr qreal kFrameRoundness = 12.0;

QPixmap cachedPixmap(const QString& path)
{
    QPixmap pixmap;
    if (!QPixmapCache::find(path, &pixmap)) {
        pixmap.load(path);
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

} // namespace

QOvComputerIconsView::QOvComputerIconsView(QWidget* parent)
    : QAbstractItemView(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
}

void QOvComputerIconsView::setModel(QAbstractItemModel* model)
{
    if (m_connectedModel) {
        disconnect(m_connectedModel, &QAbstractItemModel::layoutChanged, this,
                   &QOvComputerIconsView::slot_layoutChanged);
        disconnect(m_connectedModel, &QAbstractItemModel::rowsRemoved, this, &QOvComputerIconsView::slot_rowsRemoved);
    }
    QAbstractItemView::setModel(model);
    m_connectedModel = model;
    if (model) {
        connect(model, &QAbstractItemModel::layoutChanged, this, &QOvComputerIconsView::slot_layoutChanged);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &QOvComputerIconsView::slot_rowsRemoved);
    }
    rebuildItems();
    relayout();
}

void QOvComputerIconsView::rebuildItems()
{
    m_items.clear();
    QAbstractItemModel* itemModel = model();
    if (!itemModel)
        return;
    const QModelIndex root = rootIndex();
    const int count = itemModel->rowCount(root);
    m_items.reserve(count);
    for (int row = 0; row < count; ++row)
        m_items.append(QPersistentModelIndex(itemModel->index(row, 0, root)));
}

void QOvComputerIconsView::relayout()
{
    m_columns = std::max(width() / kCellSize, 1);
    const int count = m_items.size();
    m_rows = (count + m_columns - 1) / m_columns;
    m_contentWidth = 2 * kMargin + m_columns * kCellSize;
    m_contentHeight = m_rows * kCellSize + 2 * kMargin;
    const QSize area = viewport()->size();
    verticalScrollBar()->setRange(0, std::max(m_contentHeight - area.height(), 0));
    verticalScrollBar()->setPageStep(area.height());
    verticalScrollBar()->setSingleStep(kCellSize);
    horizontalScrollBar()->setRange(0, std::max(m_contentWidth - area.width(), 0));
    horizontalScrollBar()->setPageStep(area.width());
    viewport()->update();
}

QRect QOvComputerIconsView::itemRect(int position) const
{
    const int column = position % m_columns;
    const int row = position / m_columns;
    return QRect(kMargin + column * kCellSize + kItemInset, kMargin + row * kCellSize + kItemInset,
                 kCellSize - 2 * kItemInset, kCellSize - 2 * kItemInset);
}

int QOvComputerIconsView::positionOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i) == index)
            return i;
    }
    return -1;
}

QRect QOvComputerIconsView::visualRect(const QModelIndex& index) const
{
    const int position = positionOf(index);
    if (position < 0)
        return QRect();
    return itemRect(position).translated(-horizontalOffset(), -verticalOffset());
}

void QOvComputerIconsView::scrollTo(const QModelIndex& index, ScrollHint)
{
    const QRect rect = visualRect(index);
    if (rect.isEmpty())
        return;
    const QRect area = viewport()->rect();
    // The left and top edges win when the item does not fit.
    if (rect.left() < area.left() || rect.width() > area.width())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + rect.left() - area.left());
    else if (rect.right() > area.right())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + rect.right() - area.right());
    if (rect.top() < area.top() || rect.height() > area.height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect.top() - area.top());
    else if (rect.bottom() > area.bottom())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect.bottom() - area.bottom());
    viewport()->update();
}

QModelIndex QOvComputerIconsView::indexAt(const QPoint& point) const
{
    const int x = point.x() + horizontalOffset();
    const int y = point.y() + verticalOffset();
    if (x < kMargin || x >= m_contentWidth - kMargin || y < kMargin || y >= m_contentHeight - kMargin)
        return QModelIndex();
    const int position = ((y - kMargin) / kCellSize) * m_columns + (x - kMargin) / kCellSize;
    if (position >= m_items.size())
        return QModelIndex();
    return m_items.at(position);
}

void QOvComputerIconsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QVector<int>& roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    viewport()->update();
}

void QOvComputerIconsView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    rebuildItems();
    relayout();
}

void QOvComputerIconsView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (!model() || parent != rootIndex())
        return;
    for (int row = start; row <= end; ++row)
        m_items.removeAll(QPersistentModelIndex(model()->index(row, 0, parent)));
}

void QOvComputerIconsView::slot_layoutChanged()
{
    rebuildItems();
    relayout();
}

void QOvComputerIconsView::slot_rowsRemoved(const QModelIndex&, int, int)
{
    rebuildItems();
    relayout();
}

bool QOvComputerIconsView::edit(const QModelIndex&, EditTrigger, QEvent*)
{
    return false;
}

QModelIndex QOvComputerIconsView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = m_items.size();
    if (count == 0)
        return QModelIndex();
    int position = std::max(positionOf(currentIndex()), 0);
    switch (cursorAction) {
    case MoveUp:
        position = std::max(position - m_columns, 0);
        break;
    case MoveDown:
        position = std::min(position + m_columns, count - 1);
        break;
    case MoveLeft:
        position = std::max(position - 1, 0);
        break;
    case MoveRight:
        position = std::min(position + 1, count - 1);
        break;
    default:
        break;
    }
    viewport()->update();
    return m_items.at(position);
}

int QOvComputerIconsView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int QOvComputerIconsView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool QOvComputerIconsView::isIndexHidden(const QModelIndex& index) const
{
    return positionOf(index) < 0;
}

void QOvComputerIconsView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags)
{
    // The press and the cursor keys choose the item; a rubber band chooses
    // nothing.
    viewport()->update();
}

QRegion QOvComputerIconsView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            for (int column = range.left(); column <= range.right(); ++column)
                region += visualRect(model()->index(row, column, range.parent()));
        }
    }
    return region;
}

void QOvComputerIconsView::paintEvent(QPaintEvent* event)
{
    if (m_items.isEmpty() || !model())
        return;
    const QRect exposed = event->rect().translated(horizontalOffset(), verticalOffset());
    if (!exposed.intersects(QRect(0, 0, m_contentWidth, m_contentHeight)))
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-horizontalOffset(), -verticalOffset());
    const int firstRow = std::max((exposed.top() - kMargin) / kCellSize, 0);
    const int lastRow = std::min((exposed.bottom() - kMargin) / kCellSize, m_rows - 1);
    QItemSelectionModel* selection = selectionModel();
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < m_columns; ++column) {
            const int position = row * m_columns + column;
            if (position >= m_items.size())
                break;
            const QModelIndex index = m_items.at(position);
            const QRect rect = itemRect(position);
            const QPixmap pixmap = cachedPixmap(model()->data(index, Qt::UserRole).toString());
            painter.drawPixmap(rect.topLeft() + QPoint(kPictureOffset, kPictureOffset), pixmap);
            if (selection && selection->isSelected(index)) {
                const QPen previous = painter.pen();
                painter.setPen(QPen(m_selectionColor, kFramePenWidth));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRect(rect.left() + kFrameInset, rect.top() + kFrameInset, kFrameSize,
                                              kFrameSize),
                                        kFrameRoundness, kFrameRoundness);
                painter.setPen(previous);
            }
        }
    }
}

void QOvComputerIconsView::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    relayout();
}

void QOvComputerIconsView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && selectionModel())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void QOvComputerIconsView::mouseMoveEvent(QMouseEvent*)
{
}

void QOvComputerIconsView::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
}
