#pragma once

#include "QOvInformationDialog.h"

// What the Carrystash folder is and how to use it. Opened modally from the
// Help menu. GUI thread.
class QOvCarrystashDialog : public QOvInformationDialog
{
    Q_OBJECT
public:
    explicit QOvCarrystashDialog(QWidget* parent);
};
