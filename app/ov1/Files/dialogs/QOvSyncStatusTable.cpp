/*
 * Shows a transfer model through a sorting proxy and puts a combo box into the editable cells of
 * the selected row. Selecting creates the box, deselecting removes it, and dataChanged keeps a
 * visible box in step with the model. A choice by the user is turned into a priority number and
 * emitted with the proxy's index; the table itself does not write to the model. Row insertion also
 * sets the row height and passes it up to the enclosing tab widget.
 */
#include "QOvSyncStatusTable.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QTabWidget>

#include "QOvUiUtil.h"

namespace {

// The model has to give the priority under this role and its sort values under Qt::UserRole, which
// the proxy sorts by.
constexpr int kTransferPriorityRole = Qt::UserRole + 1;
// The two numbers lie on either side of the limit in transferChoiceFor, so a choice reads back as
// itself: 6 is above 5 and gives item 1, 4 gives item 0.
constexpr int kHighPriority = 6;
constexpr int kNormalPriority = 4;

// The choice's item for a stored priority: "High" above 5.
int transferChoiceFor(int priority)
{
    return priority > 5 ? 1 : 0;
}

} // namespace

QOvSyncStatusTable::QOvSyncStatusTable(QWidget* parent) : QTableView(parent), m_proxy(new QSortFilterProxyModel(this))
{
    // Rows are re-sorted when their data changes, so a row can move after a new priority without
    // the user sorting again.
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setSortRole(Qt::UserRole);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    // The vertical header has one section per row, so this one signal covers insertions, removals
    // and resets, even while the header is hidden.
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, &QOvSyncStatusTable::slot_rowsChanged);
}

void QOvSyncStatusTable::setSourceModel(QAbstractItemModel* model)
{
    m_proxy->setSourceModel(model);
    // The view is attached to the proxy once; a later source model is swapped behind it.
    if (QTableView::model() != m_proxy)
        setModel(m_proxy);
}

QComboBox* QOvSyncStatusTable::priorityBox(const QModelIndex& index) const
{
    return qobject_cast<QComboBox*>(indexWidget(index));
}

void QOvSyncStatusTable::slot_rowsChanged(int oldNumRows, int newNumRows)
{
    Q_UNUSED(oldNumRows);
    emit sig_numTransfersChanged(newNumRows);
}

void QOvSyncStatusTable::rowsInserted(const QModelIndex& parent, int start, int end)
{
    // The base class goes first, so that the new rows are known to the view before they are
    // measured.
    QTableView::rowsInserted(parent, start, end);
    // The list is flat; rows under a parent are not shown and must not set the height.
    if (parent.isValid())
        return;
    // The rows of a list are alike (one line of text, one small picture)
    // and the window sizes the list in steps of one row: the first new
    // row's fit becomes every row's height. Measuring each row would lay
    // out its texts, which for a list of many thousands costs more than
    // the rest of the insertion.
    const int fits = sizeHintForRow(start);
    if (fits > 0 && fits != verticalHeader()->defaultSectionSize())
        verticalHeader()->setDefaultSectionSize(fits);
    // A fit of zero or less means nothing could be measured, and the rows then keep their heights.
    for (int row = start; fits > 0 && row <= end; ++row) {
        if (rowHeight(row) != fits)
            setRowHeight(row, fits);
    }
    const int height = rowHeight(start);
    if (height > 0 && height != sizeIncrement().height()) {
        // Stops at the nearest tab widget. The transfer window's layout reads this increment the
        // next time it places its items.
        for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
                if (tabs->sizeIncrement().height() != height)
                    tabs->setSizeIncrement(1, height);
                break;
            }
        }
    }
}

void QOvSyncStatusTable::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTableView::selectionChanged(selected, deselected);
    // Old boxes go first; setting a null widget makes the view drop the one in that cell.
    for (const QModelIndex& index : deselected.indexes()) {
        if (index.flags() & Qt::ItemIsEditable)
            setIndexWidget(index, nullptr);
    }
    // Selection covers whole rows, so this visits each column; the editable flag picks out the
    // cell that gets a box.
    for (const QModelIndex& index : selected.indexes()) {
        if (!(index.flags() & Qt::ItemIsEditable))
            continue;
        auto* box = new QComboBox;
        box->addItem(priorityName(0), 0);
        box->addItem(priorityName(1), 1);
        box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Set before the signal is connected, so showing the stored priority is not reported as a
        // choice by the user. A stored 5 shows item 0, a stored 6 item 1.
        box->setCurrentIndex(box->findData(transferChoiceFor(index.data(kTransferPriorityRole).toInt())));
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &QOvSyncStatusTable::slot_priorityChanged);
        // The view takes ownership of the box, which is why it was created without a parent.
        setIndexWidget(index, box);
    }
}

void QOvSyncStatusTable::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QVector<int>& roles)
{
    QTableView::dataChanged(topLeft, bottomRight, roles);
    // A shown choice follows the row's priority, without telling it as the
    // user's own choice.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
            const QModelIndex index = model()->index(row, column, topLeft.parent());
            QComboBox* box = priorityBox(index);
            if (!box)
                continue;
            // Without this, setting the box would run slot_priorityChanged and send the model's
            // own change back as a new request.
            const QSignalBlocker quiet(box);
            box->setCurrentIndex(box->findData(transferChoiceFor(index.data(kTransferPriorityRole).toInt())));
        }
    }
}

void QOvSyncStatusTable::slot_priorityChanged(int index)
{
    Q_UNUSED(index);
    // The signal carries only the item number, so the box that sent it is used to find its cell
    // among the selected ones.
    auto* box = qobject_cast<QComboBox*>(sender());
    if (!box || !selectionModel())
        return;
    // Item data 1 becomes 6 and anything else 4; other stored priorities are not offered and are
    // replaced once the user chooses.
    const int priority = box->currentData().toInt() == 1 ? kHighPriority : kNormalPriority;
    for (const QModelIndex& selected : selectionModel()->selectedIndexes()) {
        if (indexWidget(selected) == box)
            emit sig_priorityChanged(selected, priority);
    }
}
