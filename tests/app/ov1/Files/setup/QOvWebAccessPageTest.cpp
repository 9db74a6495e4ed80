/*
 * Drives the wizard's web access page on its own, over a fake shell that supplies the site name.
 * Calls to enterPage() and leavePage() stand in for the wizard's page changes, and the tests then
 * read back the address label, the flip book and the page's signals. Each test that needs a page
 * builds its own shell and page, so no count or visit carries over. One test builds no page and
 * checks only that the pictures and folder icons load.
 */
#include <QLabel>
#include <QPushButton>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include "QOvFakeShell.h"
#include "QOvFlipBookWidget.h"
#include "QOvGuiTest.h"
#include "QOvImageButton.h"
#include "QOvUiUtil.h"
#include "QOvWebAccessPage.h"

namespace {

// A shell whose personal site has the name the test gives.
class QOvSiteShell : public QOvFakeShell
{
public:
    QString webSiteName() override
    {
        ++asked;
        return siteName;
    }
    QString siteName;
    // Counts the queries, so a test can tell a name fetched once from one fetched on every visit.
    int asked = 0;
};

} // namespace

class QOvWebAccessPageTest : public QObject
{
    Q_OBJECT
private slots:
    // The site's name goes into the address line once, as text.
    void siteAddress_data()
    {
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "dana.example.com" << "dana.example.com";
        QTest::newRow("markup stays text") << "<img src=x>a&b" << "<img src=x>a&b";
        // A name put in before a later arg() call would have its "%1" replaced, and the line would
        // no longer match.
        QTest::newRow("percent place stays") << "site%1" << "site%1";
    }
    void siteAddress()
    {
        QFETCH(QString, siteName);
        QFETCH(QString, shown);
        QOvSiteShell shell;
        shell.siteName = siteName;
        QOvWebAccessPage page(nullptr, &shell);
        page.enterPage();
        page.leavePage();
        // The second visit is what gives the count below its meaning: a page that asked on each
        // entry would reach 2.
        page.enterPage();
        QCOMPARE(shell.asked, 1);
        // The label holds rich text, so it is rendered to plain text before comparing. An escaped
        // "<img src=x>a&b" comes back letter for letter, while an unescaped one would turn into an
        // image and lose its tag.
        QTextDocument document;
        document.setHtml(page.webAccessLabel()->text());
        QStringList lines;
        for (const QString& line : document.toPlainText().split(QLatin1Char('\n')))
            lines << line.trimmed();
        QVERIFY(lines.contains(shown));
        QVERIFY(lines.contains(QStringLiteral("Securely access your files at:")));
    }

    // The pictures are built on the first visit and turn only while the
    // page shows.
    void flipBookTurnsWhileShown()
    {
        QOvSiteShell shell;
        QOvWebAccessPage page(nullptr, &shell);
        QVERIFY(!page.flipBook());
        page.enterPage();
        QOvFlipBookWidget* book = page.flipBook();
        QVERIFY(book);
        QCOMPARE(book->imageCount(), 3);
        QCOMPARE(book->autoAdvanceInterval(), 3000);
        page.leavePage();
        // An interval of 0 stands for a book that has stopped turning.
        QCOMPARE(book->autoAdvanceInterval(), 0);
        page.enterPage();
        // The same pointer shows that a return visit restarts the existing book and builds no
        // second one.
        QCOMPARE(page.flipBook(), book);
        QCOMPARE(book->autoAdvanceInterval(), 3000);
        // The turning buttons have their pictures, in every state.
        for (QOvImageButton* button : {book->nextButton(), book->previousButton()})
            QVERIFY(button->maximumSize().width() > 0 && button->maximumSize().height() > 0);
    }

    // The pictures every window of the plug-in may ask for: the window icon
    // in its sizes, the flip-book buttons in each state, the known folders.
    void picturesAreThere()
    {
        QStringList names;
        for (int side : {16, 32, 48})
            names << QStringLiteral(":/images/appicon%1.png").arg(side);
        for (const char* way : {"next", "prev"})
            for (const char* state : {"normal", "hover", "pressed", "disabled"})
                names << QStringLiteral(":/images/flipbook_%1_%2.png").arg(QLatin1String(way), QLatin1String(state));
        for (const QString& name : names)
            QVERIFY2(!QPixmap(name).isNull(), qPrintable(name));
        // Types 3 to 10 each need an icon; 11, just past the range, must give a null one.
        for (int type = 3; type <= 10; ++type)
            QVERIFY2(!knownFolderIcon(type).isNull(), qPrintable(QString::number(type)));
        QVERIFY(knownFolderIcon(11).isNull());
    }

    // The buttons and the address link as the wizard hears of them.
    void buttonsAndLink()
    {
        QOvSiteShell shell;
        shell.siteName = QStringLiteral("dana.example.com");
        QOvWebAccessPage page(nullptr, &shell);
        page.enterPage();
        // The spies record only what is emitted after they are made, so they come before the
        // clicks.
        QSignalSpy next(&page, &QOvWebAccessPage::sig_nextStage);
        QSignalSpy back(&page, &QOvWebAccessPage::sig_previousStage);
        QSignalSpy cancelled(&page, &QOvWebAccessPage::sig_cancelled);
        QSignalSpy online(&page, &QOvWebAccessPage::sig_viewOnline);
        page.okButton()->click();
        page.backButton()->click();
        page.cancelButton()->click();
        const QString text = page.webAccessLabel()->text();
        // Emitting the label's own signal avoids having to find the link's position for a mouse
        // click.
        emit page.webAccessLabel()->linkActivated(QStringLiteral("#"));
        QCOMPARE(next.count(), 1);
        QCOMPARE(back.count(), 1);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(online.count(), 1);
        QCOMPARE(page.webAccessLabel()->text(), text);
    }

    void screenshot()
    {
        QOvSiteShell shell;
        shell.siteName = QStringLiteral("dana.brimwater.example");
        QOvWebAccessPage page(nullptr, &shell);
        page.resize(490, 357);
        page.show();
        page.enterPage();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // A larger minimum would mean the contents do not fit the 490 by 357 page.
        QVERIFY(page.minimumSizeHint().width() <= 490);
        QVERIFY(page.minimumSizeHint().height() <= 357);
        QVERIFY(!ov1SaveScreenshot(&page, QStringLiteral("wizard-web-access-page")).isEmpty());
    }
};

OV1_GUI_TEST(QOvWebAccessPageTest)
#include "QOvWebAccessPageTest.moc"
