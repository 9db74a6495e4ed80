#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QDialogButtonBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QOvFilesManager;
class QOvMobileSetupPage;
class QOvNameYourComputerWidget;
class QOvQuotaManagementWidget;
class QOvShellInterface;
class QOvWebAccessPage;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimerEvent;

// The Files plug-in's first-run dialog: signs the user in, asks whether this
// computer was set up before, names it, lets the user pick the folders to
// sync and ends with pages on mobile access, the personal website and
// syncing several computers. One page per stage in a stacked widget. The
// start-up decision runs it modally; the test action shows it in preview
// mode, where every forward button only steps through the pages and no core
// call, timer or web request is made. GUI thread only.
class QOvFilesSetupWizard : public QDialog
{
    Q_OBJECT
public:
    enum Stage {
        StageLogin = 0,
        StageRestore = 1,
        StageNameComputer = 2,
        StageLocalFolders = 3,
        StageConfirmFolders = 4,
        StageMobileSetup = 5,
        StageWebAccess = 6,
        StageMultiplePC = 7,
        StageRemoteAccess = 8,
        StageCount = 9,
    };

    // Core events handed on by the Files module (the shell's codes).
    enum SdkEvent {
        EventConnected = 0,
        EventConnectionError = 2,
        EventNetUnavailable = 3,
        EventNeedProxyInfo = 4,
        EventUserUnverified = 5,
        EventUserDisabled = 6,
    };

    // How long a sign-in may stay unanswered, how long after a connection
    // error or a proxy request the wizard reacts (the core often recovers on
    // its own meanwhile), and how long the folder list may stay silent after
    // the computer was named.
    static constexpr int kSignInTimeoutMs = 30000;
    static constexpr int kConnectErrorDelayMs = 5000;
    static constexpr int kProxyDelayMs = 5000;
    static constexpr int kNameTimeoutMs = 30000;
    // The public web site named on the multi-computer page.
    static const char* const kPublicSiteHost;

    QOvFilesSetupWizard(QWidget* parent, QOvFilesManager* filesManager, int initialStage, bool previewMode);
    ~QOvFilesSetupWizard() override;

    // A core event while the wizard exists. Handled (true) only at stage 0
    // with a sign-in outstanding while the wizard is the active modal
    // widget; otherwise false and nothing done.
    bool handleSdkEvent(int event);
    // The start-up decision's further stages while the wizard is open.
    void setStage(int stage);
    // Opens on the sign-in page with the address of a login the service
    // refused: once the wizard runs it says so ("Login Error") and waits
    // for the user's password.
    void showSignInRefused(const QString& email);
    int stage() const;

    bool isPreviewMode() const { return m_previewMode; }
    bool userHasSyncFolders() const { return m_userHasSyncFolders; }
    bool syncFoldersKnown() const { return m_syncFoldersKnown; }
    bool workspaceCreated() const { return m_workspaceCreated; }
    int previousStage() const { return m_previousStage; }
    // The running timers' ids, -1 when not running.
    int connectErrorTimer() const { return m_connectErrorTimer; }
    int signInTimer() const { return m_signInTimer; }
    int proxyTimer() const { return m_proxyTimer; }
    int nameTimer() const { return m_nameTimer; }
    QSize fixedSize() const { return m_fixedSize; }
    QStackedWidget* stackedWidget() const { return m_pStackedWidget; }
    QOvNameYourComputerWidget* nameWidget() const { return m_nameWidget; }
    QOvQuotaManagementWidget* folderWidget() const { return m_folderWidget; }
    QOvMobileSetupPage* mobilePage() const { return m_mobilePage; }
    QOvWebAccessPage* webPage() const { return m_webPage; }

public slots:
    void reject() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_loginButtonBox_accepted();
    void on_loginButtonBox_rejected();
    void on_loginLabelForgotPassword_linkActivated(QString link);
    void on_loginLabelDontHaveAccount_linkActivated(QString link);
    void on_labelRestoreInstructions_linkActivated(QString link);
    void on_restorePushButtonOk_clicked();
    void on_restorePushButtonCancel_clicked();
    void on_nameComputerPushButtonOk_clicked();
    void on_nameComputerPushButtonCancel_clicked();
    void on_localFoldersPushButtonOk_clicked();
    void on_localFoldersPushButtonCancel_clicked();
    void on_localFoldersPushButtonBack_clicked();
    void on_confirmFoldersPushButtonOk_clicked();
    void on_confirmFoldersPushButtonCancel_clicked();
    void on_confirmFoldersPushButtonBack_clicked();
    void on_remoteAccessPushButtonOk_clicked();
    void on_remoteAccessPushButtonCancel_clicked();
    void on_remoteAccessPushButtonBack_clicked();
    void on_multiplePCPushButtonOk_clicked();
    void on_multiplePCPushButtonCancel_clicked();
    void on_multiplePCPushButtonBack_clicked();
    void slot_currentStageChanged(int index);
    void slot_receivedNoUserRoots();
    void slot_receivedUserRoot();

private:
    void buildForm();
    // In preview mode steps to the next stage (after the last, the first)
    // and answers true: the button then does nothing else.
    bool advanceInPreviewMode();
    void setSignInEnabled(bool enabled);
    void startTimerOnce(int& timer, int milliseconds);
    void restartTimer(int& timer, int milliseconds);
    void killTimerField(int& timer);
    // Ends a box or dialog the wizard opened on the page being left, so that
    // its nested loop does not outlive the page.
    void closeOtherModalDialog();
    bool isActiveModal() const;
    // The button Return gives on the stage's page.
    QPushButton* defaultButton(int stage) const;
    void showServerUnreachable();
    void openProxyDialog();
    void buildNameWidget();
    void buildRootFolderWidget();
    void applyFolderChoices();
    void warn(const QString& title, const QString& text);
    void trace(const QString& line) const;
    QOvShellInterface* shell() const;

    QOvFilesManager* m_filesManager;
    bool m_previewMode;
    bool m_userHasSyncFolders = false;
    bool m_syncFoldersKnown = false;
    bool m_workspaceCreated = false;
    int m_previousStage = -1;
    int m_connectErrorTimer = -1;
    int m_signInTimer = -1;
    int m_proxyTimer = -1;
    int m_nameTimer = -1;
    QSize m_fixedSize;

    QStackedWidget* m_pStackedWidget = nullptr;
    QLineEdit* m_emailEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QDialogButtonBox* m_loginButtonBox = nullptr;
    QRadioButton* m_restoreYes = nullptr;
    QFrame* m_nameComputerFrame = nullptr;
    QPushButton* m_nameComputerOk = nullptr;
    QFrame* m_localFoldersFrame = nullptr;
    QPushButton* m_localFoldersAdd = nullptr;
    QOvMobileSetupPage* m_mobilePage = nullptr;
    QOvWebAccessPage* m_webPage = nullptr;
    QOvNameYourComputerWidget* m_nameWidget = nullptr;
    QOvQuotaManagementWidget* m_folderWidget = nullptr;
};
