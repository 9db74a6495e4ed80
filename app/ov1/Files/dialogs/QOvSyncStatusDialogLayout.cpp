/*
 * Places the transfer window's items in one column, working from both ends towards the one item
 * that stretches. Items before it are stacked from the top and items after it from the bottom, and
 * it gets what remains, cut down to whole size increments. The layout owns its items, and Qt
 * reaches them through itemAt, takeAt and count.
 */
#include "QOvSyncStatusDialogLayout.h"

#include <algorithm>

#include <QWidget>

namespace {

// Asks the widget directly when there is one, so the height is its plain hint, not the item's own
// version of it.
int preferredItemHeight(QLayoutItem* item)
{
    QWidget* widget = item->widget();
    return widget ? widget->sizeHint().height() : item->sizeHint().height();
}

} // namespace

QOvSyncStatusDialogLayout::QOvSyncStatusDialogLayout(QWidget* parent) : QLayout(parent) {}

// takeAt(0) gives null once the list is empty, which ends the loop. Deleting an item does not
// delete its widget, which belongs to its parent.
QOvSyncStatusDialogLayout::~QOvSyncStatusDialogLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void QOvSyncStatusDialogLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* QOvSyncStatusDialogLayout::itemAt(int index) const
{
    // Qt walks a layout by raising the index until it gets null, so an index out of range must
    // give null and not fail.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* QOvSyncStatusDialogLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int QOvSyncStatusDialogLayout::count() const
{
    return m_items.size();
}

Qt::Orientations QOvSyncStatusDialogLayout::expandingDirections() const
{
    return Qt::Vertical;
}

QSize QOvSyncStatusDialogLayout::sizeHint() const
{
    return minimumSize();
}

QSize QOvSyncStatusDialogLayout::minimumSize() const
{
    // Takes the largest single minimum in each direction, not the sum of the stacked heights. The
    // left margin stands for all four sides here and in setGeometry.
    QSize largest;
    for (QLayoutItem* item : m_items)
        largest = largest.expandedTo(item->minimumSize());
    const int margin = contentsMargins().left();
    return largest + QSize(2 * margin, 2 * margin);
}

void QOvSyncStatusDialogLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const int margin = contentsMargins().left();
    // spacing() can be negative when none is set, which would make the items overlap.
    const int space = std::max(spacing(), 0);
    const int x = rect.x() + margin;
    const int width = std::max(rect.width() - 2 * margin, 0);

    int stretch = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        QWidget* widget = m_items.at(i)->widget();
        if (widget && (widget->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag)) {
            stretch = i;
            break;
        }
    }
    int top = rect.y() + margin;
    const int lastBefore = stretch == -1 ? m_items.size() : stretch;
    for (int i = 0; i < lastBefore; ++i) {
        const int height = preferredItemHeight(m_items.at(i));
        m_items.at(i)->setGeometry(QRect(x, top, width, height));
        top += height + space;
    }
    if (stretch == -1)
        return;
    // One past the last usable pixel, unlike QRect::bottom(), so a plain subtraction gives each
    // item's top.
    int bottom = rect.y() + rect.height() - margin;
    for (int i = m_items.size() - 1; i > stretch; --i) {
        const int height = preferredItemHeight(m_items.at(i));
        bottom -= height;
        m_items.at(i)->setGeometry(QRect(x, bottom, width, height));
        bottom -= space;
    }
    // For a 500 pixel high window with margins of 10, spacing 5 and a 25 pixel button row, bottom
    // ends at 460 and top is 10, leaving 450. With a step of 22 and a base of 0, the remainder 10
    // is dropped and the tabs get 440.
    int height = std::max(bottom - top, 0);
    QWidget* widget = m_items.at(stretch)->widget();
    const int step = widget->sizeIncrement().height();
    const int base = widget->baseSize().height();
    if (step > 1 && height > base)
        height -= (height - base) % step;
    m_items.at(stretch)->setGeometry(QRect(x, top, width, height));
}
