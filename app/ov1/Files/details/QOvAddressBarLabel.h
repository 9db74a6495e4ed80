// The address bar above the details list: the path of the current tree item
// in bold, elided at the left so that its end stays in view. Its text is
// painted as plain text, so a folder named with markup reads as typed.
// Owned by the details widget; GUI thread.
#pragma once

#include "QOvElidedLabel.h"

class QOvAddressBarLabel : public QOvElidedLabel
{
public:
    explicit QOvAddressBarLabel(QWidget* parent = nullptr);
};
