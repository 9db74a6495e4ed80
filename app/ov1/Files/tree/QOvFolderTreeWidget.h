// The visible tree of computers and folders in the Files module's navigation
// pane. Its rows are made and removed by the folder tree manager; the widget
// decides their order at the top level, how they are painted, and the
// in-place rename editor. Owned by its Qt parent; GUI thread.
#pragma once

#include <QList>
#include <QRect>
#include <QStringList>
#include <QTreeWidget>

class QOvFolderTreeWidgetItem;
class QOvStringDelegate;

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
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleFit();

    QList<int> m_orderKeys;
    bool m_fitPending = false;
    QOvStringDelegate* m_delegate;
    QRect m_dropHighlight;
};
