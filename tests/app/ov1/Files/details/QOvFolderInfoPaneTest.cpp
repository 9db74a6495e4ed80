#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "QOvFolderInfoPane.h"
#include "QOvGuiTest.h"

// The banner under the details list: its measure follows its width, and its
// slide open and shut, ticks driven by hand.
class QOvFolderInfoPaneTest : public QObject
{
    Q_OBJECT

    static const QString& longText()
    {
        static const QString text = QStringLiteral(
            "There are deleted items that used to be in this folder, and this banner says so at some "
            "length so that it wraps onto several lines when the pane is narrow. "
            "<a href=\"showDF\">Show</a> deleted items.");
        return text;
    }

private slots:
    void startsHiddenAtHeightZeroWithItsLooks()
    {
        QOvFolderInfoPane pane;
        QVERIFY(pane.isHidden());
        QCOMPARE(pane.height(), 0);
        QCOMPARE(pane.objectName(), QStringLiteral("OvInfoPane"));
        QCOMPARE(pane.label()->objectName(), QStringLiteral("OvInfoPaneLabel"));
        QCOMPARE(pane.styleSheet(), QStringLiteral("QOvFolderInfoPane { margin: 0px; padding: 0px; border: 1px "
                                                   "solid silver; border-top: 0px none; background-color: #FFFFF5; }"));
        QCOMPARE(pane.label()->styleSheet(), QStringLiteral("#OvInfoPaneLabel { padding: 0px; }"));
        QVERIFY(pane.label()->wordWrap());
        QCOMPARE(pane.label()->contentsMargins(), QMargins(8, 8, 8, 0));
    }

    // A text that wraps to more lines when the pane narrows gets a taller
    // pane; widening it again brings the height back.
    void narrowerPaneMeasuresTaller()
    {
        QWidget window;
        auto* pane = new QOvFolderInfoPane(&window);
        pane->label()->setText(longText());
        pane->resize(600, 10);
        pane->showPane(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        pane->resize(600, pane->height());
        pane->updateHeight();
        const int wide = pane->fullHeight();
        QCOMPARE(pane->height(), wide);
        QCOMPARE(wide, pane->heightForWidth(600) + 8);

        pane->resize(200, pane->height());
        QVERIFY2(pane->fullHeight() > wide, qPrintable(QStringLiteral("%1 <= %2").arg(pane->fullHeight()).arg(wide)));
        QCOMPARE(pane->height(), pane->fullHeight());

        pane->resize(600, pane->height());
        QCOMPARE(pane->fullHeight(), wide);
    }

    // Opening steps up by a sixth of the full height a tick and stops at it
    // exactly; closing steps down, stops at 0 and hides the pane.
    void opensAndClosesBySteps()
    {
        QWidget window;
        window.resize(400, 300);
        auto* pane = new QOvFolderInfoPane(&window);
        pane->resize(400, 0);
        pane->label()->setText(longText());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        pane->showPane(true);
        QVERIFY(pane->isVisible());
        QVERIFY(pane->isAnimating());
        QCOMPARE(pane->currentHeight(), 0);
        const int full = pane->fullHeight();
        QVERIFY(full > 8);
        QCOMPARE(pane->step(), full / 6);
        int ticks = 0;
        int last = 0;
        while (pane->isAnimating() && ticks < 100) {
            pane->tick();
            ++ticks;
            QVERIFY(pane->currentHeight() > last);
            last = pane->currentHeight();
        }
        QVERIFY(!pane->isAnimating());
        QCOMPARE(pane->currentHeight(), full);
        QCOMPARE(pane->height(), full);
        QVERIFY(ticks >= 6 && ticks <= 7);

        pane->collapse();
        QVERIFY(pane->isCollapsing());
        ticks = 0;
        while (pane->isAnimating() && ticks < 100) {
            pane->tick();
            ++ticks;
        }
        QVERIFY(ticks >= 6 && ticks <= 7);
        QCOMPARE(pane->currentHeight(), 0);
        QVERIFY(pane->isHidden());
    }

    // Closing a pane already at height 0 hides it on the first tick; one
    // shown without animation still closes (its step is set when closing).
    void closingFromZeroOrFromAnUnanimatedPaneEnds()
    {
        QWidget window;
        auto* pane = new QOvFolderInfoPane(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Opening starts from 0; closed before its first tick.
        pane->label()->setText(longText());
        pane->showPane(true);
        QVERIFY(pane->isVisible());
        QCOMPARE(pane->currentHeight(), 0);
        pane->collapse();
        pane->tick();
        QVERIFY(!pane->isAnimating());
        QVERIFY(pane->isHidden());

        // Shown at once: no step was ever measured.
        auto* fresh = new QOvFolderInfoPane(&window);
        fresh->label()->setText(QStringLiteral("x"));
        fresh->resize(300, 0);
        fresh->showPane(false);
        QVERIFY(fresh->isVisible());
        QVERIFY(!fresh->isAnimating());
        QVERIFY(fresh->height() > 0);
        fresh->collapse();
        for (int i = 0; i < 1000 && fresh->isAnimating(); ++i)
            fresh->tick();
        QVERIFY(fresh->isHidden());

        // Hidden at once, whatever runs.
        pane->showPane(true);
        pane->tick();
        pane->hidePane();
        QVERIFY(pane->isHidden());
        QVERIFY(!pane->isAnimating());
        QCOMPARE(pane->height(), 0);
    }

    // Any link of the banner is one signal; no address is opened.
    void linkActivationIsOneSignal()
    {
        QOvFolderInfoPane pane;
        QSignalSpy spy(&pane, &QOvFolderInfoPane::sig_linkActivated);
        pane.label()->setText(longText());
        emit pane.label()->linkActivated(QStringLiteral("showDF"));
        emit pane.label()->linkActivated(QStringLiteral("http://example.invalid/"));
        QCOMPARE(spy.count(), 2);
        QVERIFY(!pane.label()->openExternalLinks());
    }
};

OV1_GUI_TEST(QOvFolderInfoPaneTest)
#include "QOvFolderInfoPaneTest.moc"
