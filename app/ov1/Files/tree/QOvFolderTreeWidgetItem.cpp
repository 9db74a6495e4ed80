#include "QOvFolderTreeWidgetItem.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QSize>
#include <QTreeWidget>

#include "QOvInternalTreeFolder.h"

QOvFolderTreeWidgetItem::QOvFolderTreeWidgetItem(int type, QOvInternalTreeItemBase* internalItem)
    : QTreeWidgetItem(type), m_internalItem(internalItem)
{
}

QIcon QOvFolderTreeWidgetItem::cachedIcon(const QString& path)
{
    // GUI thread only, as every row. Kept to the end of the process: icons
    // must not outlive the application's pixmap support in a static's
    // destructor.
    static auto* icons = new QHash<QString, QIcon>;
    auto it = icons->find(path);
    if (it == icons->end())
        it = icons->insert(path, QIcon(path));
    return it.value();
}

void QOvFolderTreeWidgetItem::setClosedIcon(const QIcon& icon)
{
    m_closedIcon = icon;
    if (!(isExpanded() && !m_openIcon.isNull()))
        setIcon(0, icon);
}

void QOvFolderTreeWidgetItem::setOpenIcon(const QIcon& icon)
{
    m_openIcon = icon;
    if (isExpanded())
        setIcon(0, icon.isNull() ? m_closedIcon : icon);
}

void QOvFolderTreeWidgetItem::showStateIcon()
{
    setIcon(0, isExpanded() && !m_openIcon.isNull() ? m_openIcon : m_closedIcon);
}

QVariant QOvFolderTreeWidgetItem::data(int column, int role) const
{
    if (column == 0 && role == Qt::SizeHintRole && m_rowHeight > 0) {
        // A fixed height; the width still follows the bold text and the
        // large icon of these rows, so that column 0 sizes to its contents.
        QFont font = treeWidget() ? treeWidget()->font() : QFont();
        font.setBold(true);
        const int width = QFontMetrics(font).horizontalAdvance(text(0)) + 24 + 16;
        return QSize(width, m_rowHeight);
    }
    QVariant value = QTreeWidgetItem::data(column, role);
    if (role == Qt::ToolTipRole && !value.isValid() && isFolder()) {
        if (auto* folder = dynamic_cast<QOvInternalTreeFolder*>(m_internalItem)) {
            const QString path = folder->syncedPathOf();
            if (!path.isEmpty())
                return QCoreApplication::translate("QOvFolderTreeWidgetItem", "Synced to '%1'").arg(path);
        }
    }
    return value;
}
