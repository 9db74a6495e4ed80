#pragma once

#include <QItemSelection>
#include <QModelIndex>
#include <QTableView>
#include <QVector>

class QAbstractItemModel;
class QComboBox;
class QSortFilterProxyModel;

// A transfer list on screen: the model sorted through its own proxy, and a
// priority choice ("Normal" or "High") in the priority cell of the selected
// row. Choosing one is told as sig_priorityChanged with the proxy's index
// and 6 (High) or 4 (Normal); the panel makes it happen. Each row is as high
// as its contents, and the nearest tab widget learns that height as its
// size increment, so the window gives the list whole rows. GUI thread only.
class QOvSyncStatusTable : public QTableView
{
    Q_OBJECT
public:
    explicit QOvSyncStatusTable(QWidget* parent = nullptr);

    // Shows the model through the table's sort proxy.
    void setSourceModel(QAbstractItemModel* model);
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    // The choice shown in the cell, null when there is none.
    QComboBox* priorityBox(const QModelIndex& index) const;

signals:
    void sig_priorityChanged(const QModelIndex& index, int iPriority);
    void sig_numTransfersChanged(int numTransfers);

protected slots:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;
    void slot_priorityChanged(int index);
    void slot_rowsChanged(int oldNumRows, int newNumRows);

private:
    QSortFilterProxyModel* m_proxy;
};
