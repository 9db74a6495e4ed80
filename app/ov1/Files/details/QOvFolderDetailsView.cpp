/*
 * Turns a tree view into a flat list in which only the names in column 0 take part in selecting
 * and dragging. A press is remembered in content coordinates, moves grow a band from it, and the
 * release clears it; scrolling replays the last move so that the band keeps up with the content.
 * During a drag each move is first handled by the base class, then judged by judgeDrop and
 * judgeRow, which also set the outline that paintEvent draws over the rows. What the view must
 * know of the selection, the connection and the rows comes through the callbacks in m_context.
 */
#include "QOvFolderDetailsView.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDrag>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include "QOvFilesMimeData.h"
#include "QOvFolderDropRules.h"
#include "QOvFilesContextMenus.h"
#include "QOvFolderDetailsModel.h"

namespace {

constexpr int kViewRolePair = QOvFolderDetailsModel::RecordParentPairRole;
constexpr int kViewRoleLocal = QOvFolderDetailsModel::LocalCopyRole;
constexpr int kViewRoleBundle = QOvFolderDetailsModel::BundleRole;

// The marker of a move the view replays itself while the content scrolls
// under a rubber band.
constexpr Qt::KeyboardModifier kReplayedMove = Qt::GroupSwitchModifier;
constexpr int kDragImageAlpha = 100;
// 64 of 255 is about a quarter, so the rows under the band stay readable.
constexpr int kBandAlpha = 64;

} // namespace

QOvFolderDetailsView::QOvFolderDetailsView(const Context& context, const QSize& iconSize, QWidget* parent)
    : QTreeView(parent), m_context(context)
{
    setItemsExpandable(false);
    setRootIsDecorated(false);
    setSortingEnabled(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragEnabled(true);
    setAcceptDrops(true);
    // judgeDrop reads dropIndicatorPosition(), which the base class keeps current only while the
    // indicator is shown.
    setDropIndicatorShown(true);
    // This holds only until the first change of selection, when selectionChanged chooses the
    // trigger. Editing started from code through edit(index) does not depend on it.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(iconSize);
    // Every row is one line beside a picture of one size: the view need not
    // ask each row for its height (a change to a cell of a long list would
    // measure every cell of every row it touches).
    setUniformRowHeights(true);
}

QString QOvFolderDetailsView::ownFormat()
{
    return QOvFilesMimeData::internalFormat();
}

bool QOvFolderDetailsView::isOwnData(const QMimeData* data)
{
    return data && data->hasFormat(ownFormat());
}

// Data in another format, or a null pointer, gives an empty list, so callers need no check of
// their own.
QList<QOvSdkRecordParentPair> QOvFolderDetailsView::draggedPairs(const QMimeData* data)
{
    if (!isOwnData(data))
        return {};
    return QOvFilesMimeData::parsePairs(data->data(ownFormat()));
}

// Single selection is switched on only for the search, so that the row found replaces the
// selection instead of adding to it. Extended selection must be back before the press below is
// replayed.
void QOvFolderDetailsView::keyboardSearch(const QString& search)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    QTreeView::keyboardSearch(search);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (selectionModel() && selectionModel()->selectedIndexes().size() == 1 && currentIndex().isValid()) {
        // The found row becomes the anchor of a later Shift-click, as if the
        // user had clicked it.
        const QPoint centre = visualRect(currentIndex()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, viewport()->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // No release follows this press, yet it starts no band by itself: mouseMoveEvent wants the
        // left button held as well.
        mousePressEvent(&press);
    }
}

QPoint QOvFolderDetailsView::contentOffset() const
{
    return QPoint(horizontalOffset(), verticalOffset());
}

// The offset is taken at the time of the call, so the result is good only until the next scroll. A
// band whose top is at content y 150 lies at viewport y 50 with an offset of 100, and at 20 once
// the offset is 130.
QRect QOvFolderDetailsView::bandInViewport(const QRect& band) const
{
    return band.translated(-contentOffset());
}

void QOvFolderDetailsView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && index.column() == 0) {
        QTreeView::mousePressEvent(event);
    } else if (selectionModel()) {
        // A press beside the names starts a band, never a drag.
        selectionModel()->clear();
    }
    // Kept for a press on a name too: if the first move already leaves the current name, the press
    // becomes a band after all.
    m_pressViewport = event->pos();
    m_pressContent = event->pos() + contentOffset();
}

