#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QOvProxyForm;
class QOvShellManager;
class QTabWidget;

// The shell's "Preferences": the modules' own pages first, then "General"
// (start at login, the network limit) and "Connection" (the proxy). It reads
// the stored settings when it is made and writes them on Apply or OK; start
// at login and the network limit act at once, the proxy at the next start.
// Made, run modally and deleted by the action manager for each opening; GUI
// thread only.
class QOvOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    // shell: where the modules, the core and the window icon are found; it
    // outlives the dialog.
    QOvOptionsDialog(QWidget* parent, QOvShellManager* shell);
    ~QOvOptionsDialog() override;

    // Moves every page of a module's tab widget (title, icon, tooltip) in
    // front of "General", in the module's order. The emptied tab widget stays
    // the caller's; a null one adds nothing.
    void addOptionsPages(QTabWidget* pages);
    // The shell interface's setOptionsChanged calls this with true, so a
    // module page can ask for Apply.
    void setApplyEnabled(bool enabled);

public slots:
    // OK: stays open on a port that is not acceptable; else applies what is
    // pending and, after a proxy change, says when it takes effect.
    void accept() override;

private slots:
    void slot_apply();
    void slot_generalCheckBoxLaunchAtStartup_clicked();
    void slot_generalCheckBoxEnableThrottle_clicked();
    void slot_connectionRadio_clicked();
    void slot_connectionLineEdit_textEdited(const QString& text);

private:
    QWidget* createGeneralPage();
    QWidget* createConnectionPage();
    void fitSize();
    // Writes what the pages hold; false, nothing written, when the port is
    // refused.
    bool apply();

    QTabWidget* m_pTabWidget = nullptr;
    QCheckBox* m_launchAtStartup = nullptr;
    QCheckBox* m_enableThrottle = nullptr;
    QOvProxyForm* m_proxyForm = nullptr;
    QDialogButtonBox* m_pButtonBox = nullptr;

    // Neither flag is cleared by Apply: a later Apply writes the same group
    // again, and OK after an Apply that stored the proxy still tells the
    // user when it takes effect.
    bool m_connectionChanged = false;
    bool m_generalChanged = false;
    // The network-limit value last stored, so that the core hears of a
    // change once.
    bool m_throttle = true;
    QOvShellManager* m_shell;
};
