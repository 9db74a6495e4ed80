/*
 * Drives the mobile setup page of the wizard against a scripted web site and checks what the page
 * shows, sends and warns about. The fixture builds a web bed, a message box recorder, a page and a
 * spy on its next-stage signal afresh for each test. A test sets the site's answers by route,
 * enters the page, and then waits until the page has no request object left before it looks at the
 * outcome. Answers can be held back at the site, which lets a test act while a request is still
 * out. Preview mode and the phone site's address are tested on pages of their own.
 */
#include <memory>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "QOvFakeShell.h"
#include "QOvFlipBookWidget.h"
#include "QOvGuiTest.h"
#include "QOvMobileSetupPage.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSeededHttpUtil.h"
#include "QOvUiUtil.h"
#include "QOvWebTestBed.h"

// QTest keeps table columns as QVariants, so an answer must be a known metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(QOvTestWebSite::Answer)

namespace {

// An upper bound, not a delay: the waits return as soon as their condition holds, so a generous
// value costs time only when a test fails.
constexpr int kWebWaitMs = 10000;
// The route names serve both to script an answer and to count the requests that reached the site.
const QString kCarriers = QStringLiteral("getcarriers");
const QString kSendSms = QStringLiteral("sendsmswithlogon");

// With hold set the site keeps the answer back until releaseHeld(), so that a test can act while
// the request is out.
QOvTestWebSite::Answer answer(const QByteArray& body, int status = 200, bool hold = false)
{
    QOvTestWebSite::Answer a;
    a.body = body;
    a.status = status;
    a.hold = hold;
    return a;
}

// The entries in box order, the prompt included, so that one comparison checks content, order and
// count.
QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

class QOvMobileSetupPageTest : public QObject
{
    Q_OBJECT
private:
    // The page works on the shell inside the web bed and the spy watches the page, so the bed must
    // outlive both; cleanup() takes them down in that order.
    std::unique_ptr<QOvWebTestBed> m_bed;
    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;
    std::unique_ptr<QOvMobileSetupPage> m_page;
    std::unique_ptr<QSignalSpy> m_next;

    QOvMobileSetupPage* page() { return m_page.get(); }
    // Every request the page made has been answered and let go.
    bool settled() { return page()->findChildren<QOvSeededHttpUtil*>().isEmpty(); }
    // Stage 5 entered with the carriers the site answers.
    bool enterWithCarriers(const QByteArray& carriers)
    {
        // The answer has to be in place before the page is entered, because entering is what sends
        // the request.
        m_bed->site.setAnswer(kCarriers, answer(carriers));
        page()->enterPage();
        // Waiting runs the event loop, which the network traffic needs. A timeout gives false, so
        // callers wrap the call in QVERIFY.
        return QTest::qWaitFor([this] { return settled(); }, kWebWaitMs);
    }
    // The carrier is an index into the box, where 0 is the prompt; the first real carrier is
    // therefore 1.
    void typeNumberAndCarrier(const QString& number, int carrier)
    {
        page()->phoneEdit()->setText(number);
        page()->carrierBox()->setCurrentIndex(carrier);
    }
    // The first SMS request from "&carrier=" to its end, so that a test compares the part that
    // depends on the user's input and not what precedes it. Empty when no SMS was asked for.
    QString smsQuery() const
    {
        for (const QOvTestWebSite::Request& request : m_bed->site.requests()) {
            if (request.route == kSendSms)
                return QString::fromLatin1(request.target.mid(request.target.indexOf("&carrier=")));
        }
        return QString();
    }

private slots:
    void init()
    {
        // The site must be running before a page exists that could ask it something.
        m_bed = std::make_unique<QOvWebTestBed>();
        QVERIFY(m_bed->start(QStringLiteral("OvMobileSetupPageTest")));
        // A global pointer into the bed: cleanup() sets it back to null before the bed goes, or it
        // would dangle between tests.
        uiLogger = &m_bed->shell;
        m_boxes = std::make_unique<QOvScriptedBoxSeam>();
        // The third argument is the preview switch; false makes this a page that really talks to
        // the site.
        m_page = std::make_unique<QOvMobileSetupPage>(nullptr, &m_bed->shell, false, QStringLiteral("Brimwater"));
        m_page->resize(490, 357);
        m_page->show();
        // Made last, since the spy connects to a page that must already exist.
        m_next = std::make_unique<QSignalSpy>(m_page.get(), &QOvMobileSetupPage::sig_nextStage);
    }
    void cleanup()
    {
        // Users go before what they use: the spy before the page, the page before the box recorder
        // and the shell. The bed is freed last, once the logger no longer points into it.
        m_next.reset();
        m_page.reset();
        m_boxes.reset();
        uiLogger = nullptr;
        m_bed.reset();
    }

