#pragma once

#include <QDialog>

class QOvShellInterface;

// Tells the user that an audit is being written, while the log sender's
// thread waits for the core. No buttons: its owner shows it before the
// audit and closes it with accept after; the close button only hides it.
// GUI thread.
class QOvAuditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QOvAuditDialog(QOvShellInterface* shell);
};
