#include <QSignalSpy>
#include <QTest>

#include "QOvDetailsTestBed.h"
#include "QOvGuiTest.h"

namespace {
// A sanitizer's build lists a fifth of the very large folder: the same
// paths run, within a minute on a busy machine (the speed of the full size
// is the benchmark's to measure).
#if defined(OV_SANITIZER_BUILD)
constexpr int kLargeFolder = 20000;
#else
constexpr int kLargeFolder = 100000;
#endif
} // namespace

// What the core may hand the details model beyond the usual: very large
// folders, very long names, null records, status events about files no row
// shows. Listed, or ignored; never a crash.
class QOvFolderDetailsBadInputTest : public QObject
{
    Q_OBJECT

private slots:
    // 100,000 files: one insertion at the completion, lookups by id right
    // at both ends and in the middle.
    void aHundredThousandFiles()
    {
        QOvDetailsTestBed bed(5);
        bed.open();
        QSignalSpy inserted(bed.model.get(), &QAbstractItemModel::rowsInserted);
        const QStringList ids = bed.files(QStringLiteral("big"), kLargeFolder);
        bed.add(ids);
        bed.complete();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(bed.model->rowCount(), kLargeFolder);
        QCOMPARE(bed.model->rowIndexById(ids.last()).row(), kLargeFolder - 1);
        QCOMPARE(bed.cellOf(ids[kLargeFolder / 2], 0).toString(), QStringLiteral("big%1.txt").arg(kLargeFolder / 2));
        QCOMPARE(bed.model->rowIndexById(ids.first()).row(), 0);
    }

    // A status event naming a thousand files no row shows, and one that is
    // listed: only the listed row is refreshed.
    void statusEventsAboutUnknownFiles()
    {
        QOvDetailsTestBed bed;
        const QStringList ids = bed.listed(10);
        QOvFakeStatusEvent event;
        for (int i = 0; i < 1000; ++i) {
            QOvFakeTransfer transfer;
            transfer.dsid = ovWString(QStringLiteral("/nowhere/%1").arg(i));
            event.download(transfer);
        }
        QOvFakeTransfer listed;
        listed.dsid = ovWString(ids[7]);
        event.upload(listed);
        QOvFakeTransfer empty;
        event.upload(empty);
        QSignalSpy changed(bed.model.get(), &QAbstractItemModel::dataChanged);
        bed.model->updateTransfers(&event);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(bed.cellOf(ids[7], 5).toString(), QStringLiteral("Uploading") + QChar(0x2026));
    }

    // A name of 10,000 characters is listed whole (the view elides it),
    // sorted and found by name.
    void veryLongNames()
    {
        QOvDetailsTestBed bed;
        bed.open();
        const QString name = QString(10000, QLatin1Char('n')) + QStringLiteral(".PDF");
        bed.file(QStringLiteral("/f/docs/long"), name);
        bed.add({QStringLiteral("/f/docs/long")});
        bed.complete();
        QCOMPARE(bed.cell(0, 0).toString(), name);
        QCOMPARE(bed.cell(0, 3).toString(), QStringLiteral("Adobe Acrobat Document"));
        QVERIFY(bed.cell(0, 0, Qt::ToolTipRole).toString().contains(name));
        QCOMPARE(bed.cell(0, 0, QOvFolderDetailsModel::SortRole).toString(), QStringLiteral("3") + name.toLower());
        QVERIFY(bed.model->hasRowNamed(name.toUpper()));
    }

    // Null records and callbacks without a view change nothing.
    void nullRecordsAndViews()
    {
        QOvDetailsTestBed bed;
        const QStringList ids = bed.listed(2);
        OV::OvView* files = bed.model->filesView();
        QOvFolderDetailsModel& model = *bed.model;
        model.slot_fileAdded(nullptr, nullptr, files);
        model.slot_fileRemoved(nullptr, nullptr, files);
        model.slot_fileUpdated(nullptr, files);
        model.slot_folderAdded(nullptr, nullptr, files);
        model.slot_rootFolderAdded(nullptr, nullptr, files);
        model.slot_folderRemoved(nullptr, nullptr, files);
        model.slot_folderUpdated(nullptr, files);
        model.slot_updatesComplete(nullptr);
        model.slot_deletedFileAdded(nullptr, nullptr);
        model.slot_deletedFileRemoved(nullptr, nullptr);
        model.slot_deletedFolderAdded(nullptr, nullptr);
        model.slot_deletedFolderRemoved(nullptr, nullptr);
        model.slot_deletedItemsUpdatesComplete(nullptr);
        model.slot_clipboardCutRecordsChanged({}, true);
        QCOMPARE(bed.model->rowCount(), 2);
        QVERIFY(!model.setShowDeletedItems(true));
        // A file record that left the account before its batch was flushed
        // is not listed.
        const QStringList late = bed.files(QStringLiteral("late"), 2);
        bed.add(late);
        bed.module.record(ovWString(late[0]))->kind = QOvFakeRecord::Folder;
        bed.tickAt(10000);
        QCOMPARE(bed.names(), (QStringList{QStringLiteral("file0.txt"), QStringLiteral("file1.txt"),
                                           QStringLiteral("late1.txt")}));
    }
};

OV1_GUI_TEST(QOvFolderDetailsBadInputTest)
#include "QOvFolderDetailsBadInputTest.moc"
