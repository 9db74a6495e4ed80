/*
 * Paints a button wholly from pictures loaded at construction, without drawing the style's own
 * button. The normal picture's size caps the button.
 */
#include "QOvImageButton.h"

#include <QPainter>
#include <QStyleOptionButton>

QOvImageButton::QOvImageButton(const QString& baseName, QWidget* parent)
    : QPushButton(parent)
    , m_normalPixmap(baseName + QStringLiteral("_normal.png"))
    , m_hoverPixmap(baseName + QStringLiteral("_hover.png"))
    , m_pressedPixmap(baseName + QStringLiteral("_pressed.png"))
    , m_disabledPixmap(baseName + QStringLiteral("_disabled.png"))
{
    setMaximumSize(m_normalPixmap.size());
}

void QOvImageButton::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    // Fills in the hover flag tested below. Disabled wins over pressed, and pressed over hover.
    initStyleOption(&option);
    const QPixmap* picture = &m_normalPixmap;
    if (!isEnabled())
        picture = &m_disabledPixmap;
    else if (isDown())
        picture = &m_pressedPixmap;
    else if (option.state & QStyle::State_MouseOver)
        picture = &m_hoverPixmap;
    QPainter painter(this);
    painter.drawPixmap(0, 0, *picture);
}
