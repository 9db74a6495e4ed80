/*
 * Drives the quota status bar and the upgrade warning through their slots and checks the texts,
 * colours, web requests and dialogs that result. Each run gets a test bed of its own: its site
 * gives scripted answers to the price query and the login, its shell is handed to the upgrade
 * widget, and its record of opened URLs shows where a click led. An upgrade test that needs an
 * answer scripts it first, then reports a level to the widget and waits, since the answer arrives
 * through the event loop. Texts are compared in full, so a change of wording or spacing in the
 * widgets has to be made here too.
 */
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>

#include "QOvGuiTest.h"
#include "QOvQuotaStatusWidget.h"
#include "QOvQuotaUpgradeWidget.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSeededHttpUtil.h"
#include "QOvUiUtil.h"
#include "QOvWebBrowserDialog.h"
#include "QOvWebTestBed.h"
#include "QOvWebUtil.h"
#include "QOvWordWrapLabel.h"

namespace {

// An upper bound, not a pause: the QTRY macros return as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr int kQuotaWaitMs = 10000;
// With a limit of 1000 the bar's value, in thousandths, equals the usage, and a tenth of the limit
// is 100 bytes.
constexpr qint64 kLimit = 1000;
// The trailing space belongs to the expected text, because the offer's sentence is appended to it
// directly.
const QString kNearOpening =
    QStringLiteral("<font style='font-weight:bold'>-> You are close to exceeding your storage limit.&nbsp;</font> ");
const QString kOfferless = QStringLiteral("Please upgrade your account to add more storage.");

// An offer as the site writes it: one "name|value" per line.
QByteArray offerBody(const QStringList& lines)
{
    // The separator goes between the lines and not after the last, so nine entries make a body of
    // exactly nine lines.
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QStringList planOffer()
{
    // The range starts at 1001, one byte above kLimit, which is also the size the widget asks for
    // when usage is below the limit. The tests below derive their variants from this list by
    // removing, replacing or adding entries.
    return {"period|month", "price|$5", "lowerEnd|1001", "upperEnd|50000", "browserCommand|buy",
            "browserParams|&plan=plus", "browserHeight|480", "browserWidth|640", "planName|Plus"};
}

int colourDistance(QColor a, QColor b)
{
    // Sums the differences of the three channels, from 0 for equal colours to 765 for black
    // against white. The near and over fills used below are 47 + 88 + 83 = 218 apart, so a
    // tolerance of 60 cannot mistake one for the other.
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

} // namespace

class QOvQuotaWidgetsTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QOvWebTestBed> m_bed;

    // A near-limit warning with an offer (or a failure) shown.
    void warnNearLimit(QOvQuotaUpgradeWidget& widget)
    {
        // The widget is told the level and does not have to work it out; 950 of 1000 leaves 50
        // bytes free, which is what the status widget itself calls near. The site's answer must be
        // scripted before this call, as the call sets off the price query.
        widget.slot_quotaStatusUpdated(kLimit, 950, QOvQuotaStatusWidget::NearLimit);
        QTRY_VERIFY_WITH_TIMEOUT(widget.isVisible(), kQuotaWaitMs);
    }

private slots:
    // QTest runs this before each test function and again for each data row, so request counts and
    // opened URLs start from nothing every time. If the start fails, QTest does not go on to the
    // test body.
    void init()
    {
        m_bed = std::make_unique<QOvWebTestBed>();
        QVERIFY(m_bed->start(QStringLiteral("OvQuotaWidgetsTest")));
    }

    // The widgets under test are locals of the test functions, so they are gone before the bed and
    // the shell they were given are destroyed.
    void cleanup() { m_bed.reset(); }

    void statusLevelTextAndBar_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("usage");
        QTest::addColumn<qint64>("delta");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        // The expected bar value is in thousandths of the limit, held between 0 and 1000 even when
        // usage is beyond the limit or the sum is negative.
        QTest::addColumn<int>("bar");
        const QString over = QStringLiteral("<font style='color:#c9286b; font-weight:bold'>%1 over</font>");
        QTest::newRow("nothing known") << qint64(0) << qint64(0) << qint64(0) << 0 << "0 KB used" << 0;
        QTest::newRow("unlimited") << qint64(-1) << qint64(5) << qint64(0) << 0 << "1 KB used" << 0;
        // The cast on the first factor makes the whole product 64 bits wide; 5 × 1024³ is
        // 5368709120, too large for a 32-bit int.
        QTest::newRow("unlimited, much used") << qint64(-1) << qint64(5) * 1024 * 1024 * 1024 << qint64(0) << 0
                                              << "5.0 GB used" << 0;
        // 1000 - 901 leaves 99 bytes, less than the tenth of 100, so the level is 1. The next row
        // leaves exactly 100 and stays at level 0, which pins the comparison as a strict one.
        QTest::newRow("free below a tenth") << kLimit << qint64(901) << qint64(0) << 1 << "1 KB used | 1 KB free"
                                            << 901;
        QTest::newRow("free exactly a tenth") << kLimit << qint64(900) << qint64(0) << 0 << "1 KB used | 1 KB free"
                                              << 900;
        QTest::newRow("all used") << qint64(10) << qint64(10) << qint64(0) << 1 << "1 KB used | 0 KB free" << 1000;
        QTest::newRow("one over") << qint64(10) << qint64(11) << qint64(0) << 2 << "1 KB used | " + over.arg("1 KB")
                                  << 1000;
        // Usage and delta are added before the level is chosen: 5 + 6 = 11 is one byte over the
        // limit of 10, the same outcome as the row above.
        QTest::newRow("delta counts") << qint64(10) << qint64(5) << qint64(6) << 2 << "1 KB used | " + over.arg("1 KB")
                                      << 1000;
        // 5 - 10 would be -5; the sum is taken as 0, so neither the text nor the bar shows a
        // negative amount.
        QTest::newRow("negative delta floors at 0") << qint64(100) << qint64(5) << qint64(-10) << 0
                                                    << "0 KB used | 1 KB free" << 0;
        // 1000 × usage would not fit 64 bits here.
        const qint64 huge = qint64(1) << 62;
        QTest::newRow("exabytes") << huge << huge / 2 << qint64(0) << 0
                                  << QString("%1 used | %2 free").arg(formatSize(huge / 2), formatSize(huge / 2))
                                  << 500;
    }

