/*
 * Checks a web dialog that is expected to open its page as soon as it is constructed and to keep a
 * link for opening it again. The recorder of opened addresses has to exist before the dialog, or
 * the first opening would be missed. Link clicks are simulated by emitting the text browser's
 * anchorClicked signal, and the recorded addresses together with the dialog's visibility show what
 * the click did.
 */
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QStringList>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include "QOvGuiTest.h"
#include "QOvOpenedUrls.h"
#include "QOvWebBrowserDialog.h"

namespace {

// The addresses the view's links lead to.
QStringList linkTargets(const QTextDocument* document)
{
    QStringList targets;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // Targets are gathered per text fragment, so a link formatted in two ways would be
            // listed twice.
            if (it.fragment().charFormat().isAnchor())
                targets << it.fragment().charFormat().anchorHref();
        }
    }
    return targets;
}

} // namespace

class QOvWebBrowserDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void opensThePageInTheBrowserAndOffersItAgain()
    {
        QOvOpenedUrls opened;
        const QString page = QStringLiteral("https://admin.example.net/redirect/files/1.0/a/buy?u=1&p=X&s=x");
        QOvWebBrowserDialog dialog(nullptr, page);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Generic Web Browser Dialog Title"));
        QCOMPARE(dialog.size(), QSize(500, 600));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(opened.urls(), QList<QUrl>{QUrl(page)});

        auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("WebBrowser"));
        QVERIFY(browser);
        QCOMPARE(linkTargets(browser->document()), QStringList{page});
        dialog.show();
        ov1SaveScreenshot(&dialog, QStringLiteral("QOvWebBrowserDialog"));
        // The address holds no closing marker, so this click opens the page a second time and
        // leaves the dialog up.
        emit browser->anchorClicked(QUrl(page));
        QCOMPARE(opened.urls().size(), 2);
        QVERIFY(dialog.isVisible());
    }

    void closesOnTheMarkerOnlyInItsOwnCase_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("closes");
        QTest::newRow("in the path") << "https://site.example/done/closewindow" << true;
        QTest::newRow("in the query") << "https://site.example/done?next=closewindow&x=1" << true;
        QTest::newRow("other case") << "https://site.example/CloseWindow" << false;
        QTest::newRow("absent") << "https://site.example/receipt" << false;
    }

    void closesOnTheMarkerOnlyInItsOwnCase()
    {
        QFETCH(QString, link);
        QFETCH(bool, closes);
        QOvOpenedUrls opened;
        // With an empty address nothing is opened at construction, so the count checked after the
        // click comes from the click alone.
        QOvWebBrowserDialog dialog(nullptr, QString());
        QVERIFY(opened.urls().isEmpty());
        // Shown first, because a dialog that was never shown would pass the visibility check in
        // the closing rows for the wrong reason.
        dialog.show();
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        emit dialog.findChild<QTextBrowser*>(QStringLiteral("WebBrowser"))->anchorClicked(QUrl(link));
        QCOMPARE(accepted.size(), closes ? 1 : 0);
        QCOMPARE(dialog.isVisible(), !closes);
        QCOMPARE(opened.urls().size(), closes ? 0 : 1);
    }
};

OV1_GUI_TEST(QOvWebBrowserDialogTest)
#include "QOvWebBrowserDialogTest.moc"
