#pragma once

#include <QLayout>
#include <QList>

class QLayoutItem;

// The transfer window's layout: items stacked top-down, except that the
// first item whose widget expands vertically takes the height left over,
// rounded down to whole steps of its widget's size increment above its
// base size; items after it stack up from the bottom. With the list's row
// height as the tab widget's increment, the list always shows whole rows.
class QOvSyncStatusDialogLayout : public QLayout
{
    Q_OBJECT
public:
    explicit QOvSyncStatusDialogLayout(QWidget* parent = nullptr);
    ~QOvSyncStatusDialogLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> m_items;
};
