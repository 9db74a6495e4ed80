/*
 * Runs two audits back to back and watches the modal audit box from the GUI thread. A hook in the
 * core's folders holds each audit between two semaphores, one to say it has begun and one to let
 * it go on, so the box can be inspected while the work is still under way. Requests are queued to
 * the sender, which leaves the GUI thread free to poll.
 */
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "QOvAuditDialog.h"
#include "QOvGuiTest.h"
#include "QOvLogTestBed.h"

namespace {

constexpr int kAuditWaitMs = 20000;

// Looks the box up afresh on each call; a box that is hidden but not yet destroyed counts as gone.
QOvAuditDialog* visibleAuditDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QOvAuditDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class QOvAuditDialogTest : public QObject
{
    Q_OBJECT
private slots:
    // Two audits in a row, the Audit action's and a send's: each time the
    // box is up while the core works on the sender's thread, the GUI keeps
    // running (a timer keeps firing), and the box goes once the audit is
    // written. A send without the audit shows no box.
    void shownWhileTheAuditRunsAndClosedAfter()
    {
        QOvLogTestBed bed;
        QVERIFY(bed.start(QStringLiteral("OvAuditDialogTest")));
        QVERIFY(bed.writeFile(QStringLiteral("ov1.log"), "x\n"));
        QSemaphore entered;
        QSemaphore release;
        // The wait has a limit, so a check that fails before release.release() cannot hold the
        // audit forever.
        bed.core.folders->auditHook = [&entered, &release]() {
            entered.release();
            release.tryAcquire(1, kAuditWaitMs);
        };
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks]() { ++ticks; });
        timer.start(5);

        const auto auditOnce = [&](const std::function<void()>& start) {
            start();
            QTRY_VERIFY_WITH_TIMEOUT(entered.available() > 0, kAuditWaitMs);
            // Takes the token back, so the second round cannot pass its wait on the first audit's
            // signal.
            entered.acquire();
            QTRY_VERIFY_WITH_TIMEOUT(visibleAuditDialog() != nullptr, kAuditWaitMs);
            QOvAuditDialog* dialog = visibleAuditDialog();
            QVERIFY(dialog->isModal());
            QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
            QCOMPARE(dialog->size(), QSize(309, 90));
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Brimwater Audit"));
            QCOMPARE(dialog->findChild<QProgressBar*>()->maximum(), 0);
            // Counted from here, while the hook still holds the audit, so three more ticks prove
            // the event loop runs with the box up.
            const int before = ticks;
            QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 3, kAuditWaitMs);
            release.release();
            QTRY_VERIFY_WITH_TIMEOUT(visibleAuditDialog() == nullptr, kAuditWaitMs);
        };
        auditOnce([&bed]() { QMetaObject::invokeMethod(bed.sender(), "slot_getAudit", Qt::QueuedConnection); });
        auditOnce([&bed]() {
            QMetaObject::invokeMethod(bed.sender(), "slot_uiLogRequest", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("with audit")), Q_ARG(bool, true));
        });
        // One and not two, since the slot_getAudit round adds nothing to userSent.
        QTRY_COMPARE_WITH_TIMEOUT(bed.answers.userSent, 1, kAuditWaitMs);

        QMetaObject::invokeMethod(bed.sender(), "slot_uiLogRequest", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("without")), Q_ARG(bool, false));
        QTRY_COMPARE_WITH_TIMEOUT(bed.answers.userSent, 2, kAuditWaitMs);
        // Each audit gives a true and then a false; the third request adds no pair.
        QCOMPARE(bed.answers.auditDialog, (QList<bool>{true, false, true, false}));
        QCOMPARE(bed.core.folders->auditCount(), 2);
        QVERIFY(visibleAuditDialog() == nullptr);
    }
};

OV1_GUI_TEST(QOvAuditDialogTest)
#include "QOvAuditDialogTest.moc"
