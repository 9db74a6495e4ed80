/*
 * Sets up a bold label of fixed height and expanding width with a solid silver line at its left;
 * it starts hidden, so its owner has to show it.
 */
#include "QOvAddressBarLabel.h"

#include <QColor>
#include <QFont>
#include <QSizePolicy>

#include "QOvStyleElement.h"
#include "QOvStyleElementSet.h"

QOvAddressBarLabel::QOvAddressBarLabel(QWidget* parent) : QOvElidedLabel(parent)
{
    setObjectName(QStringLiteral("OvAddressBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setVisible(false);
    setContentsMargins(0, 0, 0, 0);
    QOvStyleElementSet style;
    style.setPadding(5);
    style.setBorderNone();
    const QColor silver(QStringLiteral("silver"));
    style.borderElement()->setBorder(QOvSideLeft, QOvBorderSolid, &silver);
    style.applyTo(this);
}
