/*
 * Runs the add/edit dialog on a fake core whose call log shows each unsync, and compares that log
 * before and after a button is clicked. The folder records go into the core first, then the dialog
 * is built, and open() ties the dialog's own list to the bed and announces the records, which
 * turns them into rows. A last test renders the dialog with one row expanded and saves the
 * picture.
 */
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvManageListTestBed.h"
#include "QOvQuotaManagementWidget.h"
#include "QOvRootFolderDialog.h"
#include "QOvRootFolderItem.h"
#include "QOvRootFolderWidget.h"

// "Add/Edit Sync Folders": nothing the user chose reaches the core before
// Ok, and Ok applies it before the dialog closes.
class QOvRootFolderDialogTest : public QObject
{
    Q_OBJECT

    // The dialog over the bed, its list recording unsyncs, the account's
    // folders announced.
    static QOvRootFolderWidget* open(QOvManageListTestBed& bed, QOvRootFolderDialog& dialog)
    {
        QOvRootFolderWidget* list = dialog.quotaManagementWidget()->rootFolderWidget();
        // The dialog must exist by now, because prepare() takes the core's last live view as
        // rootView and the announcements below are sent to that view. Passing false leaves the
        // default user folders out, so the rows come from the two announced ids.
        bed.prepare(list, false);
        for (const QString id : {"/root/projects", "/root/photos"}) {
            bed.folders().announceFolder(bed.rootView, ovWString(id), 0);
            bed.folders().drain();
        }
        dialog.show();
        return list;
    }
    static QOvRootFolderItem* row(QOvRootFolderWidget* list, const QString& name)
    {
        for (QOvRootFolderItem* item : list->rootFolderItems()) {
            if (item->text() == name)
                return item;
        }
        return nullptr;
    }
    static void addFolders(QOvManageListTestBed& bed)
    {
        bed.addRoot("/root/projects", "Projects", 0, {{"/ws/here", bed.path("Projects")}, {"/ws/other", "/home/bob/Projects"}});
        bed.addRoot("/root/photos", "Photos", 0, {{"/ws/here", bed.path("Photos")}});
    }

private slots:
    void okAppliesCancelChangesNothing_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Ok") << true;
    }
    void okAppliesCancelChangesNothing()
    {
        QFETCH(bool, ok);
        QOvManageListTestBed bed;
        addFolders(bed);
        QOvRootFolderDialog dialog(nullptr, &bed.files->shell);
        QOvRootFolderWidget* list = open(bed, dialog);
        // Queued before the untick, so that a question raised on the way to the final result finds
        // its answer ready.
        bed.boxes.answer(QMessageBox::Yes);
        row(list, "Photos")->setCheckStateTracked(Qt::Unchecked);
        QVERIFY(bed.writes().isEmpty());

        dialog.buttonBox()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        // The log is read right after the click with no wait, so the unsync has to be written
        // before click() returns. It carries the local path first and then the folder id.
        const QStringList expected =
            ok ? QStringList{QStringLiteral("unsyncFolder(%1,/root/photos)").arg(bed.path("Photos"))} : QStringList();
        QCOMPARE(bed.writes(), expected);
    }

    // For a reader: the dialog with the row of a folder on two computers
    // expanded.
    void screenshot()
    {
        QOvManageListTestBed bed;
        addFolders(bed);
        // A limit of 5 GiB with 2 GiB used; the LL suffix keeps the shift from overflowing a
        // 32-bit int.
        bed.files->shell.quotaLimit = 5LL << 30;
        bed.files->shell.quotaUsed = 2LL << 30;
        QOvRootFolderDialog dialog(nullptr, &bed.files->shell);
        QOvRootFolderWidget* list = open(bed, dialog);
        dialog.resize(640, 460);
        list->setCurrentItem(row(list, "Projects"));
        // Photos is the collapsed row to measure against; the check polls because the new height
        // may need a turn of the event loop.
        QTRY_VERIFY(row(list, "Projects")->sizeHint().height() > row(list, "Photos")->sizeHint().height());
        QCOMPARE(dialog.windowTitle(), QString("Add/Edit Sync Folders"));
        QVERIFY(!ov1SaveScreenshot(&dialog, "manage_sync_folders_dialog").isEmpty());
    }
};

OV1_GUI_TEST(QOvRootFolderDialogTest)
#include "QOvRootFolderDialogTest.moc"
