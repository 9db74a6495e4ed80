#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;
class QUrl;

// Shows one of the site's flows (a purchase, a forgotten password): the page
// opens in the desktop browser, which shows the address and certificate of
// a payment page and keeps the user's saved passwords, and this dialog says
// so with a link to open it again. It closes when the user closes it or
// follows a link whose address holds "closewindow", the site's way of
// ending a flow. Callers set title, icon and size and run it with exec.
class QOvWebBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    QOvWebBrowserDialog(QWidget* parent, const QString& url);

private slots:
    void on_WebBrowser_anchorClicked(const QUrl& link);

private:
    const QString m_closeMarker;
    QTextBrowser* m_browser;
};
