#pragma once

#include <QPalette>
#include <QProxyStyle>

// The shell's own look: Fusion's drawing with a standard palette whose
// inactive selection keeps a warm grey of its own, so a selection in a
// window without the focus stays visible.
class QOvPlastiqueStyle : public QProxyStyle
{
    Q_OBJECT
public:
    QOvPlastiqueStyle();

    QPalette standardPalette() const override;
};
