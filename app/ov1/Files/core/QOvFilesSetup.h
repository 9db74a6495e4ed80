#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QOvFilesManager;
class QOvFilesSetupWizard;

// The start-up decision: how the user signs in and how this computer is
// set up, from the shell's arguments ("user", "password", "restoreWksp",
// "localWksp", "wkspIconIndex"), which let a run go unattended; without
// them the set-up wizard asks the user. GUI thread only.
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

    // The module's answer to a core event (0..7): while the wizard is open
    // every event goes to it and is taken, whether the wizard acts on it or
    // not; otherwise "authentication required" starts the sign-in.
    bool handleSdkEvent(int event);
    // True when the stage was handled here (an unknown stage is not). With
    // the wizard open it only switches the wizard's stage; a wizard started
    // here runs modally: accepted, the shell shows with the Files module in
    // front; rejected, the shell quits.
    bool startSetup(int stage);
    // Brings the Files module to the front.
    void activateFilesModule();

    // The wizard while it is open.
    void setSetupWizard(QOvFilesSetupWizard* wizard);
    QOvFilesSetupWizard* setupWizard() const;

    // This computer's name as the set-up offers it: the host name up to its
    // first "." (unless it starts with one), first letter upper case, the
    // rest lower; "Untitled Computer" without one.
    static QString defaultComputerName(const QString& hostName);

private:
    // With a refused user, the sign-in page opens on that user's address
    // and says the login was refused.
    void runWizard(int stage, const QString& refusedUser = QString());
    void restore();
    void createLocalWorkspace(int icon, const QString& name);

    QOvFilesManager* m_filesManager;
    QPointer<QOvFilesSetupWizard> m_setupWizard;
    // The arguments' credentials went to the core once; they are never
    // given again.
    bool m_argumentsSignInSubmitted = false;
};
