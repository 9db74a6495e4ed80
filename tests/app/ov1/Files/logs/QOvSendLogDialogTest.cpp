/*
 * Drives the send-log dialog against a real sender and a loopback site. A click on Send passes the
 * request to the sender's thread and on to the site, which holds its answer until the test
 * releases it, so the waiting state can be checked without a race. The outcome then travels back
 * to the GUI thread, where the dialog closes or a scripted box records the warning.
 */
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "QOvGuiTest.h"
#include "QOvLogTestBed.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSendLogDialog.h"
#include "QOvViewLogDialog.h"

namespace {
// Upper limit for each step that crosses the sender's thread and the network; a passing run waits
// only as long as it needs.
constexpr int kSendWaitMs = 20000;
}

class QOvSendLogDialogTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QOvLogTestBed> m_bed;
    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;

private slots:
    void init()
    {
        m_boxes = std::make_unique<QOvScriptedBoxSeam>();
        m_bed = std::make_unique<QOvLogTestBed>();
        // When a check fails in init(), Qt Test skips the test function, so the tests can use the
        // bed's sender without testing it for null.
        QVERIFY(m_bed->start(QStringLiteral("OvSendLogDialogTest")));
        // formAndViewLog() compares the viewer's text with exactly these bytes.
        QVERIFY(m_bed->writeFile(QStringLiteral("ov1.log"), "a line\n"));
    }
    void cleanup()
    {
        // Ends the sender's thread while the box seam is still in place.
        m_bed.reset();
        m_boxes.reset();
    }

    // Send hands the text and the audit choice to the sender and waits
    // with Send off; the site's answer closes the dialog accepted, a
    // failure says why and turns Send on again, the dialog still open.
    void sendWaitsForTheSitesAnswer_data()
    {
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("site takes it") << 200 << true;
        QTest::newRow("site fails") << 500 << false;
    }
    void sendWaitsForTheSitesAnswer()
    {
        QFETCH(int, uploadStatus);
        QFETCH(bool, accepted);
        // The final true makes the site hold the answer until releaseHeld().
        m_bed->site.setAnswer(QStringLiteral("sendlog"), {uploadStatus, "answer", true});
        QOvSendLogDialog dialog(&m_bed->shell, m_bed->sender());
        QSignalSpy requests(&dialog, &QOvSendLogDialog::sig_uiLogRequest);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.sendButton()->isEnabled());
        QTest::keyClicks(dialog.messageEdit(), QStringLiteral("It hangs"));
        QTest::mouseClick(dialog.sendButton(), Qt::LeftButton);

        // The signal is emitted during the click, so no waiting is needed. Its arguments are the
        // message and the audit choice, false here because the box was left unchecked.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toString(), QStringLiteral("It hangs"));
        QCOMPARE(requests.at(0).at(1).toBool(), false);
        QVERIFY(!dialog.sendButton()->isEnabled());
        // One held answer proves that the upload reached the site.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kSendWaitMs);
        // Still waiting while the site has not answered.
        m_bed->barrier();
        // Delivers whatever the sender's thread posted before the barrier, so a dialog that
        // finished too early would be caught by the checks below.
        QCoreApplication::processEvents();
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.sendButton()->isEnabled());
        QVERIFY(m_boxes->boxes().isEmpty());
        m_bed->site.releaseHeld();

        if (accepted) {
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kSendWaitMs);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(m_boxes->boxes().isEmpty());
        } else {
            // Waits for the box, since the dialog stays open on failure and its visibility would
            // signal nothing.
            QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, kSendWaitMs);
            QCOMPARE(m_boxes->boxes().at(0).kind, QOvBoxSeam::Warning);
            QCOMPARE(m_boxes->boxes().at(0).title, QStringLiteral("Send Log Failed"));
            QCOMPARE(m_boxes->boxes().at(0).text,
                     QStringLiteral("Unable to connect to the web server.  Please try again later."));
            QVERIFY(dialog.sendButton()->isEnabled());
            QVERIFY(dialog.isVisible());
        }
    }

    // The form as the user first sees it, and the viewer it opens on the
    // sender's log.
    void formAndViewLog()
    {
        QOvSendLogDialog dialog(&m_bed->shell, m_bed->sender());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Send Log to Brimwater"));
        QCOMPARE(dialog.sendButton()->text(), QStringLiteral("Send"));
        QVERIFY(!dialog.auditCheckBox()->isChecked());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        // Without a window manager the window itself may not be active.
        QCOMPARE(dialog.focusWidget(), dialog.messageEdit());
        QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("send-log-dialog")).isEmpty());

        QString shown;
        // The viewer is modal and keeps the click below from returning, so the timer is set
        // beforehand and fires inside the viewer's own event loop. It reads the text and closes
        // the viewer; if another widget is modal, shown stays empty and the comparison fails.
        QTimer::singleShot(0, this, [&shown]() {
            auto* viewer = qobject_cast<QOvViewLogDialog*>(QApplication::activeModalWidget());
            if (!viewer)
                return;
            shown = viewer->textEdit()->toPlainText();
            viewer->reject();
        });
        QTest::mouseClick(dialog.viewLogButton(), Qt::LeftButton);
        QCOMPARE(shown, QStringLiteral("a line\n"));
    }

    // Cancel ends the dialog while an upload is out; the late answer
    // reaches nothing.
    void cancelWhileSending()
    {
        m_bed->site.setAnswer(QStringLiteral("sendlog"), {200, "answer", true});
        auto dialog = std::make_unique<QOvSendLogDialog>(&m_bed->shell, m_bed->sender());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        // Cancelling any sooner could come before the upload is out, which is a different case.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->site.heldCount(), 1, kSendWaitMs);
        dialog->reject();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // The dialog is destroyed before the answer is released, so the answer arrives with no
        // dialog to receive it.
        dialog.reset();
        m_bed->site.releaseHeld();
        // The bed's own listener still hears the success. Waiting for it shows that the answer did
        // come through before the absence of boxes is checked.
        QTRY_COMPARE_WITH_TIMEOUT(m_bed->answers.userSent, 1, kSendWaitMs);
        QVERIFY(m_boxes->boxes().isEmpty());
    }
};

OV1_GUI_TEST(QOvSendLogDialogTest)
#include "QOvSendLogDialogTest.moc"
