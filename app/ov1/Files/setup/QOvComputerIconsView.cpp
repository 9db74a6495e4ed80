/*
 * Forwards the model and its data changes to QAbstractItemView and answers the rest of the item
 * view interface with neutral values: invalid indexes, null rectangles, an empty region and zero
 * offsets. No function here writes a member, so a view keeps the starting values given in its
 * class.
 */
#include "QOvComputerIconsView.h"

QOvComputerIconsView::QOvComputerIconsView(QWidget* parent)
    : QAbstractItemView(parent)
{
}

void QOvComputerIconsView::setModel(QAbstractItemModel* model) { QAbstractItemView::setModel(model); }
QRect QOvComputerIconsView::visualRect(const QModelIndex&) const { return QRect(); }
void QOvComputerIconsView::scrollTo(const QModelIndex&, ScrollHint) {}
QModelIndex QOvComputerIconsView::indexAt(const QPoint&) const { return QModelIndex(); }
void QOvComputerIconsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QVector<int>& roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}
void QOvComputerIconsView::rowsInserted(const QModelIndex&, int, int) {}
void QOvComputerIconsView::rowsAboutToBeRemoved(const QModelIndex&, int, int) {}
void QOvComputerIconsView::slot_layoutChanged() {}
void QOvComputerIconsView::slot_rowsRemoved(const QModelIndex&, int, int) {}
// False tells the base class that no editor was opened for the item.
bool QOvComputerIconsView::edit(const QModelIndex&, EditTrigger, QEvent*) { return false; }
// With an invalid index the base class's key handling finds no item to move to, so the current
// item stays as it is.
QModelIndex QOvComputerIconsView::moveCursor(CursorAction, Qt::KeyboardModifiers) { return QModelIndex(); }
int QOvComputerIconsView::horizontalOffset() const { return 0; }
int QOvComputerIconsView::verticalOffset() const { return 0; }
// The base class asks this before it uses an item; false means that no row is ever treated as
// hidden.
bool QOvComputerIconsView::isIndexHidden(const QModelIndex&) const { return false; }
void QOvComputerIconsView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}
QRegion QOvComputerIconsView::visualRegionForSelection(const QItemSelection&) const { return QRegion(); }
void QOvComputerIconsView::paintEvent(QPaintEvent*) {}
void QOvComputerIconsView::resizeEvent(QResizeEvent*) {}
void QOvComputerIconsView::mousePressEvent(QMouseEvent*) {}
void QOvComputerIconsView::mouseMoveEvent(QMouseEvent*) {}
void QOvComputerIconsView::scrollContentsBy(int, int) {}
void QOvComputerIconsView::rebuildItems() {}
void QOvComputerIconsView::relayout() {}
QRect QOvComputerIconsView::itemRect(int) const { return QRect(); }
int QOvComputerIconsView::positionOf(const QModelIndex&) const { return -1; }
