#pragma once

#include <QDialog>

class QIcon;
class QOvProxyForm;

// Asks the user for the web proxy when the servers cannot be reached, and
// stores what is accepted in the user's proxy settings; Cancel stores
// nothing. Shown modally by the shell and the setup wizard; GUI thread.
class QOvProxyDialog : public QDialog
{
    Q_OBJECT
public:
    // icon: the window icon, or null for the application's.
    explicit QOvProxyDialog(QWidget* parent = nullptr, const QIcon* icon = nullptr);

    QOvProxyForm* form() const { return m_form; }

public slots:
    // Stores the form and closes when it is valid; else stays open (the form
    // has shown why).
    void accept() override;

private:
    QOvProxyForm* m_form;
};
