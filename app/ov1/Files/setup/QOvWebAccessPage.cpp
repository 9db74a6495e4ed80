/*
 * Shows the user's web address beside a set of turning pictures. The constructor lays out the page
 * with a "%1" in the label; enterPage() puts the address there, creates the flip book when needed
 * and starts the turning, which leavePage() stops. The buttons and the link change nothing in the
 * wizard themselves: they emit signals that the owner has to act on.
 */
#include "QOvWebAccessPage.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include "QOvFlipBookWidget.h"
#include "QOvSetupPageParts.h"
#include "QOvShellInterface.h"
#include "QOvUiUtil.h"

namespace {
constexpr int kWebTurnIntervalMs = 3000;
}

QOvWebAccessPage::QOvWebAccessPage(QWidget* parent, QOvShellInterface* shell)
    : QWidget(parent)
    , m_shell(shell)
{
    setObjectName(QStringLiteral("pageWebAccess"));
    auto* layout = new QVBoxLayout(this);
    auto* content = new QHBoxLayout;
    layout->addLayout(content, 1);

    m_flipBookFrame = newFlipBookFrame(QStringLiteral("webAccessFlipBookFrame"), this);
    content->addWidget(m_flipBookFrame);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("webAccessLabel"));
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::RichText);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The "%1" is left in on purpose, as enterPage() fills it from the label's own text. A
    // translation must keep it, or the address has no place to go.
    m_label->setText(
        tr("<h4>Securely access your files at:</h4>\n\n<p><a href=\"#\" style=\"color:#3790dd; "
           "font-weight:bold;\">%1</a></p>\n\n<ul style=\"padding: 0; margin-left: -24px;\">\n<li>Make a note of "
           "your personal website for remote access.<br/></li>\n<li>Access all your files on-the-go, even if your "
           "computer is offline.<br/></li>\n<li>All your data is securely transferred over SSL and stored "
           "encrypted.<br/></li>\n</ul>\n"));
    content->addWidget(m_label, 1);

    m_backButton = newPageButton(QStringLiteral("webAccessPushButtonBack"), tr("< &Back"), this);
    m_okButton = newPageButton(QStringLiteral("webAccessPushButtonOk"), tr("&Next >"), this);
    m_cancelButton = newPageButton(QStringLiteral("webAccessPushButtonCancel"), tr("&Cancel"), this);
    layout->addLayout(newButtonRow({m_backButton, m_okButton, m_cancelButton}));

    // Needs the widgets' object names to be set already, since the slots are matched by them.
    QMetaObject::connectSlotsByName(this);
}

void QOvWebAccessPage::enterPage()
{
    // Filled once; the name goes into rich text, so it is escaped and can
    // add no markup, and a "%1" inside it is never filled again.
    if (!m_addressFilled) {
        const QString site = m_shell ? m_shell->webSiteName() : QString();
        m_label->setText(m_label->text().replace(QLatin1String("%1"), site.toHtmlEscaped()));
        m_addressFilled = true;
    }
    // Must come before the next line, which uses m_flipBook without a null check.
    buildWebFlipBook();
    m_flipBook->setAutoAdvanceInterval(kWebTurnIntervalMs);
}

void QOvWebAccessPage::leavePage()
{
    // The flip book does not exist until the first visit, so leaving before that has nothing to
    // stop.
    if (m_flipBook)
        m_flipBook->setAutoAdvanceInterval(0);
}

void QOvWebAccessPage::buildWebFlipBook()
{
    if (m_flipBook)
        return;
    QStringList images;
    for (int n = 1; n <= 3; ++n)
        images << QStringLiteral(":/images/login/web_scrn%1.png").arg(n);
    m_flipBook = new QOvFlipBookWidget(images, m_flipBookFrame);
    m_flipBookFrame->layout()->addWidget(m_flipBook);
}

void QOvWebAccessPage::on_webAccessPushButtonOk_clicked()
{
    emit sig_nextStage();
}

void QOvWebAccessPage::on_webAccessPushButtonBack_clicked()
{
    emit sig_previousStage();
}

void QOvWebAccessPage::on_webAccessPushButtonCancel_clicked()
{
    emit sig_cancelled();
}

// The link's target is only "#", so the argument carries no address and is ignored; the signal
// alone tells the wizard to open the site.
void QOvWebAccessPage::on_webAccessLabel_linkActivated(const QString&)
{
    refreshLabelText(m_label);
    emit sig_viewOnline();
}