// Decides between a drag, which the base class handles, and a band. A move over the current name
// forgets the press, so no band can start until the next one; the base class then gets the
// remaining moves and may make a drag of them.
void QOvFolderDetailsView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex current = currentIndex();
    const bool overCurrentName =
        current.isValid() && visualRect(current.sibling(current.row(), 0)).contains(event->pos());
    if (state() == QAbstractItemView::DraggingState || overCurrentName) {
        m_pressViewport = m_pressContent = QPoint(-1, -1);
        QTreeView::mouseMoveEvent(event);
        return;
    }
    // An x below 0 means that no press is waiting to become a band.
    if (m_pressContent.x() < 0 || !(event->buttons() & Qt::LeftButton)) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    // scrollContentsBy replays a move at this point when the content shifts.
    m_lastMove = event->pos();
    updateBand(event->pos(), event->modifiers() & kReplayedMove);
}

void QOvFolderDetailsView::updateBand(const QPoint& viewportPos, bool synthetic)
{
    // A pointer left of or above the viewport counts as on its edge: (-5, 40) becomes (0, 40).
    const QPoint pointer(qMax(0, viewportPos.x()), qMax(0, viewportPos.y()));
    // One end is fixed to the content and the other follows the pointer. With an offset of (0,
    // 100), a press at content (200, 150) and a pointer at viewport (30, 20) span content x 30 to
    // 200 and y 120 to 150; normalized() allows for dragging up or to the left.
    const QRect band = QRect(m_pressContent, pointer + contentOffset()).normalized();
    const QRect oldBand = m_band;
    m_band = band;
    QItemSelectionModel* selection = selectionModel();
    if (selection && model()) {
        const QRect inViewport = bandInViewport(band);
        const QModelIndex corner = indexAt(inViewport.topLeft());
        // The top left corner of the band must lie on a name. A band drawn wholly over the other
        // columns, or below the last row, selects nothing and drops what was selected.
        if (!corner.isValid() || corner.column() != 0) {
            selection->clearSelection();
        } else {
            // The names of the rows the band touches; the band's earlier
            // rows make way for them.
            QItemSelection rows;
            for (int row = 0; row < model()->rowCount(rootIndex()); ++row) {
                const QModelIndex name = model()->index(row, 0, rootIndex());
                if (visualRect(name).intersects(inViewport))
                    rows.select(name, name);
            }
            selection->select(rows, QItemSelectionModel::SelectCurrent);
        }
    }
    // The old and the new band are repainted together, or a shrinking band would leave traces. The
    // extra pixel on each side covers the outline.
    viewport()->update(bandInViewport(oldBand.united(band)).adjusted(-1, -1, 1, 1));
    // Replayed moves come from scrolling itself, so they must not start auto-scroll again at each
    // step.
    if (!synthetic)
        startAutoScroll();
}

void QOvFolderDetailsView::scrollContentsBy(int dx, int dy)
{
    // The base class scrolls first, as the replayed move needs the new offsets.
    QTreeView::scrollContentsBy(dx, dy);
    if (m_band.isNull() || m_lastMove.x() < 0)
        return;
    // The band follows the content under a pointer that stands still.
    QMouseEvent move(QEvent::MouseMove, m_lastMove, viewport()->mapToGlobal(m_lastMove), Qt::LeftButton,
                     Qt::LeftButton, kReplayedMove);
    mouseMoveEvent(&move);
}

void QOvFolderDetailsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_band.isNull()) {
        QTreeView::mouseReleaseEvent(event);
    } else {
        // The area must be read from m_band before it is reset.
        viewport()->update(bandInViewport(m_band).adjusted(-1, -1, 1, 1));
        m_band = QRect();
        // Auto-scroll stays switched on: drags over the list still need it.
        stopAutoScroll();
    }
    // Done for both kinds of release, so that no old press or pointer position reaches the next
    // gesture.
    m_pressViewport = m_pressContent = m_lastMove = QPoint(-1, -1);
}

