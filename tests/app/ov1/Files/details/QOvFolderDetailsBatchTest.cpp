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
};

OV1_GUI_TEST(QOvFolderDetailsBatchTest)
#include "QOvFolderDetailsBatchTest.moc"