    void statusLevelTextAndBar()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, usage);
        QFETCH(qint64, delta);
        QFETCH(int, level);
        QFETCH(QString, text);
        QFETCH(int, bar);
        QOvQuotaStatusWidget widget(nullptr);
        QSignalSpy updated(&widget, &QOvQuotaStatusWidget::sig_quotaStatusUpdated);
        // The delta arrives before any quota is known, so this also checks that it is kept and
        // counted once the limit and usage come.
        widget.slot_sizeDeltaChanged(delta);
        widget.slot_updateQuotaStatus(limit, usage);
        QCOMPARE(int(widget.quotaLevel()), level);
        QCOMPARE(widget.textLabel()->text(), text);
        QCOMPARE(widget.bar()->value(), bar);
        const auto shownLevel = static_cast<QOvQuotaStatusWidget::QuotaLevel>(level);
        QCOMPARE(widget.bar()->palette().color(QPalette::Highlight), QOvQuotaStatusWidget::levelColour(shownLevel));
        // Two slot calls, two signals: the delta alone is announced too. The checks below look at
        // the last signal, which carries the final state.
        QCOMPARE(updated.size(), 2);
        QCOMPARE(int(updated.last().at(2).value<QOvQuotaStatusWidget::QuotaLevel>()), level);
        // An unknown limit of 0 is announced as 1, while the -1 of an unlimited account is passed
        // on unchanged.
        QCOMPARE(updated.last().at(0).toLongLong(), limit == 0 ? 1 : limit);
    }

    // What a person sees at each level: the fill takes the level's colour.
    void statusScreenshotsShowTheLevelColours()
    {
        // Against the limit of 1000 these leave 500 free, 50 free and 200 over, one usage for each
        // level. The normal fill is the application's own highlight colour, so it is read from the
        // palette and not written down.
        const struct {
            const char* name;
            qint64 usage;
            QColor fill;
        } levels[] = {{"normal", 500, QApplication::palette().color(QPalette::Highlight)},
                      {"near", 950, QColor(248, 128, 24)},
                      {"over", 1200, QColor(201, 40, 107)}};
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        QList<QOvQuotaStatusWidget*> widgets;
        for (const auto& level : levels) {
            auto* widget = new QOvQuotaStatusWidget(&window);
            widget->slot_updateQuotaStatus(kLimit, level.usage);
            column->addWidget(widget);
            widgets << widget;
        }
        window.resize(360, 90);
        window.show();
        // The bars are grabbed as pixels below, so the window must have been laid out and shown
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < 3; ++i) {
            ov1SaveScreenshot(widgets[i], QStringLiteral("QOvQuotaStatusWidget_") + levels[i].name);
            const QImage bar = widgets[i]->bar()->grab().toImage();
            // Ten pixels in at mid height lies within the fill of even the half-full bar and clear
            // of its left edge.
            const QColor filled = bar.pixelColor(10, bar.height() / 2);
            QVERIFY2(colourDistance(filled, levels[i].fill) < 60,
                     qPrintable(QString("%1: fill %2, expected near %3")
                                    .arg(levels[i].name, filled.name(), levels[i].fill.name())));
        }
        // Half full: the far end of the normal bar is not filled.
        const QImage half = widgets[0]->bar()->grab().toImage();
        // Uses the same tolerance the other way round. The sampled column has to lie inside the
        // bar but past its middle, so it depends on the window width set above.
        QVERIFY(colourDistance(half.pixelColor(90, half.height() / 2), levels[0].fill) >= 60);
        ov1SaveScreenshot(&window, QStringLiteral("QOvQuotaStatusWidget_levels"));
    }

    void upgradeOffers_data()
    {
        QTest::addColumn<QStringList>("offer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        // Nothing is removed from this one: the plain offer has no isBuyNow line, which is the
        // case being tested.
        QStringList buyNowAbsent = planOffer();
        QStringList notBuyNow = planOffer();
        notBuyNow.removeAll("planName|Plus");
        notBuyNow << "isBuyNow|false";
        // The from-free text replaces the sentence about the plan, although planName is still in
        // the offer. It also turns the default button from "Buy Now" to "Upgrade", unless isBuyNow
        // says otherwise.
        QStringList fromFree = planOffer();
        fromFree << "upgradeFromFreeText|Get 50 GB for $5.";
        QStringList fromFreeBuyNow = fromFree;
        fromFreeBuyNow << "isBuyNow|true";
        QStringList atMaximum = planOffer();
        // An upper end equal to the limit of 1000 leaves nothing to gain, so the warning speaks of
        // the account's maximum and shows no button.
        atMaximum.replaceInStrings("upperEnd|50000", "upperEnd|1000");
        // Drops browserWidth and planName. The case without planName above still counts as an
        // offer, so it is not the missing plan alone that spoils this one.
        QStringList sevenLines = planOffer().mid(0, 7);
        QStringList notNumbers = planOffer();
        notNumbers.replaceInStrings("lowerEnd|1001", "lowerEnd|lots");
        // Begins with the nine valid lines, so the widget must turn down the body as a whole and
        // not stop reading once it has what it needs.
        QStringList tenThousand = planOffer();
        for (int i = 0; i < 10000; ++i)
            tenThousand << QStringLiteral("x");

        QTest::newRow("plan, buy-now by default") << buyNowAbsent << kNearOpening + "Upgrade to a Plus plan for $5/month."
                                                  << "Buy Now";
        // The upper end of 50000 is 49000 bytes above the limit, about 47.85 KB, which the text
        // gives as 47 KB.
        QTest::newRow("no plan, not buy-now") << notBuyNow << kNearOpening + "Get an additional 47 KB for $5/month."
                                              << QString("Upgrade") + QChar(0x2026);
        QTest::newRow("from free, not buy-now by default")
            << fromFree << kNearOpening + "Upgrade now for uninterrupted service.&nbsp; Get 50 GB for $5."
            << QString("Upgrade") + QChar(0x2026);
        QTest::newRow("from free, buy-now named") << fromFreeBuyNow
                                                  << kNearOpening +
                                                         "Upgrade now for uninterrupted service.&nbsp; Get 50 GB for $5."
                                                  << "Buy Now";
        QTest::newRow("at the plan's maximum")
            << atMaximum
            << "<font style='font-weight:bold'>-> You are close to exceeding the maximum storage space allowed for "
               "your account.&nbsp;</font> "
            << "";
        QTest::newRow("seven lines") << sevenLines << kNearOpening + kOfferless << "";
        QTest::newRow("not numbers") << notNumbers << kNearOpening + kOfferless << "";
        QTest::newRow("ten thousand lines") << tenThousand << kNearOpening + kOfferless << "";
    }

    void upgradeOffers()
    {
        QFETCH(QStringList, offer);
        QFETCH(QString, text);
        QFETCH(QString, button);
        // The fields are the HTTP status, the body and whether the site holds the answer back
        // until releaseHeld() is called.
        m_bed->site.setAnswer("pricequery", {200, offerBody(offer), false});
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        warnNearLimit(widget);
        QCOMPARE(widget.label()->text(), text);
        // isVisibleTo() asks whether the button would show along with the widget, so the result
        // does not depend on the state of the window. An empty button column means that no button
        // is expected.
        QCOMPARE(widget.button()->isVisibleTo(&widget), !button.isEmpty());
        if (!button.isEmpty())
            QCOMPARE(widget.button()->text(), button);
        // Asked for one byte over the limit, since usage is below it.
        QCOMPARE(m_bed->site.count("pricequery"), 1);
        const QOvTestWebSite::Request& query = m_bed->site.requests().last();
        QCOMPARE(QUrlQuery(query.url).queryItemValue("proposedTotalBytes"), QStringLiteral("1001"));
    }

    void upgradeAsksOncePerLevelAndLimit()
    {
        m_bed->site.setAnswer("pricequery", {200, offerBody(planOffer()), false});
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        warnNearLimit(widget);
        // Only the usage has changed, from 950 to 960; level and limit are the same, so the offer
        // already fetched must serve. Events are processed before counting to let a query that was
        // wrongly queued go out.
        widget.slot_quotaStatusUpdated(kLimit, 960, QOvQuotaStatusWidget::NearLimit);
        QCoreApplication::processEvents();
        QCOMPARE(m_bed->site.count("pricequery"), 1);
        ov1SaveScreenshot(&widget, QStringLiteral("QOvQuotaUpgradeWidget_offer"));

        // Over the limit, usage beyond the offer's range is asked for anew.
        widget.slot_quotaStatusUpdated(kLimit, 60000, QOvQuotaStatusWidget::OverLimit);
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.count("pricequery"), 2, kQuotaWaitMs);
        // Usage is already above the limit here, so the usage itself is proposed, where 950 led to
        // the limit plus one.
        QCOMPARE(QUrlQuery(m_bed->site.requests().last().url).queryItemValue("proposedTotalBytes"),
                 QStringLiteral("60000"));

        widget.slot_quotaStatusUpdated(kLimit, 10, QOvQuotaStatusWidget::Normal);
        QVERIFY(widget.isHidden());
    }

    void upgradeWithoutSessionShowsOfferlessTextAtOnce()
    {
        // Without a session there is no price query to wait for, so the warning must be visible as
        // soon as the slot returns, with no event loop run in between.
        m_bed->shell.fakeSession = nullptr;
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        widget.slot_quotaStatusUpdated(kLimit, 1200, QOvQuotaStatusWidget::OverLimit);
        QVERIFY(widget.isVisible());
        QCOMPARE(widget.label()->text(),
                 QStringLiteral("<font style='color:#c9286b; font-weight:bold'>-> You have exceeded your storage "
                                "limit.&nbsp;</font> Some of your files are not backed up.&nbsp; ") +
                     kOfferless);
        QVERIFY(!widget.button()->isVisibleTo(&widget));
        QCoreApplication::processEvents();
        QVERIFY(m_bed->site.requests().isEmpty());
    }

    // A site slow to answer: after the delay the warning shows without an
    // offer, and the offer fills it in when it comes.
    void upgradeShowsAfterTheDelayWithoutAnOffer()
    {
        m_bed->site.setAnswer("pricequery", {200, offerBody(planOffer()), true});
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        widget.slot_quotaStatusUpdated(kLimit, 950, QOvQuotaStatusWidget::NearLimit);
        // Waiting for the held request proves that the query is under way. The check that the
        // widget is hidden then relies on kShowDelayMs not having run out yet.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kQuotaWaitMs);
        QVERIFY(widget.isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(widget.isVisible(), QOvQuotaUpgradeWidget::kShowDelayMs + kQuotaWaitMs);
        QCOMPARE(widget.label()->text(), kNearOpening + kOfferless);
        m_bed->site.releaseHeld();
        // The widget is already visible without an offer, so the button's appearance is the sign
        // that the late answer was taken in.
        QTRY_VERIFY_WITH_TIMEOUT(widget.button()->isVisibleTo(&widget), kQuotaWaitMs);
        QCOMPARE(widget.button()->text(), QStringLiteral("Buy Now"));
    }

    // A price query that fails after the user went back under the limit
    // leaves the warning withdrawn; one that fails while the warning holds
    // shows it without an offer.
    void upgradeFailedQueryAfterTheWarningWentStaysHidden_data()
    {
        QTest::addColumn<bool>("backToNormal");
        QTest::addColumn<bool>("shown");
        QTest::newRow("back to normal meanwhile") << true << false;
        QTest::newRow("still near the limit") << false << true;
    }
    void upgradeFailedQueryAfterTheWarningWentStaysHidden()
    {
        QFETCH(bool, backToNormal);
        QFETCH(bool, shown);
        m_bed->site.setAnswer("pricequery", {500, QByteArray("no offers today"), true});
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        widget.slot_quotaStatusUpdated(kLimit, 950, QOvQuotaStatusWidget::NearLimit);
        // The level may change only once the site holds the query; otherwise the first row would
        // not test a failure that arrives after the warning was withdrawn.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kQuotaWaitMs);
        if (backToNormal)
            widget.slot_quotaStatusUpdated(kLimit, 100, QOvQuotaStatusWidget::Normal);
        // Holds in both rows, for different reasons: either the warning was withdrawn, or neither
        // the answer nor the delay has brought it up yet.
        QVERIFY(widget.isHidden());
        m_bed->site.releaseHeld();
        // This shows only that the site has let the answer go, not that the widget has dealt with
        // it; the next wait covers that.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 0, kQuotaWaitMs);
        // The answer is handled through a queued call: wait until it was.
        QTRY_VERIFY_WITH_TIMEOUT(widget.findChildren<QOvSeededHttpUtil*>().isEmpty(), kQuotaWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(widget.isVisible(), shown);
        if (shown)
            QCOMPARE(widget.label()->text(), kNearOpening + kOfferless);
    }

    void upgradeButtonOpensTheUpgradePage()
    {
        QStringList offer = planOffer();
        // Overrides the buy-now default of an offer with a plan, so the click goes straight to the
        // upgrade page without a confirmation box.
        offer << "isBuyNow|false";
        m_bed->site.setAnswer("pricequery", {200, offerBody(offer), false});
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        warnNearLimit(widget);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->opened.urls().size(), 1, kQuotaWaitMs);
        // The bytes parameter is the usage of 950 reported to the widget, not the proposed 1001 of
        // the price query.
        QCOMPARE(QString::fromLatin1(m_bed->opened.urls().first().toEncoded()),
                 m_bed->shell.webPageUrl("seed-1", "accountupgrade", "&bytes=950"));
    }

    void buyNowConfirmedOpensThePurchasePage()
    {
        m_bed->site.setAnswer("pricequery", {200, offerBody(planOffer()), false});
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        warnNearLimit(widget);
        QOvScriptedBoxSeam boxes;

        // Scripts an answer for the first box alone. The second click has none, and the test
        // counts on the seam confirming that box.
        boxes.answer(QMessageBox::Cancel);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Confirm Upgrade"));
        QCOMPARE(boxes.boxes().first().text,
                 QStringLiteral("Do you want to upgrade to the Plus plan for $5/month?\n\nYour credit card will be "
                                "charged appropriately when you click Upgrade."));
        QCOMPARE(boxes.boxes().first().buttonTexts.value(QMessageBox::Ok), QStringLiteral("&Upgrade"));
        QCOMPARE(boxes.boxes().first().buttonTexts.value(QMessageBox::Cancel), QStringLiteral("&Cancel"));
        QCoreApplication::processEvents();
        // Declining must not ask the site for a further login, and events are processed first so
        // that a queued request would be counted.
        QCOMPARE(m_bed->site.count("auto-login"), 1);

        // The site ends its flow with a "closewindow" link, which ends the dialog.
        QSize dialogSize;
        QString dialogTitle;
        // The zero timer puts the lookup off until an event loop runs again, since the modal
        // dialog need not be up yet at the moment the URL is opened. The results are written to
        // locals by reference, so the flow must end before this function returns, which the wait
        // for the button ensures.
        connect(&m_bed->opened, &QOvOpenedUrls::opened, this, [&]() {
            QTimer::singleShot(0, this, [&]() {
                auto* dialog = qobject_cast<QOvWebBrowserDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                dialogSize = dialog->size();
                dialogTitle = dialog->windowTitle();
                emit dialog->findChild<QTextBrowser*>("WebBrowser")->anchorClicked(QUrl("http://x/closewindow"));
            });
        });
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        // The button stays disabled for as long as the purchase runs, which prevents a second one
        // and lets the next line use its return as the end of the flow.
        QVERIFY(!widget.button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(widget.button()->isEnabled(), kQuotaWaitMs);
        QCOMPARE(m_bed->opened.urls().size(), 1);
        QCOMPARE(QString::fromLatin1(m_bed->opened.urls().first().toEncoded()),
                 m_bed->shell.webPageUrl("seed-1", "buy", "&plan=plus"));
        // Width and height come from browserWidth and browserHeight in the offer. Had the dialog
        // not been found, the size would still be the invalid default and fail here.
        QCOMPARE(dialogSize, QSize(640, 480));
        QCOMPARE(dialogTitle, QStringLiteral("Brimwater Manager Upgrade"));
        QCOMPARE(boxes.boxes().size(), 2);
    }

    void buyNowWithoutSeedSaysNotConnected()
    {
        m_bed->site.setAnswer("pricequery", {200, offerBody(planOffer()), false});
        QOvQuotaUpgradeWidget widget(nullptr, &m_bed->shell);
        warnNearLimit(widget);
        // Set only after the warning is up, so that the price query succeeds and it is the
        // purchase that meets the failing login.
        m_bed->site.setAnswer("auto-login", {503, "", false});
        QOvScriptedBoxSeam boxes;
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        // The first box is the confirmation and the second reports the failure, hence the checks
        // on the last one.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes().size(), 2, kQuotaWaitMs);
        QCOMPARE(boxes.boxes().last().title, QStringLiteral("Not Connected"));
        QCOMPARE(boxes.boxes().last().text, QStringLiteral("Unable to connect to the web server.  Please try again later."));
        QVERIFY(widget.button()->isEnabled());
        QVERIFY(m_bed->opened.urls().isEmpty());
    }
};

OV1_GUI_TEST(QOvQuotaWidgetsTest)
#include "QOvQuotaWidgetsTest.moc"
