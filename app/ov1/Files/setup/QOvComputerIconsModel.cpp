/*
 * Offers the selectable computer pictures as a flat, read-only list and turns stored icon indexes
 * into resource paths. Views reach a picture through index and data, while other code can call the
 * two static path functions without a model; both routes share the same clamping.
 */
#include "QOvComputerIconsModel.h"

#include <algorithm>

namespace {
const char kIconFolder[] = ":/images/computer_icons/";
}

QOvComputerIconsModel::QOvComputerIconsModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

QString QOvComputerIconsModel::computerIconPath(int iconIndex)
{
    // A negative stored index would name a picture that does not exist.
    return QStringLiteral("%1/%2.png").arg(QLatin1String(kIconFolder)).arg(std::clamp(iconIndex, 0, kIconCount) + 1);
}

QString QOvComputerIconsModel::computerIconSmallPath(int iconIndex)
{
    // Follows the same numbering as the full-size path: index 0 gives 1_sm.png, and 62 or 100
    // gives 63_sm.png.
    return QStringLiteral("%1/%2_sm.png").arg(QLatin1String(kIconFolder)).arg(std::clamp(iconIndex, 0, kIconCount) + 1);
}

QModelIndex QOvComputerIconsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= kIconCount || column != 0)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QOvComputerIconsModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QOvComputerIconsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kIconCount;
}

int QOvComputerIconsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant QOvComputerIconsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || role != Qt::UserRole)
        return QVariant();
    // Row 0 is icon index 1 and so shows picture 2, and row 61 shows picture 63. Picture 1, which
    // belongs to index 0, is not offered.
    return computerIconPath(index.row() + 1);
}

bool QOvComputerIconsModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}
