#include <QSignalSpy>
#include <QTest>

#include "QOvDetailsTestBed.h"
#include "QOvGuiTest.h"

// How the details model takes in the core's callbacks: the first listing at
// once, later additions and removals in batches, row lookups in step.
class QOvFolderDetailsBatchTest : public QObject
{
    Q_OBJECT

private slots:
    // Thousands of files before the view completes are one insertion at its
    // completion; nothing shows before it.
    void firstListingIsAnnouncedOnceAtCompletion()
    {
        QOvDetailsTestBed bed;
        bed.open();
        QSignalSpy inserted(bed.model.get(), &QAbstractItemModel::rowsInserted);
        const QStringList ids = bed.files(QStringLiteral("f"), 5000);
        bed.add(ids);
        QCOMPARE(bed.model->rowCount(), 0);
        QVERIFY(!bed.model->rowIndexById(ids.first()).isValid());
        QCOMPARE(inserted.count(), 0);
        bed.complete();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 4999);
        QCOMPARE(bed.model->rowCount(), 5000);
        QCOMPARE(bed.cellOf(ids.last(), 0).toString(), QStringLiteral("f4999.txt"));
        // A second completion adds nothing.
        bed.complete();
        QCOMPARE(inserted.count(), 1);
    }

    // 200 files arriving one by one after the listing land in at most
    // three insertions that together hold exactly those files.
    void laterAdditionsArriveInFewBatches()
    {
        QOvDetailsTestBed bed;
        bed.listed(3);
        QSignalSpy inserted(bed.model.get(), &QAbstractItemModel::rowsInserted);
        const QStringList ids = bed.files(QStringLiteral("late"), 200);
        qint64 t = 0;
        for (const QString& id : ids) {
            bed.now = t;
            bed.add({id});
            // A tick between arrivals, 10 ms apart: the batch keeps growing
            // until it is old enough.
            bed.tickAt(t);
            t += 10;
        }
        for (int i = 0; i < 40 && bed.model->batchPending(); ++i)
            bed.tickAt(t += 60);
        QVERIFY(!bed.model->batchPending());
        QVERIFY2(inserted.count() >= 1 && inserted.count() <= 3, qPrintable(QString::number(inserted.count())));
        int total = 0;
        for (const QList<QVariant>& signal : inserted)
            total += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        QCOMPARE(total, 200);
        QCOMPARE(bed.model->rowCount(), 203);
    }

    // The flush rules, each on its own: a batch waits while files keep
    // coming, and goes once quiet long enough or old enough.
    void batchFlushRules()
    {
        const struct {
            const char* name;
            QList<qint64> arrivals; // ms of each added file
            qint64 tick;            // the tick looked at
            bool flushed;
        } cases[] = {
            {"fresh batch waits", {0}, 60, false},
            {"quiet over 500 ms", {0}, 501, true},
            {"quiet exactly 500 ms waits", {0}, 500, false},
            {"1500 ms old though busy", {0, 200, 400, 600, 800, 1000, 1200, 1400, 1480}, 1500, true},
            {"750 ms old and quiet 101 ms", {0, 300, 649}, 750, true},
            {"750 ms old, quiet only 100 ms", {0, 300, 650}, 750, false},
            {"740 ms old and quiet 200 ms waits", {0, 540}, 740, false},
        };
        for (const auto& c : cases) {
            QOvDetailsTestBed bed;
            bed.listed(1);
            const QStringList ids = bed.files(QStringLiteral("n"), c.arrivals.size());
            for (int i = 0; i < ids.size(); ++i) {
                bed.now = c.arrivals[i];
                bed.add({ids[i]});
            }
            QCOMPARE(bed.model->rowCount(), 1);
            bed.tickAt(c.tick);
            QVERIFY2(bed.model->batchPending() != c.flushed, c.name);
            QCOMPARE(bed.model->rowCount(), c.flushed ? 1 + ids.size() : 1);
        }
    }

    // A removal right after an addition inside one window: the added row
    // lands first, so the removal finds it and nothing is left over; a
    // later flush adds nothing.
    void removalWithinTheWindowFollowsTheAddition()
    {
        QOvDetailsTestBed bed;
        const QStringList listed = bed.listed(2);
        const QStringList ids = bed.files(QStringLiteral("quick"), 3);
        QSignalSpy inserted(bed.model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(bed.model.get(), &QAbstractItemModel::rowsRemoved);
        bed.add(ids);
        bed.remove({ids[1]});
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(2).toInt() - inserted.at(0).at(1).toInt() + 1, 3);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(bed.names(), (QStringList{QStringLiteral("file0.txt"), QStringLiteral("file1.txt"),
                                           QStringLiteral("quick0.txt"), QStringLiteral("quick2.txt")}));
        bed.tickAt(5000);
        QCOMPARE(bed.model->rowCount(), 4);
        QVERIFY(!bed.model->rowIndexById(ids[1]).isValid());
    }

    // After removals in the middle the id lookups still name the right
    // rows: an update of the last file changes the last row, not another.
    void rowLookupsStayInStepAfterRemovals()
    {
        QOvDetailsTestBed bed;
        const QStringList ids = bed.listed(6);
        bed.remove({ids[1], ids[3]});
        QCOMPARE(bed.model->rowCount(), 4);
        for (const QString& id : {ids[0], ids[2], ids[4], ids[5]}) {
            const QModelIndex at = bed.model->rowIndexById(id);
            QVERIFY(at.isValid());
            QCOMPARE(bed.model->data(at, QOvFolderDetailsModel::RecordRole).toString(),
                     QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, id).toString());
        }
        QSignalSpy changed(bed.model.get(), &QAbstractItemModel::dataChanged);
        bed.file(ids[5], QStringLiteral("renamed.txt"), {4096});
        bed.update(ids[5]);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 3);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().column(), 0);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().column(), 2);
        QCOMPARE(bed.cell(3, 0).toString(), QStringLiteral("renamed.txt"));
        QCOMPARE(bed.names().mid(0, 3),
                 (QStringList{QStringLiteral("file0.txt"), QStringLiteral("file2.txt"), QStringLiteral("file4.txt")}));
    }

    // Removals before the listing completes are gathered and leave the
    // right rows; a file added twice is listed once.
    void removalsBeforeCompletionAndRepeatedAdds()
    {
        QOvDetailsTestBed bed;
        bed.open();
        const QStringList ids = bed.files(QStringLiteral("r"), 5);
        bed.add(ids);
        bed.add({ids[0]});
        bed.remove({ids[0], ids[3]});
        QVERIFY(bed.model->batchPending());
        // Added again while its removal waits: the removal goes first.
        bed.add({ids[3]});
        bed.remove({ids[2]});
        bed.add({ids[2]});
        bed.remove({ids[1]});
        QSignalSpy inserted(bed.model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(bed.model.get(), &QAbstractItemModel::rowsRemoved);
        bed.complete();
        // What waited is settled unseen: one insertion of what is left.
        QCOMPARE(removed.count(), 0);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(2).toInt(), 2);
        QCOMPARE(bed.names(),
                 (QStringList{QStringLiteral("r4.txt"), QStringLiteral("r3.txt"), QStringLiteral("r2.txt")}));
        QCOMPARE(bed.model->rowIndexById(ids[2]).row(), 2);
        QVERIFY(!bed.model->batchPending());
    }

    // After a switch, callbacks still queued for the closed views change
    // nothing and are logged as unexpected; the closed views were given
    // back and the new folder's opened.
    void callbacksOfClosedViewsChangeNothing()
    {
        QOvDetailsTestBed bed;
        const QStringList ids = bed.listed(2);
        OV::OvFilesView* old = bed.model->filesView();
        OV::OvDeletedFilesView* probe = bed.model->hasDeletedProbeView();
        QVERIFY(old && probe);
        bed.folder(QStringLiteral("/f/other"), QStringLiteral("Other"));
        const QStringList more = bed.files(QStringLiteral("x"), 2);
        bed.log.clear();
        bed.open(QStringLiteral("/f/other"));
        QVERIFY(bed.log.calls().contains(QStringLiteral("removeFilesView()")));
        QVERIFY(bed.log.calls().contains(QStringLiteral("removeDeletedFilesView()")));
        QVERIFY(bed.model->filesView() != old);
        bed.module.announceMembership(old, ovWString(QOvDetailsTestBed::folderId()), ovWString(more[0]),
                                      OV::OvFolderListener::MEMBER_ADDED);
        bed.module.announceComplete(old);
        bed.module.announceFile(probe, ovWString(more[1]), OV::OvFolderListener::ADDED);
        bed.module.drain();
        QCOMPARE(bed.model->rowCount(), 0);
        QVERIFY(!bed.model->isReady());
        QVERIFY(!bed.model->hasDeletedItems());
        QVERIFY(bed.shell.logLines.filter(QStringLiteral("slot_fileAdded: unexpected view")).size() == 1);
        QVERIFY(bed.shell.logLines.filter(QStringLiteral("slot_updatesComplete: unexpected view")).size() == 1);
        // The same folder again is no switch: nothing closes.
        bed.log.clear();
        bed.open(QStringLiteral("/f/other"));
        QVERIFY(bed.log.calls().isEmpty());
    }

    // Sub-folders come at once (never batched); the widget waiting for a
    // new folder is told its row. The opened folder itself is no row.
    void foldersArriveAtOnceAndAreAnnouncedOnRequest()
    {
        QOvDetailsTestBed bed;
        bed.listed(1);
        bed.folder(QStringLiteral("/f/docs/sub"), QStringLiteral("Sub"));
        bed.module.announceFolder(bed.model->filesView(), ovWString(QOvDetailsTestBed::folderId()),
                                  OV::OvFolderListener::ADDED);
        QSignalSpy announced(bed.model.get(), &QOvFolderDetailsModel::sig_folderAdded);
        bed.add({QStringLiteral("/f/docs/sub")});
        QCOMPARE(bed.model->rowCount(), 2);
        QCOMPARE(announced.count(), 0);
        bed.folder(QStringLiteral("/f/docs/new"), QStringLiteral("New Folder"));
        bed.model->setAnnounceNewFolders(true);
        bed.add({QStringLiteral("/f/docs/new")});
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("/f/docs/new"));
        QCOMPARE(announced.at(0).at(1).toInt(), 2);
        bed.remove({QStringLiteral("/f/docs/sub")});
        QCOMPARE(bed.names(), (QStringList{QStringLiteral("file0.txt"), QStringLiteral("New Folder")}));
    }

    // The first photo in and the last photo out each tell once that the
    // folder's attributes changed.
    void firstAndLastPhotoChangeTheFolderAttributes()
    {
        QOvDetailsTestBed bed;
        bed.listed(1);
        QSignalSpy attributes(bed.model.get(), &QOvFolderDetailsModel::sig_folderAttributesChanged);
        QOvDetailsFileSpec photo;
        photo.photo = true;
        bed.file(QStringLiteral("/f/docs/p1"), QStringLiteral("a.jpg"), photo);
        bed.file(QStringLiteral("/f/docs/p2"), QStringLiteral("b.jpg"), photo);
        bed.add({QStringLiteral("/f/docs/p1"), QStringLiteral("/f/docs/p2")});
        QCOMPARE(bed.model->photoCount(), 2);
        QCOMPARE(attributes.count(), 1);
        QCOMPARE(attributes.at(0).at(1).value<OV::OvView*>(), static_cast<OV::OvView*>(bed.model->filesView()));
        bed.remove({QStringLiteral("/f/docs/p1")});
        QCOMPARE(attributes.count(), 1);
        bed.remove({QStringLiteral("/f/docs/p2")});
        bed.remove({QStringLiteral("/f/docs/p2")});
        QCOMPARE(bed.model->photoCount(), 0);
        QCOMPARE(attributes.count(), 2);
    }
};

OV1_GUI_TEST(QOvFolderDetailsBatchTest)
#include "QOvFolderDetailsBatchTest.moc"
