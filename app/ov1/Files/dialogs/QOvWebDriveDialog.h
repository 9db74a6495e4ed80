#pragma once

#include "QOvInformationDialog.h"

// What the Deepstore folder is. Opened modally from the Help menu. GUI
// thread.
class QOvWebDriveDialog : public QOvInformationDialog
{
    Q_OBJECT
public:
    explicit QOvWebDriveDialog(QWidget* parent);
};
