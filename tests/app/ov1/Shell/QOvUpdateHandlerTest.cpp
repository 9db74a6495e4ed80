/*
 * Drives the shell's update handler the way the core does, by calling its core-side interface from
 * another thread, and checks what the user sees and what the core is told back. The tests that
 * need a shell build one over a test bed with a recording tray icon and scripted message boxes, so
 * icon visibility, boxes and exit codes can be read afterwards. Calls return before their effects
 * are visible, so the tests run the event loop before checking. The prompt test runs the
 * application's real loop and tells outcomes apart by its exit code.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>
#include <thread>

#include "OvSdkUpdateHandler.h"
#include "QOvGuiTest.h"
#include "QOvInstallationProgressDialog.h"
#include "QOvMainWindow.h"
#include "QOvModalDriver.h"
#include "QOvRecordingTrayIcon.h"
#include "QOvSdkManager.h"
#include "QOvShellManager.h"
#include "QOvShellTestBed.h"
#include "QOvTrayManager.h"
#include "QOvUpdateDialog.h"
#include "QOvUpdateHandler.h"

namespace {

// What the prompt showed, read from inside its own loop.
struct QOvSeenPrompt
{
    // Stays false if no prompt ever opened, which tells that case apart from a prompt with wrong
    // texts.
    bool shown = false;
    QString title;
    QString question;
    QString version;
    QStringList buttons; // the visible ones, in order
    // Starts as true, the opposite of what the test expects, so a prompt that was never read
    // cannot pass the check.
    bool noteShown = true;
    QSize size;
};

// Copies everything out while the dialog is open, because the checks run only after the prompt is
// gone. The children are looked up by object name and used without a null check, so renaming one
// in the dialog must be matched here.
QOvSeenPrompt readPrompt(QOvUpdateDialog* dialog)
{
    QOvSeenPrompt seen;
    seen.shown = true;
    seen.title = dialog->windowTitle();
    seen.question = dialog->findChild<QLabel*>(QStringLiteral("questionLabel"))->text();
    seen.version = dialog->findChild<QLabel*>(QStringLiteral("versionLabel"))->text();
    seen.noteShown = dialog->findChild<QLabel*>(QStringLiteral("noteLabel"))->isVisible();
    seen.size = dialog->size();
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) {
        // Visibility depends on the dialog being shown, so this has to run from inside its loop;
        // hidden buttons are left out of the list.
        if (button->isVisible())
            seen.buttons << button->text();
    }
    return seen;
}

} // namespace

class QOvUpdateHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void promptAnswersTheCore_data();
    void promptAnswersTheCore();
    void installationDialogShowsUntilClosed();
    void failedUpdateSaysSoAndBringsTheIconBack();
    void longVersionIsElidedInTheFixedSize();

private:
    void startShell();
    // The handler as the core's client holds it; startShell() checks that it is the same object as
    // the shell's own handler.
    OV::OvUpdateHandler* coreSide() const { return m_bed.core->client->updateHandler(); }
    // Runs the call on a thread of its own, as the core's update manager does.
    template <class F>
    static void fromCoreThread(F call)
    {
        // The join blocks the GUI thread until the call returns, so a handler that waited here for
        // the GUI thread would hang. It also makes it fine for the call to capture the caller's
        // locals by reference.
        std::thread(call).join();
    }

    QOvShellTestBed m_bed;
    std::unique_ptr<QOvShellManager> m_manager;
    QOvRecordingTrayIcon* m_icon = nullptr;
};

void QOvUpdateHandlerTest::init()
{
    QVERIFY(m_bed.setUp());
    // A minute is long enough that the prompt does not accept itself while a test reads it and
    // clicks.
    QOvUpdateDialog::setAutoAcceptMs(60000);
}

void QOvUpdateHandlerTest::cleanup()
{
    // The delay is static and outlives the test, so the 100 ms of the unanswered rows is undone
    // here.
    QOvUpdateDialog::setAutoAcceptMs(60000);
    // The shell goes before the bed it was started from.
    m_manager.reset();
    m_icon = nullptr;
    m_bed.tearDown();
}

void QOvUpdateHandlerTest::startShell()
{
    m_manager = m_bed.startGoodOneShell();
    QVERIFY(m_manager);
    m_icon = new QOvRecordingTrayIcon;
    m_manager->trayManager()->setupTray(m_icon);
    m_manager->trayManager()->showTrayIcon();
    QVERIFY(m_icon->visible);
    QVERIFY(coreSide());
    QCOMPARE(coreSide(), static_cast<OV::OvUpdateHandler*>(m_manager->sdkManager()->updateHandler()));
}

// "accepted" is the answer the core must receive, and "quits" says whether that answer ends the
// application. Quit and Later both answer false, but only Quit ends the loop; an unanswered prompt
// counts as accepted, forced or not.
void QOvUpdateHandlerTest::promptAnswersTheCore_data()
{
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("press"); // a button's object name; empty: nobody answers
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("quits");

    QTest::newRow("forced, Install Now") << true << "installNowButton" << true << false;
    QTest::newRow("forced, Quit") << true << "quitButton" << false << true;
    QTest::newRow("optional, Install Now") << false << "installNowButton" << true << false;
    QTest::newRow("optional, Later") << false << "laterButton" << false << false;
    QTest::newRow("optional, unanswered") << false << QString() << true << false;
    QTest::newRow("forced, unanswered") << true << QString() << true << false;
}

void QOvUpdateHandlerTest::promptAnswersTheCore()
{
    QFETCH(bool, forced);
    QFETCH(QString, press);
    QFETCH(bool, accepted);
    QFETCH(bool, quits);
    startShell();
    if (press.isEmpty())
        QOvUpdateDialog::setAutoAcceptMs(100);

    // Context for the dialog watch, the connection and the single-shot timers, so that none of
    // them outlives this row.
    QObject scope;
    QOvSeenPrompt seen;
    whenModal<QOvUpdateDialog>(
        [&seen, press, forced](QOvUpdateDialog* dialog) {
            seen = readPrompt(dialog);
            ov1SaveScreenshot(dialog, forced ? QStringLiteral("QOvUpdateHandlerTest-forced") : QStringLiteral("QOvUpdateHandlerTest-optional"));
            if (!press.isEmpty())
                QTest::mouseClick(dialog->findChild<QPushButton*>(press), Qt::LeftButton);
        },
        &scope);
    QList<bool> results;
    bool iconAfter = true;
    // Connected after startShell(), so the handler's own slot, connected earlier, runs first for
    // the same signal.
    connect(m_manager->sdkManager()->updateHandler(), &QOvUpdateHandler::sig_updatePromptResult, &scope,
            [this, &scope, &results, &iconAfter](bool value) {
                results << value;
                // After the handler's own slot, before the loop's end hides the icon.
                QTimer::singleShot(0, &scope, [this, &iconAfter] {
                    iconAfter = m_icon->visible;
                    QCoreApplication::exit(3);
                });
            });
    bool returned = false;
    OV::OvUpdateHandler* handler = coreSide();
    // Deferred until exec() is running, because the prompt needs the loop after the call has
    // returned.
    QTimer::singleShot(0, &scope, [handler, forced, &returned] {
        fromCoreThread([handler, forced, &returned] { returned = handler->updateRequired(L"2.0", forced); });
    });
    // Should nothing end the loop, it still ends, with another code.
    QTimer fallback;
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    fallback.start(20000);
    // Returns 0 when Quit ended the loop, 3 when the test did after an answer, and 7 when the
    // fallback fired after 20 seconds.
    const int code = QCoreApplication::exec();

    // The core is told to wait for the answer, and then gets it once.
    QVERIFY(returned);
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Brimwater Update"));
    QCOMPARE(seen.question, forced ? QStringLiteral("Brimwater Manager needs to install an update.  Would you like to install it now?")
                                   : QStringLiteral("Brimwater Manager is ready to install an update.  Would you like to install it now?"));
    QCOMPARE(seen.version, QStringLiteral("Update Version: 2.0"));
    QCOMPARE(seen.buttons, forced ? (QStringList{QStringLiteral("Install Now"), QStringLiteral("Quit")})
                                  : (QStringList{QStringLiteral("Install Now"), QStringLiteral("Later")}));
    QVERIFY(!seen.noteShown);
    QCOMPARE(seen.size, QSize(400, 170));
    QCOMPARE(results, QList<bool>{accepted});
    QCOMPARE(m_bed.core->calls.callsTo(QStringLiteral("setUpdatePromptResult")),
             QStringList{accepted ? QStringLiteral("setUpdatePromptResult(true)") : QStringLiteral("setUpdatePromptResult(false)")});
    // Only a quit ends the loop before the test does; the loop's end then
    // runs the quit handler, which ends the process.
    QCOMPARE(code, quits ? 0 : 3);
    // Holds for every row: even when the test leaves with 3, the quit handler runs and records an
    // exit with 0.
    QCOMPARE(m_bed.boxes->exitCodes(), QList<int>{0});
    // The icon goes while the installer runs; it stays when nothing installs.
    if (!quits)
        QCOMPARE(iconAfter, !accepted);
}

void QOvUpdateHandlerTest::installationDialogShowsUntilClosed()
{
    startShell();
    QOvUpdateHandler* handler = m_manager->sdkManager()->updateHandler();
    OV::OvUpdateHandler* core = coreSide();

    // Closing with none open does nothing.
    fromCoreThread([core] { core->closeInstallationDialog(); });
    // Gives a queued close the chance to run before the check that nothing appeared.
    QCoreApplication::processEvents();
    QVERIFY(!handler->installationDialog());

    fromCoreThread([core] { core->showInstallationDialog(); });
    QTRY_VERIFY_WITH_TIMEOUT(handler->installationDialog(), 10000);
    // Becomes null when the dialog is destroyed, so the later check proves it was deleted and not
    // just hidden.
    QPointer<QOvInstallationProgressDialog> dialog = handler->installationDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Modal, yet the loop goes on: the core's next call still arrives.
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(m_manager->mainWindow()));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Updating Brimwater"));
    QCOMPARE(dialog->size(), QSize(309, 90));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Installing software update..."));
    auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    // Minimum and maximum both 0 make Qt draw a busy indicator, as no progress figure is
    // available.
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 0);
    QVERIFY(!bar->isTextVisible());
    QVERIFY(!ov1SaveScreenshot(dialog, QStringLiteral("QOvUpdateHandlerTest-installing")).isEmpty());

    fromCoreThread([core] { core->closeInstallationDialog(); });
    QTRY_VERIFY_WITH_TIMEOUT(!handler->installationDialog(), 10000);
    QVERIFY(!dialog);
    // A second close, after a dialog has come and gone, must be as harmless as the first one.
    fromCoreThread([core] { core->closeInstallationDialog(); });
    QCoreApplication::processEvents();
    QVERIFY(!handler->installationDialog());
}

void QOvUpdateHandlerTest::failedUpdateSaysSoAndBringsTheIconBack()
{
    startShell();
    // As after an accepted update: the icon was hidden for the installer.
    m_manager->trayManager()->hideTrayIcon();
    QVERIFY(!m_icon->visible);
    OV::OvUpdateHandler* core = coreSide();
    fromCoreThread([core] { core->handleUpdateError(); });
    // The call arrives from another thread, so the loop is run until the box has been recorded.
    QTRY_COMPARE_WITH_TIMEOUT(m_bed.boxes->boxes().size(), 1, 10000);
    const QOvScriptedBoxSeam::Box box = m_bed.boxes->boxes().first();
    QCOMPARE(box.kind, QOvBoxSeam::Information);
    QCOMPARE(box.title, QStringLiteral("AutoUpdate Error"));
    QCOMPARE(box.text, QStringLiteral("Brimwater Manager failed to update.  It will automatically try to update again in a few hours."));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(m_icon->visible);
    // A failed update must leave the program running.
    QVERIFY(m_bed.boxes->exitCodes().isEmpty());
}

// Uses the dialog alone, without a shell. Ten thousand digits cannot fit a 400 pixel wide dialog,
// so the label has to shorten the text instead of growing the window.
void QOvUpdateHandlerTest::longVersionIsElidedInTheFixedSize()
{
    const QString version(10000, QLatin1Char('9'));
    QOvUpdateDialog dialog(nullptr, version, false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(400, 170));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("versionLabel"));
    // Waits for the ellipsis character, since the text may be cut only once the label has its
    // final width.
    QTRY_VERIFY(label->text().endsWith(QChar(0x2026)));
    // The cut is at the end, so the caption and the first digits stay readable.
    QVERIFY(label->text().startsWith(QStringLiteral("Update Version: 999")));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    QVERIFY(dialog.rect().contains(label->geometry()));
    // The buttons are still inside the dialog and usable.
    for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons()) {
        // Button positions are relative to their parent, so they are mapped to the dialog before
        // comparing.
        if (button->isVisible())
            QVERIFY(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size())));
    }
    QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("QOvUpdateHandlerTest-long-version")).isEmpty());
    dialog.reject();
}

OV1_GUI_TEST(QOvUpdateHandlerTest)
#include "QOvUpdateHandlerTest.moc"
