/*
 * Collects a message and an audit choice, passes them to the log sender by signal and waits for
 * its answer with the dialog still open. Send runs the overridden accept(), which does not close
 * anything; the sender's success signal closes the dialog and its error signal makes Send usable
 * again. Cancel closes at once through the plain QDialog::reject.
 */
#include "QOvSendLogDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTextEdit>

#include "QOvBoxSeam.h"
#include "QOvLogSender.h"
#include "QOvShellInterface.h"
#include "QOvViewLogDialog.h"

// A null shell leaves the dialog without a parent and without the shell's icon.
QOvSendLogDialog::QOvSendLogDialog(QOvShellInterface* shell, QOvLogSender* sender)
    : QDialog(shell ? shell->mainWindow() : nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_shell(shell), m_sender(sender)
{
    setObjectName(QStringLiteral("QOvSendLogDialog"));
    resize(500, 360);
    auto* grid = new QGridLayout(this);
    m_pLabelText = new QLabel(tr("If you have experienced a problem while using our software, please let us know by "
                                 "sending us your log file."),
                              this);
    m_pLabelText->setObjectName(QStringLiteral("m_pLabelText"));
    m_pLabelText->setWordWrap(true);
    grid->addWidget(m_pLabelText, 0, 0, 1, 2);
    m_pPushButtonViewLog = new QPushButton(tr("View Log"), this);
    m_pPushButtonViewLog->setObjectName(QStringLiteral("m_pPushButtonViewLog"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could open the
    // log viewer instead of pressing Send.
    m_pPushButtonViewLog->setAutoDefault(false);
    grid->addWidget(m_pPushButtonViewLog, 1, 0, Qt::AlignLeft);
    m_pLabelMessage = new QLabel(tr("Message (please describe the exact scenario)"), this);
    m_pLabelMessage->setObjectName(QStringLiteral("m_pLabelMessage"));
    grid->addWidget(m_pLabelMessage, 2, 0, 1, 2);
    m_pTextEditMessage = new QTextEdit(this);
    m_pTextEditMessage->setObjectName(QStringLiteral("m_pTextEditMessage"));
    // Pasted formatting is dropped, which matches accept() reading the message with toPlainText().
    m_pTextEditMessage->setAcceptRichText(false);
    grid->addWidget(m_pTextEditMessage, 3, 0, 1, 2);
    m_pCheckBox = new QCheckBox(tr("Send the audit files too"), this);
    m_pCheckBox->setObjectName(QStringLiteral("m_pCheckBox"));
    grid->addWidget(m_pCheckBox, 4, 0, 1, 2);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_pButtonBox->setObjectName(QStringLiteral("m_pButtonBox"));
    m_pButtonBox->button(QDialogButtonBox::Ok)->setText(tr("Send"));
    grid->addWidget(m_pButtonBox, 5, 0, 1, 2);
    grid->setRowStretch(3, 1);

    // Goes to this class's accept(), so pressing Send starts a request and leaves the dialog open.
    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QOvSendLogDialog::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pPushButtonViewLog, &QPushButton::clicked, this, &QOvSendLogDialog::slot_viewLog);
    if (m_sender) {
        // The sender lives on its own thread: these are queued both ways,
        // and an answer for a dialog already gone is dropped with it.
        connect(this, &QOvSendLogDialog::sig_uiLogRequest, m_sender, &QOvLogSender::slot_uiLogRequest);
        connect(m_sender, &QOvLogSender::sig_logSendError, this, &QOvSendLogDialog::slot_logSendError);
        // sig_logSent is overloaded; qOverload<> picks the one without arguments, which a bare
        // member pointer could not do.
        connect(m_sender, qOverload<>(&QOvLogSender::sig_logSent), this, &QOvSendLogDialog::slot_logSent);
    }

    if (m_shell)
        setWindowIcon(m_shell->windowIcon());
    setWindowTitle(tr("Send Log to %1").arg(QStringLiteral("Brimwater")));
    m_pTextEditMessage->setFocus();
}

int QOvSendLogDialog::run(QOvShellInterface* shell, QOvLogSender* sender)
{
    // The dialog lives on the stack for the length of exec(), so its connections to the sender end
    // when this returns.
    QOvSendLogDialog dialog(shell, sender);
    return dialog.exec();
}

QPushButton* QOvSendLogDialog::sendButton() const
{
    return m_pButtonBox->button(QDialogButtonBox::Ok);
}

void QOvSendLogDialog::accept()
{
    // Disabled before the signal goes out, so a second click cannot send the same request again
    // while the first is under way.
    sendButton()->setEnabled(false);
    emit sig_uiLogRequest(m_pTextEditMessage->toPlainText(), m_pCheckBox->isChecked());
}

void QOvSendLogDialog::slot_logSent()
{
    // Calls the base version by name: this class's accept() would emit another request instead of
    // closing.
    QDialog::accept();
}

void QOvSendLogDialog::slot_logSendError(QString errorMsg)
{
    // The message and the audit choice are left as they were, so a retry sends them again unless
    // the user edits them.
    QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Send Log Failed"), errorMsg);
    sendButton()->setEnabled(true);
}

void QOvSendLogDialog::slot_viewLog()
{
    // Without a sender there is no log path to show, so the button does nothing.
    if (!m_sender)
        return;
    QOvViewLogDialog viewer(m_shell, m_sender->logPath());
    viewer.exec();
}