    // The carriers answer as the box lists it; an unusable answer leaves
    // the box empty, and the next visit asks again.
    void carriers_data()
    {
        QTest::addColumn<QOvTestWebSite::Answer>("reply");
        QTest::addColumn<QStringList>("listed");
        const QString prompt = QStringLiteral("Select Service Provider");
        // Three entries come out of three lines: the prompt is added in front, the entity becomes
        // "&", and the empty line is dropped.
        QTest::newRow("entity, empty line") << answer("A&amp;B\n\nC") << QStringList{prompt, "A&B", "C"};
        QTest::newRow("CRLF line ends") << answer("One\r\nTwo\r\n") << QStringList{prompt, "One", "Two"};
        // Text that looks like markup but is not an error page has to reach the box unchanged.
        QTest::newRow("markup is a name") << answer("<b>X</b> Mobile") << QStringList{prompt, "<b>X</b> Mobile"};
        QTest::newRow("empty") << answer("") << QStringList();
        QTest::newRow("blank lines only") << answer("\n\n") << QStringList();
        // This answer has status 200, so it must be recognised as an error page by its content,
        // not by the status.
        QTest::newRow("HTML error page") << answer("<!DOCTYPE HTML PUBLIC>\n<html><body>Error</body></html>")
                                         << QStringList();
        // The body alone would make two carriers; the status 500 must be enough to reject it.
        QTest::newRow("server error") << answer("A\nB", 500) << QStringList();
    }
    void carriers()
    {
        QFETCH(QOvTestWebSite::Answer, reply);
        QFETCH(QStringList, listed);
        m_bed->site.setAnswer(kCarriers, reply);
        page()->enterPage();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kWebWaitMs);
        QCOMPARE(m_bed->site.count(kCarriers), 1);
        QCOMPARE(items(page()->carrierBox()), listed);
        // A filled box rests on the prompt at 0, while Qt reports -1 for a box without entries.
        QCOMPARE(page()->carrierBox()->currentIndex(), listed.isEmpty() ? -1 : 0);
        // A failed carrier request is silent: no warning box comes up for it.
        QVERIFY(m_boxes->boxes().isEmpty());
        page()->leavePage();
        page()->enterPage();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kWebWaitMs);
        // The same reply is still set for the second visit. A filled box is kept, so the count
        // stays at 1; an empty one leads to a second request.
        QCOMPARE(m_bed->site.count(kCarriers), listed.isEmpty() ? 2 : 1);
    }

    // Asked after naming and again on entering the page while the first
    // answer is out: one request, one fill.
    void carriersAskedOnceWhileOut()
    {
        m_bed->site.setAnswer(kCarriers, answer("C1\nC2", 200, true));
        page()->requestCarriers();
        // The request must have arrived at the site before the page is entered, otherwise the test
        // would not cover the overlap.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kWebWaitMs);
        page()->enterPage();
        m_bed->site.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kWebWaitMs);
        QCOMPARE(m_bed->site.count(kCarriers), 1);
        // The prompt, C1 and C2. A second fill would have added to this number.
        QCOMPARE(page()->carrierBox()->count(), 3);
    }

    // A long answer is listed whole without widening the page; one longer
    // than an answer may be is refused like a failed one.
    void longCarrierAnswers()
    {
        QByteArray many;
        for (int i = 0; i < 10000; ++i)
            many += "C" + QByteArray::number(i) + '\n';
        // The last line has no line end and must still count. The whole answer comes to 63,890
        // bytes, which is accepted, while the 70,000 bytes used further down are not.
        many += QByteArray(5000, 'L');
        QVERIFY(enterWithCarriers(many));
        // The prompt, 10,000 short names and the long one, which therefore sits at index 10001.
        QCOMPARE(page()->carrierBox()->count(), 10002);
        QCOMPARE(page()->carrierBox()->itemText(10001).size(), 5000);
        // The 5,000-letter entry must not set the width of the box, or it would push the page's
        // size hint far beyond this.
        QVERIFY(page()->sizeHint().width() < 800);

        // The first page already has its carriers and would not ask again, so the oversized answer
        // needs a page with an empty box.
        QOvMobileSetupPage second(nullptr, &m_bed->shell, false, QStringLiteral("Brimwater"));
        m_bed->site.setAnswer(kCarriers, answer(QByteArray(70000, 'x')));
        second.enterPage();
        // settled() looks at the fixture's page only, so the second page's requests are looked up
        // directly.
        QTRY_VERIFY_WITH_TIMEOUT(second.findChildren<QOvSeededHttpUtil*>().isEmpty(), kWebWaitMs);
        QCOMPARE(second.carrierBox()->count(), 0);
    }

    // Next with a number and a carrier: the digits and the encoded carrier
    // go to the site once, the wizard moves on at once, and the answer
    // decides what the user is told.
    void sendSms_data()
    {
        // An empty warning means that no box may appear; phoneAfter is what the number field holds
        // once the answer is in.
        QTest::addColumn<QOvTestWebSite::Answer>("reply");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("phoneAfter");
        QTest::newRow("sent") << answer("SUCCESS") << "" << "";
        QTest::newRow("refused by the service")
            << answer("FAILED") << "We were unable to send an SMS to the specified carrier and phone number."
            << "(555) 123-4567";
        // The success word is compared with its case, so "success" counts as a refusal.
        QTest::newRow("success in other case") << answer("success")
                                               << "We were unable to send an SMS to the specified carrier and phone "
                                                  "number."
                                               << "(555) 123-4567";
        // The status outweighs the body: a 500 gives the connection warning even though the text
        // says SUCCESS.
        QTest::newRow("server error") << answer("SUCCESS", 500)
                                      << "Please check your internet connection and try again." << "(555) 123-4567";
    }
    void sendSms()
    {
        QFETCH(QOvTestWebSite::Answer, reply);
        QFETCH(QString, warning);
        QFETCH(QString, phoneAfter);
        QVERIFY(enterWithCarriers("A&amp;B Mobile\nOther"));
        m_bed->site.setAnswer(kSendSms, reply);
        typeNumberAndCarrier(QStringLiteral("(555) 123-4567"), 1);
        page()->okButton()->click();
        // Checked without waiting: the signal comes out of the click itself, while the SMS request
        // is still pending.
        QCOMPARE(m_next->count(), 1);
        QVERIFY(page()->smsPending());
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kWebWaitMs);
        QCOMPARE(m_bed->site.count(kSendSms), 1);
        // The carrier goes out decoded from its entity and then percent-encoded, "&" as %26 and
        // the blank as %20. The number "(555) 123-4567" is stripped to its ten digits.
        QCOMPARE(smsQuery(), QStringLiteral("&carrier=A%26B%20Mobile&number=5551234567"));
        QVERIFY(!page()->smsPending());
        QCOMPARE(m_boxes->boxes().size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty()) {
            QCOMPARE(m_boxes->boxes().at(0).title, QStringLiteral("Unable to Send SMS"));
            QCOMPARE(m_boxes->boxes().at(0).text, warning);
        }
        // Success empties the field; after a failure the number stays as typed, so that the user
        // can try again.
        QCOMPARE(page()->phoneEdit()->text(), phoneAfter);
    }

    // While the answer is out, Next only moves on: one SMS, not two.
    void nextTwiceSendsOnce()
    {
        QVERIFY(enterWithCarriers("C1\nC2"));
        m_bed->site.setAnswer(kSendSms, answer("SUCCESS", 200, true));
        typeNumberAndCarrier(QStringLiteral("555-0100"), 2);
        page()->okButton()->click();
        // Only when the first SMS is held at the site does the second click fall into the time it
        // is pending.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kWebWaitMs);
        page()->okButton()->click();
        // Both clicks step the wizard on; what the pending SMS suppresses is the second request,
        // not the second step.
        QCOMPARE(m_next->count(), 2);
        m_bed->site.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kWebWaitMs);
        QCOMPARE(m_bed->site.count(kSendSms), 1);
        QCOMPARE(smsQuery(), QStringLiteral("&carrier=C2&number=5550100"));
        QVERIFY(!page()->smsPending());
    }

    // A seed that is the site's HTML error page signs no request: the
    // user hears of a failed connection and may send again.
    void htmlSeedFails()
    {
        QVERIFY(enterWithCarriers("C1"));
        // Set after the carriers have loaded, so that the bad seed hits the SMS alone.
        m_bed->site.setAnswer(QStringLiteral("auto-login"), answer("<!DOCTYPE HTML PUBLIC \"-//W3C\"><html>"));
        typeNumberAndCarrier(QStringLiteral("5550100"), 1);
        page()->okButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kWebWaitMs);
        // The failure comes before the SMS route is reached, so the site must not have counted a
        // request there.
        QCOMPARE(m_bed->site.count(kSendSms), 0);
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes().at(0).text, QStringLiteral("Please check your internet connection and try again."));
        QVERIFY(!page()->smsPending());
    }

    // A request that cannot even start (signed out) is reported at once;
    // nothing stays pending.
    void unsendableRequestIsReported()
    {
        QVERIFY(enterWithCarriers("C1"));
        // The session is taken away after the carriers are in, so that the SMS is the first thing
        // to fail for lack of it.
        m_bed->shell.fakeSession = nullptr;
        typeNumberAndCarrier(QStringLiteral("5550100"), 1);
        page()->okButton()->click();
        QCOMPARE(m_next->count(), 1);
        // Nothing is waited for between the click and these checks, so the failure has to be
        // handled within the click.
        QVERIFY(!page()->smsPending());
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes().at(0).text, QStringLiteral("Please check your internet connection and try again."));
        QVERIFY(settled());
    }

    // Next without sending: what is checked before anything goes out.
    void nextChecks_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<int>("carrier");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("focused");
        // No number means the user does not want an SMS. The page moves on without a warning, even
        // with the prompt still selected.
        QTest::newRow("empty number moves on") << "" << 0 << "" << "";
        QTest::newRow("blanks move on") << "   " << 1 << "" << "";
        QTest::newRow("letters only") << "abc" << 1 << "The phone number must consist of numbers."
                                      << "mobileSetupLineEditPhone";
        // Characters were typed but none is a digit, which is an error and not the same as leaving
        // the field blank.
        QTest::newRow("punctuation only") << "(-) " << 1 << "The phone number must consist of numbers."
                                          << "mobileSetupLineEditPhone";
        // The number is fine here, so the check reaches the carrier, where index 0 is the prompt
        // and no choice.
        QTest::newRow("no carrier chosen") << "555 0100" << 0 << "Please select your service provider."
                                           << "mobileSetupComboBoxCarrier";
    }
    void nextChecks()
    {
        QFETCH(QString, phone);
        QFETCH(int, carrier);
        QFETCH(QString, warning);
        QFETCH(QString, focused);
        QVERIFY(enterWithCarriers("C1\nC2"));
        typeNumberAndCarrier(phone, carrier);
        // The focus starts on the button, so finding it in a field afterwards proves that the
        // warning moved it there.
        page()->okButton()->setFocus();
        page()->okButton()->click();
        // No wait is needed: if a check stops the sending, no request object exists straight after
        // the click.
        QVERIFY(settled());
        QVERIFY(!page()->smsPending());
        if (warning.isEmpty()) {
            QCOMPARE(m_next->count(), 1);
            QVERIFY(m_boxes->boxes().isEmpty());
            return;
        }
        QCOMPARE(m_next->count(), 0);
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes().at(0).title, QStringLiteral("Unable to Send SMS"));
        QCOMPARE(m_boxes->boxes().at(0).text, warning);
        QCOMPARE(page()->focusWidget()->objectName(), focused);
        // The rejected number is selected as a whole, blanks included, so that typing replaces it.
        if (focused == QLatin1String("mobileSetupLineEditPhone"))
            QCOMPARE(page()->phoneEdit()->selectedText(), phone);
    }

    // The iPhone model adds its picture and stops the turning; leaving it
    // takes the picture out again and clears the SMS fields it hid.
    void phoneModels()
    {
        QVERIFY(enterWithCarriers("C1\nC2"));
        QOvFlipBookWidget* book = page()->flipBook();
        QCOMPARE(book->imageCount(), 4);
        QCOMPARE(book->autoAdvanceInterval(), 3000);
        QVERIFY(page()->smartphoneFrame()->isVisible());
        // Filled in now so that the clearing can be seen at the end, when the model goes back to
        // none.
        typeNumberAndCarrier(QStringLiteral("5550100"), 2);

        page()->phoneModelBox()->setCurrentIndex(QOvMobileSetupPage::IPhone);
        // The extra picture is appended as the fifth and shown at once, hence index 4. An interval
        // of 0 means the pages no longer turn by themselves.
        QCOMPARE(book->imageCount(), 5);
        QCOMPARE(book->currentIndex(), 4);
        QCOMPARE(page()->iphoneImageIndex(), 4);
        QCOMPARE(book->autoAdvanceInterval(), 0);
        QVERIFY(page()->iphoneFrame()->isVisible());
        QVERIFY(!page()->smartphoneFrame()->isVisible());
        QVERIFY(page()->findChild<QLabel*>(QStringLiteral("labelAppStore"))->text().contains("Search for Brimwater"));

        page()->phoneModelBox()->setCurrentIndex(QOvMobileSetupPage::OtherSmartphone);
        QCOMPARE(book->imageCount(), 4);
        // The index of -1 marks the picture as taken out; a stale 4 would point past the four that
        // remain.
        QCOMPARE(page()->iphoneImageIndex(), -1);
        QCOMPARE(book->autoAdvanceInterval(), 3000);
        QVERIFY(!page()->iphoneFrame()->isVisible());
        QVERIFY(page()->smartphoneFrame()->isVisible());

        page()->phoneModelBox()->setCurrentIndex(QOvMobileSetupPage::NoModel);
        QCOMPARE(page()->phoneEdit()->text(), QString());
        QCOMPARE(page()->carrierBox()->currentIndex(), 0);
        QCOMPARE(page()->phoneModel(), int(QOvMobileSetupPage::NoModel));

        // Leaving the page stops the timer and entering starts it again, with the number of
        // pictures unchanged.
        page()->leavePage();
        QCOMPARE(book->autoAdvanceInterval(), 0);
        page()->enterPage();
        QCOMPARE(book->autoAdvanceInterval(), 3000);
        QCOMPARE(book->imageCount(), 4);
    }

    // The phone site's address is the admin host's with "m" for "www";
    // without one the page leaves out the line that would announce it.
    void mobileAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("shown");
        QTest::newRow("www host") << "www.example.com" << "<b>m.example.com</b>" << true;
        QTest::newRow("other host") << "admin.example.com" << "<b></b>" << false;
        // The swap applies to a lower-case "www" only, so this host yields no phone address.
        QTest::newRow("upper-case WWW") << "WWW.example.com" << "<b></b>" << false;
        QTest::newRow("no host") << "" << "<b></b>" << false;
    }
    void mobileAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, label);
        QFETCH(bool, shown);
        // A shell of its own is enough, since only the admin host matters and the site is not
        // asked.
        QOvFakeShell shell;
        shell.adminHost = host;
        QOvMobileSetupPage built(nullptr, &shell, false, QStringLiteral("Brimwater"));
        // Builds the phone part directly, without entering the page, which would ask for carriers.
        built.buildMobilePage();
        QCOMPARE(built.mobileAddressLabel()->text(), label);
        auto* intro = built.findChild<QLabel*>(QStringLiteral("labelMobileAddress"));
        QVERIFY(intro);
        // The page is not shown yet, so isVisible() would be false in every row. isVisibleTo()
        // tells whether the label would show along with its frame.
        QCOMPARE(built.mobileAddressLabel()->isVisibleTo(built.smartphoneFrame()), shown);
        QCOMPARE(intro->isVisibleTo(built.smartphoneFrame()), shown);
        // What the user sees of the smartphone part, for a reader.
        built.show();
        built.smartphoneFrame()->show();
        QVERIFY(QTest::qWaitForWindowExposed(&built));
        QVERIFY(!ov1SaveScreenshot(&built, QStringLiteral("wizard-mobile-address-%1").arg(shown ? "shown" : "left-out")).isEmpty());
    }

    // In preview mode the buttons only step and nothing is asked of the site.
    void previewModeMakesNoRequest()
    {
        QOvMobileSetupPage preview(nullptr, &m_bed->shell, true, QStringLiteral("Brimwater"));
        QSignalSpy next(&preview, &QOvMobileSetupPage::sig_nextStage);
        preview.show();
        preview.enterPage();
        QVERIFY(preview.smartphoneFrame()->isVisible());
        // Letters would bring up a warning on a normal page; in preview the button skips the
        // checks and steps on.
        preview.phoneEdit()->setText(QStringLiteral("abc"));
        preview.okButton()->click();
        QCOMPARE(next.count(), 1);
        QVERIFY(m_boxes->boxes().isEmpty());
        QVERIFY(preview.findChildren<QOvSeededHttpUtil*>().isEmpty());
        // The fixture's own page shares this site but has not been entered, so the list must be
        // completely empty.
        QVERIFY(m_bed->site.requests().isEmpty());
    }

    void screenshot()
    {
        // The carriers are loaded first so that the size limits and the picture apply to a filled
        // box.
        QVERIFY(enterWithCarriers("A&amp;B Mobile\nOther"));
        QVERIFY(QTest::qWaitForWindowExposed(page()));
        // The wizard's pages are 490 x 357 at most.
        QVERIFY(page()->minimumSizeHint().width() <= 490);
        QVERIFY(page()->minimumSizeHint().height() <= 357);
        QVERIFY(!ov1SaveScreenshot(page(), QStringLiteral("wizard-mobile-access-page")).isEmpty());
    }
};

// The moc include must come after the class, because a Q_OBJECT class defined in a source file
// needs its generated code compiled where the definition is visible.
OV1_GUI_TEST(QOvMobileSetupPageTest)
#include "QOvMobileSetupPageTest.moc"
