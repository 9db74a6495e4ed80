/*
 * Drives the setup wizard one table row at a time. Each row picks a wizard page, fires one link
 * signal there by hand, then compares the single captured URL with a wildcard pattern. A watcher
 * set up before the signal records and closes the browser dialog, so its title and size can be
 * checked afterwards.
 */
#include <QLabel>
#include <QRegExp>
#include <QSize>
#include <QTest>
#include <QUrl>

#include "QOvGuiTest.h"
#include "QOvOpenedUrls.h"
#include "QOvWebAccessPage.h"
#include "QOvWebBrowserDialog.h"
#include "QOvWizardTestBed.h"

// Where the wizard's links lead: each opens one page of the site in the
// desktop browser (kept here instead), the forgotten password inside the
// wizard's own browser dialog.
class QOvSetupWizardLinksTest : public QObject
{
    Q_OBJECT
private slots:
    void links_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opened");
        QTest::newRow("forgot password") << 0 << "loginLabelForgotPassword" << "forgotPassword"
                                         << "/redirect/*/forgot-password";
        QTest::newRow("sign up") << 0 << "loginLabelDontHaveAccount" << "signUp" << "/redirect/*/signup";
        QTest::newRow("managing sync folders") << 1 << "labelRestoreInstructions" << "sync_help"
                                               << "/ics/support/default.asp";
        // With no label to look up, this row goes through the web page's own signal, and "#" is
        // never emitted.
        QTest::newRow("personal website") << 6 << "" << "#" << "www.brimwater.com";
    }
    void links()
    {
        QFETCH(int, stage);
        QFETCH(QString, label);
        QFETCH(QString, link);
        QFETCH(QString, opened);
        QOvOpenedUrls urls;
        QOvWizardTestBed bed(stage);
        QString browserTitle;
        QSize browserSize;
        // Both variables keep their empty defaults unless a dialog appears, which the other rows
        // rely on below.
        const auto watch = onActiveModal<QOvWebBrowserDialog>([&](QOvWebBrowserDialog* dialog) {
            browserTitle = dialog->windowTitle();
            browserSize = dialog->size();
            dialog->done(0);
        });
        if (label.isEmpty())
            emit bed.wizard->webPage()->sig_viewOnline();
        else
            emit bed.child<QLabel>(label.toLatin1().constData())->linkActivated(link);
        // Polls because the URL may arrive late; a failure returns here, so first() never runs on
        // an empty list.
        QTRY_COMPARE(urls.urls().size(), 1);
        const QString url = urls.urls().first().toString();
        QVERIFY2(QRegExp(QStringLiteral("*") + opened + QStringLiteral("*"), Qt::CaseSensitive, QRegExp::Wildcard)
                     .exactMatch(url),
                 qPrintable(url));
        if (link == QLatin1String("forgotPassword")) {
            QCOMPARE(browserTitle, QStringLiteral("Brimwater Password"));
            QCOMPARE(browserSize, QSize(473, 419));
        } else {
            QVERIFY(browserTitle.isEmpty());
        }
        // Following a link must leave the core uncalled.
        QVERIFY(bed.files.core.log.calls().isEmpty());
    }
};

OV1_GUI_TEST(QOvSetupWizardLinksTest)
#include "QOvSetupWizardLinksTest.moc"
