#pragma once

#include "QOvInformationDialog.h"

// How to restore files after losing a computer; its link opens the online
// help on it. Opened modally from the Help menu. GUI thread.
class QOvRecoverDialog : public QOvInformationDialog
{
    Q_OBJECT
public:
    explicit QOvRecoverDialog(QWidget* parent);

private slots:
    // Connected by name. Whatever the link names, the restore page of the
    // site opens: the text's own target is not an address.
    void on_labelContent_linkActivated(const QString& link);
};
