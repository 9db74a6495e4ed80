#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QOvShellManager;
class QPushButton;

// Asks whether to install an update the core has checked: Install Now or
// Later, or, when the update is forced, Install Now or Quit. Left alone it
// accepts itself after a minute, so an unattended computer still updates.
// Over the main window; GUI thread.
class QOvUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    // shellManager: the main window (parent) and the window icon; may be null.
    QOvUpdateDialog(QOvShellManager* shellManager, const QString& version, bool forced);
    ~QOvUpdateDialog() override;

    // How long an unanswered prompt waits before it accepts itself (60000
    // ms unless changed; the tests shorten it).
    static int autoAcceptMs();
    static void setAutoAcceptMs(int ms);

    bool forced() const { return m_forced; }
    QString version() const { return m_version; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QOvShellManager* m_shellManager;
    QString m_version;
    bool m_forced;
    int m_timerId = -1;
    QLabel* m_iconLabel;
    QLabel* m_questionLabel;
    QLabel* m_noteLabel;
    QLabel* m_versionLabel;
    QDialogButtonBox* m_buttonBox;
    QPushButton* m_installButton;
    QPushButton* m_laterButton;
    QPushButton* m_quitButton;
};
