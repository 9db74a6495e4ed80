#pragma once

#include <QAbstractItemModel>
#include <QModelIndex>
#include <QString>
#include <QVariant>

// The computer icons a user may pick, one row each: row r stands for icon
// index r + 1 (index 0 is "none chosen yet"). Read-only, one column, flat.
class QOvComputerIconsModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // Icon indexes 1..kIconCount can be picked.
    static constexpr int kIconCount = 62;

    explicit QOvComputerIconsModel(QObject* parent = nullptr);

    // The picture of a stored icon index: index k shows picture k + 1, and
    // every index above kIconCount shows the last one, so that a value
    // written by a newer or broken client still shows a computer.
    static QString computerIconPath(int iconIndex);
    static QString computerIconSmallPath(int iconIndex);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The full-size picture's path for Qt::UserRole; nothing else.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
};
