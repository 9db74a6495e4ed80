#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QOvShellManager;

// The shell's own sign-in dialog, shown when the core asks for credentials
// and no module took the request: an e-mail address and a password, nothing
// else. Its runner hands accepted texts to the core and quits on a
// rejection (Cancel, Escape, the close box). GUI thread.
class QOvLoginDialog : public QDialog
{
    Q_OBJECT
public:
    // mainWindow: the parent; shellManager: gives the window icon (may be
    // null in tests).
    QOvLoginDialog(QWidget* mainWindow, QOvShellManager* shellManager);

    QString email() const;
    QString password() const;

private:
    QLineEdit* m_email;
    QLineEdit* m_password;
};
