/*
 * Opens an address in the desktop browser as soon as the dialog is constructed, and shows a text
 * view with a link to repeat that. Clicks on links come to one slot, which either ends the dialog
 * or hands the link to the desktop browser.
 */
#include "QOvWebBrowserDialog.h"

#include <QDesktopServices>
#include <QFrame>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

QOvWebBrowserDialog::QOvWebBrowserDialog(QWidget* parent, const QString& url)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_closeMarker(QStringLiteral("closewindow")), m_browser(nullptr)
{
    setObjectName(QStringLiteral("QOvWebBrowserDialog"));
    resize(500, 600);
    setMinimumSize(0, 0);
    setMaximumSize(10000, 10000);
    setWindowTitle(tr("Generic Web Browser Dialog Title"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("vboxLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame3"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    layout->addWidget(frame);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setObjectName(QStringLiteral("vboxLayout1"));
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    m_browser = new QTextBrowser(frame);
    // The slot on_WebBrowser_anchorClicked is found by this name; renaming either one alone cuts
    // the connection.
    m_browser->setObjectName(QStringLiteral("WebBrowser"));
    m_browser->setFocusPolicy(Qt::StrongFocus);
    // Every link is decided here: the marker closes, the rest goes to the
    // desktop browser; nothing is loaded into the text view.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    frameLayout->addWidget(m_browser);
    // Has to follow the creation and naming of the view, as it connects only children that exist
    // by now.
    QMetaObject::connectSlotsByName(this);

    if (url.isEmpty())
        return;
    // Escaped for the href attribute: "a&b" is written as "a&amp;b" and read back as "a&b".
    m_browser->setHtml(tr("<p>The page opened in your web browser. <a href=\"%1\">Open it again</a></p>")
                           .arg(url.toHtmlEscaped()));
    QDesktopServices::openUrl(QUrl(url));
}

void QOvWebBrowserDialog::on_WebBrowser_anchorClicked(const QUrl& link)
{
    // The marker counts anywhere in the address, in this exact case. accept() makes exec return
    // Accepted, while closing the window gives Rejected.
    if (link.toString().contains(m_closeMarker, Qt::CaseSensitive)) {
        accept();
        return;
    }
    QDesktopServices::openUrl(link);
}