void QOvFolderDetailsView::paintEvent(QPaintEvent* event)
{
    // The rows are painted first; the band and the drop outline go on top of them.
    QTreeView::paintEvent(event);
    if (m_band.isNull() && m_dropHighlight.isNull())
        return;
    QPainter painter(viewport());
    if (!m_band.isNull()) {
        const QRect band = bandInViewport(m_band);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(kBandAlpha);
        painter.fillRect(band, fill);
        painter.setPen(palette().color(QPalette::Highlight));
        // drawRect paints one pixel more than the size it is given, so a band of 40 by 20 is
        // outlined as 39 by 19 to match its fill.
        painter.drawRect(band.adjusted(0, 0, -1, -1));
    }
    if (!m_dropHighlight.isNull()) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_dropHighlight);
    }
}

void QOvFolderDetailsView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    viewport()->update();
    // Deleted rows cannot be renamed: no click opens their editor.
    const bool deleted = m_context.listState && m_context.listState().deletedSelected;
    setEditTriggers(deleted ? QAbstractItemView::NoEditTriggers : QAbstractItemView::SelectedClicked);
}

// Replaces the base class's drag with a faint picture of the selected cells. The actions passed in
// are not used: copy and move are both offered.
void QOvFolderDetailsView::startDrag(Qt::DropActions)
{
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty() || !model())
        return;
    QMimeData* data = model()->mimeData(indexes);
    if (!data)
        return;
    QRect area;
    for (const QModelIndex& index : indexes)
        area |= visualRect(index);
    // Selected rows may reach far beyond what is visible; cutting to the viewport keeps the
    // picture no larger than the list on screen.
    area &= viewport()->rect();
    auto* drag = new QDrag(this);
    // The drag object owns the data from here on.
    drag->setMimeData(data);
    if (!area.isEmpty()) {
        QPixmap image(area.size());
        image.fill(palette().color(QPalette::Base));
        {
            // The inner block ends the painter before the pixmap is handed to the drag.
            QPainter painter(&image);
            for (const QModelIndex& index : indexes) {
                QStyleOptionViewItem option = viewOptions();
                // Moves each cell from viewport to picture coordinates: with the area starting at
                // y 60, a row at y 80 is painted at y 20.
                option.rect = visualRect(index).translated(-area.topLeft());
                option.state |= QStyle::State_Selected;
                itemDelegate(index)->paint(&painter, option, index);
            }
            // Drawn at alpha 100 of 255 over what lies beneath.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            // DestinationIn keeps the pixels already painted and scales their opacity by that of
            // this fill, so the colour given here does not show.
            painter.fillRect(image.rect(), QColor(0, 0, 0, kDragImageAlpha));
        }
        drag->setPixmap(image);
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
    }
    // The result is not used: unlike the base class, this view removes no rows after a move.
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

bool QOvFolderDetailsView::draggedAreLocal(const QList<QOvSdkRecordParentPair>& dragged) const
{
    QList<QOvDraggedRecord> records;
    for (const QOvSdkRecordParentPair& pair : dragged) {
        QOvDraggedRecord record;
        record.isFolder = pair.record.type == QOvSdkTypedRecord::OvFolder;
        record.id = pair.record.id;
        record.deleted = pair.record.deleted;
        const QModelIndex index = m_context.rowById ? m_context.rowById(pair.record.id) : QModelIndex();
        record.hasLocalFiles = index.isValid() && index.data(kViewRoleLocal).toBool();
        records.append(record);
    }
    // Only the offline-copy rule applies here: no target folder, nothing to
    // move into itself.
    return QOvFolderDropRules::canDropRecords(records, nullptr, false, Qt::CopyAction, false);
}

