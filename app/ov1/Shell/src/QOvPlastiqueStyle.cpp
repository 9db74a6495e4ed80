/*
 * Wraps Qt's Fusion style and replaces one brush of its standard palette, the highlight of
 * inactive windows, leaving the rest to Fusion.
 */
#include "QOvPlastiqueStyle.h"

#include <QBrush>
#include <QColor>
#include <QStyleFactory>

QOvPlastiqueStyle::QOvPlastiqueStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("Plastique"));
}

QPalette QOvPlastiqueStyle::standardPalette() const
{
    QPalette palette = QProxyStyle::standardPalette();
    palette.setBrush(QPalette::Inactive, QPalette::Highlight, QBrush(QColor(145, 141, 126)));
    return palette;
}
