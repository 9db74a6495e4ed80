#pragma once

#include "QOvActionButton.h"

// The navigation bar's button: an action button painted as two gradient
// bands with its icon and text, and thin border lines on chosen sides.
class QOvWunderBarButton : public QOvActionButton
{
    Q_OBJECT
public:
    // Bits of borders().
    enum Border { SideBorders = 1, TopBorder = 2, BottomBorder = 4 };

    QOvWunderBarButton(QAction* action, QWidget* parent);

    int borders() const { return m_borders; }
    void setBorders(int borders);

    // A preferred height of 30 and no preferred width.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_borders;
};
