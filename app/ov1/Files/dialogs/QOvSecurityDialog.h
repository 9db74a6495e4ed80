#pragma once

#include "QOvInformationDialog.h"

// How the user's files are protected. Opened modally from the Help menu. GUI
// thread.
class QOvSecurityDialog : public QOvInformationDialog
{
    Q_OBJECT
public:
    explicit QOvSecurityDialog(QWidget* parent);
};
