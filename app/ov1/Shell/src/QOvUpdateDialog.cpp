/*
 * Builds a fixed-size prompt whose result, accepted or rejected, is the whole answer; the caller
 * combines it with the forced flag to tell Later from Quit. The constructor lays out the widgets
 * and starts a timer last, and the timer's event accepts the dialog just as Install Now does. The
 * version line uses a label that shortens its text to the width the layout gives it.
 */
#include "QOvUpdateDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "QOvMainWindow.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"

namespace {

// Shared by all prompts and read once, when a dialog is constructed, so a change does not affect
// one already open.
int g_updateAutoAcceptMs = 60000;

// A one-line label that shows as much of its text as its width allows and
// ends the rest with an ellipsis, so that a long text never widens the
// fixed-size dialog or pushes its buttons out of it.
class QOvUpdateElidingLabel : public QLabel
{
public:
    QOvUpdateElidingLabel(const QString& text, QWidget* parent) : QLabel(parent), m_fullText(text)
    {
        setText(text);
    }

    // A width of 0 in both hints keeps the text's length out of the layout's calculation; the
    // label gets whatever width is left. The height still comes from QLabel.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    QSize sizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortens from the full text, not from what is shown now, so that a wider label gets back
        // the words a narrower one had cut.
        setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, event->size().width()));
    }

private:
    QString m_fullText;
};

} // namespace

int QOvUpdateDialog::autoAcceptMs()
{
    return g_updateAutoAcceptMs;
}

void QOvUpdateDialog::setAutoAcceptMs(int ms)
{
    g_updateAutoAcceptMs = ms;
}

// Without a shell manager the dialog has no parent and keeps the default icon. The window flags
// name no close button, but Escape still rejects the dialog.
QOvUpdateDialog::QOvUpdateDialog(QOvShellManager* shellManager, const QString& version, bool forced)
    : QDialog(shellManager ? shellManager->mainWindow() : nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_shellManager(shellManager), m_version(version), m_forced(forced)
{
    setObjectName(QStringLiteral("QOvUpdateDialog"));
    if (shellManager)
        setWindowIcon(shellManager->windowIcon());
    setWindowTitle(tr("%1 Update").arg(QLatin1String(QOvShellApplication::kProductName)));
    setFixedSize(400, 170);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/images/checkmark.png")));

    const QString title = QLatin1String(QOvShellApplication::kApplicationTitle);
    m_questionLabel = new QLabel(
        forced ? tr("%1 needs to install an update.  Would you like to install it now?").arg(title)
               : tr("%1 is ready to install an update.  Would you like to install it now?").arg(title),
        this);
    m_questionLabel->setObjectName(QStringLiteral("questionLabel"));
    m_questionLabel->setWordWrap(true);

    m_versionLabel = new QOvUpdateElidingLabel(tr("Update Version: %1").arg(version), this);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));

    // Only where the installer asks for the system password, which this
    // platform's installer never does.
    m_noteLabel = new QLabel(tr("NOTE: You may be prompted for your system password while the update is being installed."), this);
    m_noteLabel->setObjectName(QStringLiteral("noteLabel"));
    m_noteLabel->setWordWrap(true);
    m_noteLabel->setVisible(false);

    m_buttonBox = new QDialogButtonBox(this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    m_installButton = m_buttonBox->addButton(tr("Install Now"), QDialogButtonBox::AcceptRole);
    m_installButton->setObjectName(QStringLiteral("installNowButton"));
    // Later and Quit both carry the reject role, so exec returns the same result for either one.
    m_laterButton = m_buttonBox->addButton(tr("Later"), QDialogButtonBox::RejectRole);
    m_laterButton->setObjectName(QStringLiteral("laterButton"));
    m_quitButton = m_buttonBox->addButton(tr("Quit"), QDialogButtonBox::RejectRole);
    m_quitButton->setObjectName(QStringLiteral("quitButton"));
    // Exactly one of the two reject buttons is visible, chosen by the forced flag.
    m_laterButton->setVisible(!forced);
    m_quitButton->setVisible(forced);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* textLayout = new QVBoxLayout;
    textLayout->addWidget(m_questionLabel, 0, Qt::AlignTop);
    // The stretch of 1 gives this row the spare height, which keeps the question at the top and
    // the note at the bottom.
    textLayout->addWidget(m_versionLabel, 1, Qt::AlignTop);
    textLayout->addWidget(m_noteLabel, 0, Qt::AlignBottom);
    auto* rowLayout = new QHBoxLayout;
    rowLayout->setSpacing(15);
    rowLayout->addWidget(m_iconLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    rowLayout->addLayout(textLayout, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->addLayout(rowLayout, 1);
    layout->addWidget(m_buttonBox, 0, Qt::AlignBottom);

    // Unattended, the prompt accepts itself, so a computer nobody watches
    // still installs the update the core has checked.
    m_timerId = startTimer(g_updateAutoAcceptMs);
}

QOvUpdateDialog::~QOvUpdateDialog()
{
    // The value -1 means that the timer has already fired and been stopped.
    if (m_timerId != -1)
        killTimer(m_timerId);
}

void QOvUpdateDialog::timerEvent(QTimerEvent* event)
{
    // Timers started by the base classes arrive here too and are passed on.
    if (event->timerId() != m_timerId) {
        QDialog::timerEvent(event);
        return;
    }
    // A timer from startTimer repeats until it is killed, so it is stopped before accepting;
    // otherwise it would fire again at the next interval.
    killTimer(m_timerId);
    m_timerId = -1;
    accept();
}
