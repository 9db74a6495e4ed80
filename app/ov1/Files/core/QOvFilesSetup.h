#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QOvFilesManager;


// The start-up decision: how the user signs in and how this computer is
// set up, from the shell's arguments ("user", "password", "restoreWksp",
// "localWksp", "wkspIconIndex"). Without them, until the set-up wizard
// exists: the shell's own sign-in dialog, a found workspace restored, and
// a new one named after this computer. GUI thread only.
class QOvFilesSetup : public QObject
{
    Q_OBJECT
public:
    enum Stage {
        SignIn = 0,
        // The service holds a workspace made here earlier.
        Restore = 1,
        NameComputer = 2,
    };

    explicit QOvFilesSetup(QOvFilesManager* filesManager);

    // The module's answer to a core event (0..7): every event while the
    // wizard is open goes to it; sign-in is taken when the arguments hold
    // the credentials, else left to the shell.
    bool handleSdkEvent(int event);
    // True when the stage was handled here; false leaves it to the shell
    // (only sign-in without credentials).
    bool startSetup(int stage);
    // Brings the Files module to the front.
    void activateFilesModule();

    // The wizard while it is open; the events go to it through
    // sig_wizardEvent.
    void setSetupWizard(QWidget* wizard) { m_setupWizard = wizard; }
    QWidget* setupWizard() const { return m_setupWizard; }

    // This computer's name as the set-up offers it: the host name up to its
    // first "." (unless it starts with one), first letter upper case, the
    // rest lower; "Untitled Computer" without one.
    static QString defaultComputerName(const QString& hostName);
    // The icon a computer named without arguments gets.
    static constexpr int kDefaultIcon = 1;

signals:
    void sig_wizardEvent(int event);
    void sig_wizardStage(int stage);

private:
    void restore();
    void createLocalWorkspace(int icon, const QString& name);

    QOvFilesManager* m_filesManager;
    QPointer<QWidget> m_setupWizard;
};
