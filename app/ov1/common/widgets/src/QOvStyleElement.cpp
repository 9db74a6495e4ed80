/*
 * Turns style settings into declarations for a Qt style sheet. Each element keeps what was set and
 * its text() writes "property: value; ", or nothing when unset, so the results can simply be
 * joined. Spacing and border elements hold one value per side, where index 0 stands for the
 * property as a whole and a mask selects side n by bit 1 << n.
 */
#include "QOvStyleElement.h"

#include <QStringList>

namespace {

// Indexed by side; the empty first name belongs to the whole property.
const char* const kStyleSideNames[] = {"", "left", "top", "right", "bottom"};
// Indexed by the border style value, so the order here must follow that enumeration up to
// QOvBorderRidge.
const char* const kBorderStyleNames[] = {"", "none", "solid", "double", "groove", "dotted", "dashed", "inset",
                                         "outset", "ridge"};

QString styleDeclaration(const QString& property, const QString& value)
{
    return QStringLiteral("%1: %2; ").arg(property, value);
}

} // namespace

QOvStyleElement::~QOvStyleElement() = default;

// Side 0 of "padding" gives "padding", side 1 gives "padding-left".
QString QOvStyleElement::sidePropertyName(const QString& name, int side)
{
    return side == 0 ? name : QStringLiteral("%1-%2").arg(name, QLatin1String(kStyleSideNames[side]));
}

void QOvStyleColorElement::setColor(const QColor& color)
{
    m_color = std::make_unique<QColor>(color);
}

QString QOvStyleColorElement::text() const
{
    // QColor::name() writes #rrggbb, so an alpha value does not reach the style sheet.
    return m_color ? styleDeclaration(QStringLiteral("color"), m_color->name()) : QString();
}

QString QOvStyleFontElement::text() const
{
    return m_bold ? styleDeclaration(QStringLiteral("font-weight"), QStringLiteral("bold")) : QString();
}

void QOvStyleSpacingElement::setSides(int sideMask, int pixels)
{
    // Mask 10 has bits 1 and 3 and so sets left and right; sides outside the mask keep their
    // earlier value.
    for (int side = 0; side < kSideCount; ++side) {
        if (sideMask & (1 << side))
            m_values[side] = pixels;
    }
}

QString QOvStyleSpacingElement::text() const
{
    QString text;
    // Side 0 is written first, because a later declaration wins: "padding: 4px; padding-left: 8px;
    // " keeps the 8 on the left.
    for (int side = 0; side < kSideCount; ++side) {
        if (m_values[side] != kUnset)
            text += styleDeclaration(sidePropertyName(propertyName(), side), QStringLiteral("%1px").arg(m_values[side]));
    }
    return text;
}

QString QOvStylePaddingElement::propertyName() const
{
    return QStringLiteral("padding");
}

QString QOvStyleMarginElement::propertyName() const
{
    return QStringLiteral("margin");
}

QOvStyleBorderElement::QOvStyleBorderElement() = default;
QOvStyleBorderElement::~QOvStyleBorderElement() = default;

void QOvStyleBorderElement::setBorder(int sideMask, int style, const QColor* color)
{
    for (int side = 0; side < kSideCount; ++side) {
        if (!(sideMask & (1 << side)))
            continue;
        // Replaces the side's whole entry, so a colour from an earlier call does not survive a
        // call without one. The colour is copied and the caller keeps its own.
        auto entry = std::make_unique<Side>();
        entry->width = 0;
        entry->style = style;
        if (color)
            entry->color = std::make_unique<QColor>(*color);
        m_sides[side] = std::move(entry);
    }
}

QString QOvStyleBorderElement::text() const
{
    QString text;
    if (m_radius != kUnset)
        text += styleDeclaration(QStringLiteral("border-radius"), QStringLiteral("%1px").arg(m_radius));
    for (int side = 0; side < kSideCount; ++side) {
        const Side* entry = m_sides[side].get();
        if (!entry)
            continue;
        // Style 2 with red on side 0 gives "border: 0px solid #ff0000; ".
        QStringList parts;
        if (entry->width != kUnset)
            parts << QStringLiteral("%1px").arg(entry->width);
        // A style outside the known ones has no name to write.
        if (entry->style > 0 && entry->style <= QOvBorderRidge)
            parts << QLatin1String(kBorderStyleNames[entry->style]);
        if (entry->color)
            parts << entry->color->name();
        text += styleDeclaration(sidePropertyName(QStringLiteral("border"), side), parts.join(QLatin1Char(' ')));
    }
    return text;
}
