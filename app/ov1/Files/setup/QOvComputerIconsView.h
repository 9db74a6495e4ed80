/*
 * Declares an item view for square pictures, with the cell measurements as constants, read-only
 * access to the grid's figures, and the QAbstractItemView overrides that a custom view must
 * supply. The grid's state is held in private members beside the list of items it refers to.
 */
#pragma once

#include <QAbstractItemView>
#include <QColor>
#include <QList>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QRect>
#include <QRegion>

class QPaintEvent;
class QMouseEvent;
class QResizeEvent;

// A grid of 64 x 64 pictures in fixed 86-pixel cells, as many columns as the
// width holds; the selected one gets a rounded frame. Scrolls vertically
// only. Shows the model's top-level rows, the picture path in Qt::UserRole.
class QOvComputerIconsView : public QAbstractItemView
{
    Q_OBJECT
public:
    static constexpr int kItemInset = 5;
    static constexpr int kPictureOffset = 6;
    static constexpr int kMargin = 8;
    static constexpr int kPictureSize = 64;
    // The picture plus inset and offset on both sides: 64 + 2 * (5 + 6) = 86. Changing one of the
    // three constants changes the cell with it.
    static constexpr int kCellSize = kPictureSize + 2 * (kItemInset + kPictureOffset);

    explicit QOvComputerIconsView(QWidget* parent);

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

    // A new view reports 1 column, 0 rows and a content size of -1 by -1, so a caller must expect
    // a negative size here.
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int contentWidth() const { return m_contentWidth; }
    int contentHeight() const { return m_contentHeight; }
    QColor selectionColor() const { return m_selectionColor; }

protected slots:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    // These two are plain slots, not overrides: QAbstractItemView has no virtual slot for a
    // changed layout or for rows already removed. They run only if they are connected or called
    // explicitly.
    void slot_layoutChanged();
    void slot_rowsRemoved(const QModelIndex& parent, int start, int end);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void rebuildItems();
    void relayout();
    // The cell's frame in content coordinates (before scrolling).
    QRect itemRect(int position) const;
    int positionOf(const QModelIndex& index) const;

    // The same blue as the links in the setup wizard: 12, 137, 211 is 0C89D3 in hexadecimal.
    QColor m_selectionColor{12, 137, 211};
    int m_contentWidth = -1;
    int m_contentHeight = -1;
    int m_columns = 1;
    int m_rows = 0;
    // Persistent indexes follow their rows when the model inserts or moves others, and turn
    // invalid when their own row is removed; plain indexes would go stale.
    QList<QPersistentModelIndex> m_items;
    QAbstractItemModel* m_connectedModel = nullptr;
};
