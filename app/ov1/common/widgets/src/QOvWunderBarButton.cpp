/*
 * Paints a flat toolbar-style button entirely by itself: two stacked gradients, then icon, text
 * and border lines, without calling the base class's painting. The base still supplies the state,
 * the icon and the text, and m_borders selects which edges get a line.
 */
#include "QOvWunderBarButton.h"

#include <utility>

#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionButton>

QOvWunderBarButton::QOvWunderBarButton(QAction* action, QWidget* parent)
    : QOvActionButton(action, parent)
    , m_borders(SideBorders | BottomBorder)
{
    setIconSize(QSize(30, 25));
    setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_MacSmallSize);
}

void QOvWunderBarButton::setBorders(int borders)
{
    m_borders = borders;
    update();
}

QSize QOvWunderBarButton::minimumSizeHint() const
{
    // Zero width leaves the width to the layout; the height is fixed at 30 as a hint.
    return QSize(0, 30);
}

QSize QOvWunderBarButton::sizeHint() const
{
    return minimumSizeHint();
}

void QOvWunderBarButton::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    const int half = h / 2;
    QStyleOptionButton option;
    initStyleOption(&option);
    QColor upper0, upper1, lower0, lower1;
    if (option.state & QStyle::State_MouseOver) {
        upper0 = QColor(216, 235, 254);
        upper1 = QColor(212, 231, 255);
        lower0 = QColor(181, 218, 255);
        lower1 = QColor(199, 223, 255);
        // Pressing reverses both gradients, but just under the mouse; a button held down by other
        // means keeps the plain colours.
        if (isDown()) {
            std::swap(upper0, upper1);
            std::swap(lower0, lower1);
        }
    } else {
        // A default-constructed palette is the application's, so a palette set on this widget has
        // no effect on the background.
        const QPalette palette;
        upper0 = palette.color(QPalette::Light);
        upper1 = palette.color(QPalette::Midlight);
        lower0 = palette.color(QPalette::Button);
        lower1 = palette.color(QPalette::Midlight);
    }

    QPainter painter(this);
    painter.save();
    QLinearGradient upper(0, 0, 0, half);
    upper.setColorAt(0, upper0);
    upper.setColorAt(1, upper1);
    // Both corners belong to the rectangle. At height 30 the upper part covers rows -1 to 13 and
    // the lower 13 to 28, which leaves row 29 to the bottom border.
    painter.fillRect(QRect(QPoint(0, -1), QPoint(w - 1, half - 2)), upper);
    QLinearGradient lower(0, 0, 0, h - half + 1);
    lower.setColorAt(0, lower0);
    lower.setColorAt(1, lower1);
    painter.fillRect(QRect(QPoint(0, half - 2), QPoint(w - 1, h - 2)), lower);

    int iconWidth = 0;
    if (!icon().isNull()) {
        // The icon may come back smaller than asked for, so its real size is used for centring and
        // for placing the text.
        const QSize size = icon().actualSize(QSize(w - 2, h - 2), QIcon::Normal, QIcon::Off);
        const QPixmap pixmap = icon().pixmap(size, QIcon::Normal, QIcon::Off);
        painter.drawPixmap(10, (h - size.height() + 1) / 2, pixmap);
        iconWidth = size.width();
    }

    // A disabled button that is checked keeps the normal text colour.
    if (!isEnabled() && !isChecked())
        painter.setPen(QColor(175, 175, 175));
    // Text starts 18 pixels after the icon's width: at 42 for a 24 pixel icon, at 18 without one.
    painter.drawText(QRect(iconWidth + 18, 0, w - iconWidth - 18, h),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, text());

    // Drawn last, so that the gradients do not cover the lines.
    painter.setPen(QColor(192, 192, 192));
    if (m_borders & TopBorder)
        painter.drawLine(0, 0, w - 1, 0);
    if (m_borders & BottomBorder)
        painter.drawLine(0, h - 1, w - 1, h - 1);
    if (m_borders & SideBorders) {
        painter.drawLine(0, 0, 0, h - 1);
        painter.drawLine(w - 1, 0, w - 1, h - 1);
    }
    painter.restore();
}
