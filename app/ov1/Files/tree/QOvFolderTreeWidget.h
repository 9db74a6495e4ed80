// The visible tree of computers and folders in the Files module's navigation
// pane. Its rows are made and removed by the folder tree manager; the widget
// decides their order at the top level, how they are painted, and the
// in-place rename editor. Owned by its Qt parent; GUI thread.
#pragma once

#include <QList>
#include <QRect>
#include <QStringList>
#include <QTreeWidget>

class QMimeData;
class QOvFolderTreeWidgetItem;
class QOvStringDelegate;

// What drags from and drops on the tree ask of the plug-in, row by row: the
// folder tree manager answers, which knows the folders behind the rows.
class QOvFolderTreeDropHandler
{
public:
    // The data of a drag of the row; null when the row cannot be dragged.
    virtual QMimeData* dragData(QTreeWidgetItem* item) = 0;
    // The action a drag from source (may be null) onto target becomes.
    virtual Qt::DropAction dropActionFor(Qt::DropAction proposed, Qt::KeyboardModifiers modifiers,
                                         QTreeWidgetItem* source, QTreeWidgetItem* target) = 0;
    // The row takes the data with the action; false for a row that is no
    // folder.
    virtual bool canDrop(const QMimeData* data, QTreeWidgetItem* target, Qt::DropAction action) = 0;
    // Performs the drop; true when it was taken.
    virtual bool drop(const QMimeData* data, QTreeWidgetItem* target, Qt::DropAction action) = 0;

protected:
    ~QOvFolderTreeDropHandler() = default;
};

class QOvFolderTreeWidget : public QTreeWidget
{
public:
    // Top-level order keys: this computer, other computers, then the special
    // folders, Deleted Files last.
    enum OrderKey { ThisComputerKey = 0, OtherComputerKey = 1, CarrystashKey = 2, MobilePhotosKey = 3,
                    DeepstoreKey = 4, DeletedFilesKey = 5 };

    explicit QOvFolderTreeWidget(QWidget* parent = nullptr);

    // Where a new top-level row goes: after every row of a smaller key, and
    // after the rows of its own key whose text sorts before or equal to its
    // own, ignoring case.
    static int sortedPosition(const QList<int>& keys, const QStringList& texts, int key, const QString& text);
    // Inserts at that position; a row of key 0 (this computer) is expanded
    // and made current.
    void insertTopLevelItemSorted(int key, QTreeWidgetItem* item);
    // Takes the row from the top level with its key.
    void removeTopLevelItem(QTreeWidgetItem* item);
    const QList<int>& orderKeys() const { return m_orderKeys; }

    QOvFolderTreeWidgetItem* folderItemFromIndex(const QModelIndex& index) const;
    QOvStringDelegate* stringDelegate() const { return m_delegate; }

    // Answers drags and drops (not owned; null: the tree takes none).
    void setDropHandler(QOvFolderTreeDropHandler* handler) { m_dropHandler = handler; }

    // The row outlined while something is dragged over it; a null rectangle
    // for none.
    void setDropHighlight(const QRect& rect);
    QRect dropHighlight() const { return m_dropHighlight; }

    // The widest the navigation pane grows to show the names of the rows.
    static constexpr int kMaximumFittedWidth = 360;
    // Makes the widget at least as wide as the names of its shown rows (the
    // bold top-level ones included), up to kMaximumFittedWidth: the pane
    // beside it shows whole names instead of cutting them at its edge. Runs
    // by itself, once per turn of the event loop, whenever rows are added,
    // renamed, removed, expanded or collapsed.
    void fitNameColumn();

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*> items) const override;
    Qt::DropActions supportedDropActions() const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleFit();
    // The drag's action onto the row from the tree's first selected row.
    Qt::DropAction dropActionOnto(QTreeWidgetItem* target, Qt::DropAction proposed,
                                  Qt::KeyboardModifiers modifiers) const;

    QList<int> m_orderKeys;
    bool m_fitPending = false;
    QOvStringDelegate* m_delegate;
    QRect m_dropHighlight;
    QOvFolderTreeDropHandler* m_dropHandler = nullptr;
};