QRect QOvFolderDetailsView::rowRect(const QModelIndex& index) const
{
    QRect rect = visualRect(index);
    if (model()) {
        for (int column = 1; column < model()->columnCount(index.parent()); ++column) {
            if (!isColumnHidden(column))
                rect |= visualRect(index.sibling(index.row(), column));
        }
    }
    // drawRect puts its right line one pixel beyond the width, so a row 500 wide needs 499 to keep
    // that line inside.
    return rect.adjusted(0, 0, -1, 0);
}

// Judges the row under the pointer. Accepting a folder also sets the outline, so dragMoveEvent
// must clear the old one before asking; accepting a file sets none.
QOvFolderDetailsView::DropVerdict QOvFolderDetailsView::judgeRow(const QModelIndex& index,
                                                                 const QList<QOvSdkRecordParentPair>& dragged,
                                                                 bool own)
{
    if (!index.isValid() || index.column() != 0)
        return Refuse;
    const QOvSdkRecordParentPair pair = QOvSdkRecordParentPair::fromString(index.data(kViewRolePair).toString());
    if (pair.record.type == QOvSdkTypedRecord::OvFolder) {
        if (index.data(kViewRoleBundle).toBool())
            return Refuse;
        // A folder cannot be dropped on itself, even as one of several dragged items.
        for (const QOvSdkRecordParentPair& item : dragged) {
            if (item.record.id == pair.record.id)
                return Refuse;
        }
        setDropHighlight(rowRect(index));
        return Accept;
    }
    if (!pair.record.isValid())
        return Refuse;
    // Outside files dropped on a file go to the current folder; the
    // program's own items are already somewhere in the account.
    return own ? Refuse : Accept;
}

// Outside data and the program's own items follow separate rules. Without a listState callback
// nothing can be judged, and the drop is refused.
QOvFolderDetailsView::DropVerdict QOvFolderDetailsView::judgeDrop(QDragMoveEvent* event)
{
    if (!m_context.listState)
        return Refuse;
    const QOvDetailsListState state = m_context.listState();
    const QModelIndex index = indexAt(event->pos());
    const bool own = isOwnData(event->mimeData());
    if (!own) {
        if (state.inDeletedFiles)
            return Refuse;
        // Between rows or on empty space, outside files need no target row. While
        // computerItemCurrent is set this way is closed, and the drop depends on a row that
        // judgeRow accepts.
        if (!state.computerItemCurrent && (dropIndicatorPosition() != QAbstractItemView::OnItem || !index.isValid()))
            return Accept;
        return judgeRow(index, {}, false);
    }
    const QList<QOvSdkRecordParentPair> dragged = draggedPairs(event->mimeData());
    const bool connected = m_context.connected && m_context.connected();
    // Only a copy made offline needs local files; a move goes straight on to judgeRow. A missing
    // connected callback counts as offline.
    if (event->proposedAction() == Qt::CopyAction && !connected && !draggedAreLocal(dragged))
        return Refuse;
    return judgeRow(index, dragged, true);
}

void QOvFolderDetailsView::dragMoveEvent(QDragMoveEvent* event)
{
    // Must run first: it works out the drop indicator position that judgeDrop reads. Whatever it
    // decides about the event is replaced by the verdict below.
    QTreeView::dragMoveEvent(event);
    setDropHighlight(QRect());
    if (judgeDrop(event) == Accept) {
        event->accept();
    } else {
        setDropHighlight(QRect());
        event->ignore();
    }
}

void QOvFolderDetailsView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTreeView::dragLeaveEvent(event);
    setDropHighlight(QRect());
}

void QOvFolderDetailsView::dropEvent(QDropEvent* event)
{
    QTreeView::dropEvent(event);
    setDropHighlight(QRect());
}

void QOvFolderDetailsView::setDropHighlight(const QRect& rect)
{
    // The old and the new place are both repainted, with a pixel around them for the line.
    // update() only schedules painting, so clearing and setting the same row within one drag move
    // does not flicker.
    if (rect == m_dropHighlight)
        return;
    viewport()->update(m_dropHighlight.adjusted(-1, -1, 1, 1));
    m_dropHighlight = rect;
    viewport()->update(m_dropHighlight.adjusted(-1, -1, 1, 1));
}
