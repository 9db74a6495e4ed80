#pragma once

#include <QPixmap>
#include <QPushButton>

// A button painted from four pictures, base name + "_normal.png",
// "_hover.png", "_pressed.png" and "_disabled.png"; it is no larger than the
// normal picture.
class QOvImageButton : public QPushButton
{
    Q_OBJECT
public:
    QOvImageButton(const QString& baseName, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_normalPixmap;
    QPixmap m_hoverPixmap;
    QPixmap m_pressedPixmap;
    QPixmap m_disabledPixmap;
};
