#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QOvLogSender;
class QOvShellInterface;
class QPushButton;
class QTextEdit;

// Lets the user describe a problem and send the client's log, optionally
// with an audit. The upload is the log sender's, on its own thread; the
// dialog stays open with Send disabled until the sender answers, closes
// accepted once the site took the log, and on a failure says why and lets
// the user try again. GUI thread; run modally.
class QOvSendLogDialog : public QDialog
{
    Q_OBJECT
public:
    // sender may be null (nothing is sent; for a dialog on its own).
    QOvSendLogDialog(QOvShellInterface* shell, QOvLogSender* sender);

    // Runs the dialog modally on the shell's main window: the Files
    // command "Send Log".
    static int run(QOvShellInterface* shell, QOvLogSender* sender);

    QPushButton* sendButton() const;
    QPushButton* viewLogButton() const { return m_pPushButtonViewLog; }
    QTextEdit* messageEdit() const { return m_pTextEditMessage; }
    QCheckBox* auditCheckBox() const { return m_pCheckBox; }

public slots:
    // Reached by Send: disables it and hands the request to the sender.
    void accept() override;

signals:
    void sig_uiLogRequest(QString strTextMessage, bool bneedAudit);

private slots:
    void slot_viewLog();
    void slot_logSendError(QString errorMsg);
    void slot_logSent();

private:
    QOvShellInterface* m_shell;
    QOvLogSender* m_sender;
    QLabel* m_pLabelText;
    QPushButton* m_pPushButtonViewLog;
    QLabel* m_pLabelMessage;
    QTextEdit* m_pTextEditMessage;
    QCheckBox* m_pCheckBox;
    QDialogButtonBox* m_pButtonBox;
};
