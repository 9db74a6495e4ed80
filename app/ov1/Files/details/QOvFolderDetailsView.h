// The details list: a flat tree view over the details model (through the
// widget's sort proxy) that adds a rubber band for selecting rows from any
// point of the list, the outline of the row a drag would drop on, and the
// rules for what may be dropped where. Owned by the details widget; GUI
// thread only.
#pragma once

#include <functional>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTreeView>

#include "QOvSdkTypedRecord.h"

class QMimeData;
struct QOvDetailsListState;

class QOvFolderDetailsView : public QTreeView
{
    Q_OBJECT

public:
    // What the drop rules need of the plug-in, asked at each drag move: the
    // action state of the moment and whether the program is online.
    struct Context {
        std::function<QOvDetailsListState()> listState;
        std::function<bool()> connected;
        // The list's row (column 0, in the view's model) of a record id;
        // invalid when the list does not show it.
        std::function<QModelIndex(const QString&)> rowById;
    };

    QOvFolderDetailsView(const Context& context, const QSize& iconSize, QWidget* parent = nullptr);

    // The program's own drag data: the record/parent pairs it names, in
    // order; empty for other data.
    static bool isOwnData(const QMimeData* data);
    static QList<QOvSdkRecordParentPair> draggedPairs(const QMimeData* data);
    // The format the program's own items travel in.
    static QString ownFormat();

    QRect dropHighlight() const { return m_dropHighlight; }
    // In content coordinates; null when no band is drawn.
    QRect rubberBand() const { return m_band; }

    void keyboardSearch(const QString& search) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum DropVerdict { Refuse, Accept };
    DropVerdict judgeDrop(QDragMoveEvent* event);
    DropVerdict judgeRow(const QModelIndex& index, const QList<QOvSdkRecordParentPair>& dragged, bool own);
    // Every dragged record is on this computer, as far as the list knows
    // (a record the list does not show counts as not local).
    bool draggedAreLocal(const QList<QOvSdkRecordParentPair>& dragged) const;
    void setDropHighlight(const QRect& rect);
    QPoint contentOffset() const;
    QRect bandInViewport(const QRect& band) const;
    void updateBand(const QPoint& viewportPos, bool synthetic);
    QRect rowRect(const QModelIndex& index) const;

    Context m_context;
    QPoint m_pressViewport{-1, -1};
    QPoint m_pressContent{-1, -1};
    QPoint m_lastMove{-1, -1};
    QRect m_dropHighlight;
    QRect m_band;
};
