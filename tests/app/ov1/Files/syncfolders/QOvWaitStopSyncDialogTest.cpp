#include <functional>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include "QOvFilesSdkUtil.h"
#include "QOvGuiTest.h"
#include "QOvManageListTestBed.h"
#include "QOvWaitStopSyncDialog.h"

// Opening the manage dialog while the core still stops syncing a folder:
// at once when none is pending, after the wait dialog closed by itself
// otherwise, never when the user cancelled the wait. The dialog's
// one-second poll is driven by hand.
class QOvWaitStopSyncDialogTest : public QObject
{
    Q_OBJECT

    // Runs the wait as the manage command does; whileOpen runs once the
    // wait dialog is up, with it.
    static bool runWait(QOvManageListTestBed& bed, std::function<void(QOvWaitStopSyncDialog*)> whileOpen,
                        bool* shown)
    {
        *shown = false;
        // The call may return without a dialog: the check must not outlive it.
        QObject scope;
        QTimer::singleShot(0, &scope, [&]() {
            auto* dialog = qobject_cast<QOvWaitStopSyncDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            *shown = true;
            whileOpen(dialog);
        });
        return QOvWaitStopSyncDialog::waitUntilNoneStopping(nullptr, bed.files->manager()->sdkUtil());
    }
    static void poll(QOvWaitStopSyncDialog* dialog)
    {
        QTimerEvent tick(1);
        QCoreApplication::sendEvent(dialog, &tick);
    }

private slots:
    void nothingPendingOpensAtOnce()
    {
        QOvManageListTestBed bed;
        bool shown = false;
        QVERIFY(runWait(bed, [](QOvWaitStopSyncDialog* dialog) { dialog->reject(); }, &shown));
        QVERIFY(!shown);
        QCOMPARE(bed.log().callsTo("isAnyRootPendingStopSync").size(), 1);
    }

    // Pending for two polls: the dialog names the folder, stays through the
    // poll that still finds it and closes by itself at the next.
    void pendingFolderIsWaitedFor()
    {
        QOvManageListTestBed bed;
        bed.files->core.fsSync->setPendingStopSync(L"/home/dana/Old Photos", 2);
        bool shown = false;
        QString text;
        bool stillOpen = false;
        const bool opens = runWait(
            bed,
            [&](QOvWaitStopSyncDialog* dialog) {
                text = dialog->label()->text();
                QVERIFY(dialog->polling());
                poll(dialog);
                stillOpen = dialog->isVisible() && dialog->polling();
                poll(dialog);
            },
            &shown);
        QVERIFY(shown);
        QVERIFY(stillOpen);
        QVERIFY(opens);
        QCOMPARE(text, QString("Please wait for Brimwater to finish stop-syncing folder\n'/home/dana/Old Photos'.\n\n"
                               "The Manage Folders dialog will appear once it is finished."));
    }

    void cancelOpensNothing()
    {
        QOvManageListTestBed bed;
        bed.files->core.fsSync->setPendingStopSync(L"/home/dana/Old Photos", 100);
        bool shown = false;
        QString title;
        const bool opens = runWait(
            bed,
            [&](QOvWaitStopSyncDialog* dialog) {
                title = dialog->windowTitle();
                dialog->buttonBox()->button(QDialogButtonBox::Cancel)->click();
            },
            &shown);
        QVERIFY(shown);
        QVERIFY(!opens);
        QCOMPARE(title, QString("Still Removing Folder from Brimwater"));
    }
};

OV1_GUI_TEST(QOvWaitStopSyncDialogTest)
#include "QOvWaitStopSyncDialogTest.moc"
