#include <algorithm>
#include <functional>

#include <QMessageBox>
#include <QTest>

#include "QOvChainTestDriver.h"
#include "QOvCopyFilesFgTask.h"
#include "QOvDsNameConflictFgTask.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderDetailsWidget.h"
#include "QOvFilesManager.h"
#include "QOvGuiTest.h"
#include "QOvMoveFilesFgTask.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"
#include "QOvTasksTestBed.h"

namespace {

// A scripted seam that does something (another computer's change) while a
// box is up, before it is answered.
class QOvBusyBoxSeam : public QOvScriptedBoxSeam
{
public:
    std::function<void()> whileShown;
    QMessageBox::StandardButton showBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        if (whileShown)
            whileShown();
        return QOvScriptedBoxSeam::showBox(kind, parent, title, text, buttons, defaultButton);
    }
};

QMessageBox::StandardButton buttonNamed(const QString& name)
{
    if (name == QLatin1String("Yes"))
        return QMessageBox::Yes;
    if (name == QLatin1String("YesToAll"))
        return QMessageBox::YesToAll;
    if (name == QLatin1String("No"))
        return QMessageBox::No;
    return QMessageBox::Cancel;
}

// "a.txt" and "b.txt" copied into a folder holding "A.TXT", the prompt
// answered Yes.
struct QOvSingleReplace {
    QOvChainFixture fx;
    QOvBusyBoxSeam boxes;
    QList<QOvSdkTypedRecord> records;
    QOvChainTestDriver driver{fx.bed};

    QOvSingleReplace()
    {
        boxes.answer(QMessageBox::Yes);
        fx.existing({"A.TXT"});
        records = fx.inputs({"a.txt", "b.txt"});
    }
};

} // namespace

class QOvNameConflictsTest : public QObject
{
    Q_OBJECT
private slots:
    // The prompt names the item as typed: markup stays text, "&" stays
    // "&", and "%1" in the name is not filled (the box shows the sentence's
    // double space as one, as any markup does).
    void promptShowsTheNameAsTyped()
    {
        QOvChainFixture fx;
        QOvScriptedBoxSeam boxes;
        boxes.answer(QMessageBox::No);
        const QString name = QStringLiteral("<b>%1</b> & co.txt");
        fx.existing({name});
        const QList<QOvSdkTypedRecord> records = fx.inputs({name});
        QOvChainTestDriver driver(fx.bed);
        QVERIFY(fx.copy(records));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(QOvScriptedBoxSeam::shownText(boxes.boxes().first().text),
                 QStringLiteral("Folder 'Dest' already contains a file named '<b>%1</b> & co.txt'. Do you want to "
                                "replace it with the new one?"));
    }

    // A copy into a folder that holds items of the same names (ignoring
    // case): the boxes asked, what goes ahead, what is moved into Deleted
    // Files first, and whether the datastore copy runs. A prompt reads
    // "Kind:name" with ":all" when it offers Yes to All.
    void copyConflicts_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("replaced");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        const QStringList none;
        const int done = QOvTask::Completed;
        QTest::newRow("no conflict") << QStringList{"a.txt", "b.txt", "c.txt"} << QStringList{"x.txt"} << none
                                     << none << QStringList{"a.txt", "b.txt", "c.txt"} << none << done << QString();
        QTest::newRow("yes, names differ in case")
            << QStringList{"a.txt", "b.txt"} << QStringList{"A.TXT"} << QStringList{"Yes"}
            << QStringList{"File:a.txt:all"} << QStringList{"a.txt", "b.txt"} << QStringList{"A.TXT"} << done
            << QString();
        QTest::newRow("no leaves nothing to copy")
            << QStringList{"a.txt"} << QStringList{"a.txt"} << QStringList{"No"} << QStringList{"File:a.txt"}
            << none << none << done << QString();
        QTest::newRow("yes to all, two of three")
            << QStringList{"a.txt", "b.txt", "c.txt"} << QStringList{"a.txt", "c.txt"} << QStringList{"YesToAll"}
            << QStringList{"File:a.txt:all"} << QStringList{"a.txt", "b.txt", "c.txt"}
            << QStringList{"a.txt", "c.txt"} << done << QString();
        QTest::newRow("cancel in the second prompt")
            << QStringList{"a.txt", "b.txt", "c.txt"} << QStringList{"a.txt", "c.txt"}
            << QStringList{"Yes", "Cancel"} << QStringList{"File:a.txt:all", "File:c.txt"} << none << none
            << int(QOvTask::Cancelled) << QString("User cancelled due to a file name conflict");
        QTest::newRow("last item offers no yes to all")
            << QStringList{"a.txt", "b.txt"} << QStringList{"b.txt"} << QStringList{"Yes"}
            << QStringList{"File:b.txt"} << QStringList{"a.txt", "b.txt"} << QStringList{"b.txt"} << done
            << QString();
        QTest::newRow("two items differing in case ask once")
            << QStringList{"Report.doc", "REPORT.DOC", "c.txt"} << QStringList{"report.doc"} << QStringList{"Yes"}
            << QStringList{"File:Report.doc:all"} << QStringList{"Report.doc", "REPORT.DOC", "c.txt"}
            << QStringList{"report.doc"} << done << QString();
        QTest::newRow("two existing items differing in case are one conflict")
            << QStringList{"report.doc"} << QStringList{"Report.doc", "REPORT.DOC"} << QStringList{"Yes"}
            << QStringList{"File:report.doc"} << QStringList{"report.doc"} << QStringList{"Report.doc", "REPORT.DOC"}
            << done << QString();
        QTest::newRow("folder, no") << QStringList{"Docs/"} << QStringList{"docs/"} << QStringList{"No"}
                                    << QStringList{"Folder:Docs"} << none << none << done << QString();
        QTest::newRow("folder, cancel")
            << QStringList{"Docs/", "e.txt"} << QStringList{"docs/"} << QStringList{"Cancel"}
            << QStringList{"Folder:Docs:all"} << none << none << int(QOvTask::Cancelled)
            << QString("User cancelled due to a folder name conflict");
    }
    void copyConflicts()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, prompts);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, replaced);
        QFETCH(int, state);
        QFETCH(QString, reason);
        QOvChainFixture fx;
        QOvScriptedBoxSeam boxes;
        for (const QString& answer : answers)
            boxes.answer(buttonNamed(answer));
        fx.existing(existing);
        const QList<QOvSdkTypedRecord> records = fx.inputs(inputs);
        QOvChainTestDriver driver(fx.bed);

        QOvTask* chain = fx.copy(records);
        QVERIFY(chain);

        QStringList asked;
        for (const QOvScriptedBoxSeam::Box& box : boxes.boxes()) {
            const bool all = box.buttons.testFlag(QMessageBox::YesToAll);
            const QString kind = box.title == QLatin1String("Confirm File Replace") ? "File" : "Folder";
            QCOMPARE(box.title, QString("Confirm %1 Replace").arg(kind));
            const QString name = box.text.section('\'', 3, 3);
            QCOMPARE(box.text, QString("Folder 'Dest' already contains a %1 named '%2'.  Do you want to replace it "
                                       "with the new one?")
                                   .arg(kind.toLower(), name));
            asked << kind + ':' + name + (all ? ":all" : "");
        }
        QCOMPARE(asked, prompts);

        auto* conflicts = fx.task<QOvDsNameConflictFgTask>("QOvDsNameConflictFgTask");
        QVERIFY(conflicts);
        QCOMPARE(idsOf(conflicts->replaced()), prefixed("/dst", replaced));
        auto* replaceMove = fx.task<QOvMoveFilesFgTask>("QOvMoveFilesFgTask");
        QCOMPARE(replaceMove != nullptr, !replaced.isEmpty());
        if (replaceMove)
            QCOMPARE(idsOf(replaceMove->records()), prefixed("/dst", replaced));
        const bool copied = driver.added().contains("QOvCopyFilesDsTask");
        QCOMPARE(copied, !kept.isEmpty());
        if (copied)
            QCOMPARE(idsOf(conflicts->result()), prefixed("/src", kept));
        QCOMPARE(chain->statusSnapshot().state, state);
        if (!reason.isEmpty())
            QCOMPARE(chain->statusSnapshot().errorText, reason);
        // Every view the conflict step opened was given back.
        QCOMPARE(fx.bed.taskViews(), 0);
    }

    // After a replace the chain waits a second before the copy starts, and
    // the GUI thread goes on serving meanwhile.
    void pauseAfterReplaceKeepsServing()
    {
        QOvSingleReplace one;
        QVERIFY(one.fx.copy(one.records));
        const qint64 moved = one.driver.timeOf("end", "QOvMoveFilesDsTask");
        const qint64 copyStart = one.driver.timeOf("add", "QOvCopyFilesDsTask");
        QVERIFY(moved >= 0 && copyStart >= 0);
        QVERIFY2(copyStart - moved >= 990, qPrintable(QString::number(copyStart - moved)));
        // A 5 ms pump ran through the pause: nothing blocked the loop.
        const int ticks = one.driver.ticksBetween(moved, copyStart);
        QVERIFY2(ticks > 50, qPrintable(QString::number(ticks)));
    }

    // A step that fails after the user said Yes. The old item is in Deleted
    // Files before the new one lands: a failed copy says where it went. A
    // failed replace move ends the chain with its reason and no copy.
    void failureAfterAYes_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("copyStarted");
        QTest::newRow("the copy fails")
            << "QOvCopyFilesDsTask"
            << "Unable to copy file: 'a.txt'  The items it was to replace had already been moved to 'Deleted "
               "Files'; restore them from there if needed."
            << true;
        QTest::newRow("the replace move fails") << "QOvMoveFilesDsTask" << "Unable to move file: 'a.txt'" << false;
    }
    void failureAfterAYes()
    {
        QFETCH(QString, failing);
        QFETCH(QString, reason);
        QFETCH(bool, copyStarted);
        QOvSingleReplace one;
        one.driver.failures.insert(failing, failing == "QOvCopyFilesDsTask" ? "Unable to copy file: 'a.txt'"
                                                                            : "Unable to move file: 'a.txt'");
        QOvTask* chain = one.fx.copy(one.records);
        QVERIFY(chain);
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(chain->statusSnapshot().errorText, reason);
        QCOMPARE(chain->errorTitle(), QString("Cannot Copy File or Folder"));
        QCOMPARE(one.driver.added().contains("QOvCopyFilesDsTask"), copyStarted);
    }

    // With the real datastore steps: after a Yes the old item is in
    // Deleted Files, stamped deleted, and the new items are in the target.
    void replaceEndToEnd()
    {
        QOvSingleReplace one;
        one.driver.holdDatastore = false;
        QOvTask* chain = one.fx.copy(one.records);
        QVERIFY(chain);
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(one.fx.bed.memberNames(L"/bin"), QStringList({"A.TXT"}));
        QVERIFY(one.fx.bed.folders().record(L"/dst/A.TXT")->dateDeleted != 0);
        const QStringList inTarget = one.fx.bed.memberNames(L"/dst");
        QVERIFY2(inTarget.contains("a.txt") && inTarget.contains("b.txt"), qPrintable(inTarget.join(',')));
        QVERIFY(one.driver.timeOf("add", "QOvCopyFilesDsTask") - one.driver.timeOf("add", "QOvMoveFilesDsTask") >=
                990);
    }

    // The target vanishes while the user is asked: the chain fails saying
    // so, and nothing is replaced or copied.
    void targetRemovedWhilePromptOpen()
    {
        QOvSingleReplace one;
        one.boxes.whileShown = [&one] { one.fx.bed.folders().removeRecord(L"/dst"); };
        QOvTask* chain = one.fx.copy(one.records);
        QVERIFY(chain);
        QCOMPARE(one.boxes.boxes().size(), 1);
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(chain->statusSnapshot().errorText,
                 QString("The folder 'Dest' was moved or removed while you were asked about name conflicts; "
                         "nothing was replaced."));
        QCOMPARE(one.driver.added(), QStringList({"QOvCopyFilesFgTask", "QOvDsNameConflictFgTask"}));
    }

    // When the details list shows the target, its loaded view answers the
    // names at once and stays the list's; when the list moves away while
    // the user is asked (its folder went), that view is not touched again
    // and the chain fails with the reason.
    void targetShownInTheList_data()
    {
        QTest::addColumn<bool>("listMovesAway");
        QTest::newRow("the list keeps showing it") << false;
        QTest::newRow("the list moves away while asked") << true;
    }
    void targetShownInTheList()
    {
        QFETCH(bool, listMovesAway);
        QOvSingleReplace one;
        QOvFolderDetailsWidget* list = one.fx.bed.manager()->detailsWidget();
        list->slot_newCurrentItem("/dst", QOvSdkTypedRecord::OvFolder);
        QOvFolderDetailsModel* model = list->model();
        OV::OvView* listView = model->filesView();
        QVERIFY(listView);
        if (listMovesAway) {
            one.boxes.whileShown = [&one, model] {
                one.fx.bed.folders().removeRecord(L"/dst");
                model->setCurrentItem("/src", QOvSdkTypedRecord::OvFolder);
            };
        }
        const int viewsBefore = int(one.fx.bed.folders().liveViews().size());
        const QStringList targetOpened = one.fx.bed.core.log.callsTo("files.openFolder");
        QOvTask* chain = one.fx.copy(one.records);
        QVERIFY(chain);
        QCOMPARE(one.boxes.boxes().size(), 1);
        if (listMovesAway) {
            QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Failed));
            QVERIFY(chain->statusSnapshot().errorText.startsWith("The folder 'Dest' was moved or removed"));
            return;
        }
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Completed));
        // No view of its own on the target; the list's view is still open,
        // and the step gave back what it opened.
        QCOMPARE(one.fx.bed.core.log.callsTo("files.openFolder"), targetOpened);
        const auto live = one.fx.bed.folders().liveViews();
        QVERIFY(std::find(live.begin(), live.end(), listView) != live.end());
        QCOMPARE(int(live.size()), viewsBefore);
    }

    // A cancel while the target is still loading ends the chain cancelled
    // once the view answers: nothing asked, nothing copied, every view the
    // step opened given back.
    void cancelWhileTargetLoads()
    {
        QOvSingleReplace one;
        one.driver.loadViews = false;
        auto* chain = new QOvCopyFilesFgTask(one.records, "/src", "/dst", one.fx.bed.taskManager());
        const auto ends = QOvTasksTestBed::watchEnd(chain);
        one.fx.bed.taskManager()->addTask(chain);
        QTRY_VERIFY_WITH_TIMEOUT(one.fx.bed.taskViews() == 2, 10000);
        chain->cancel();
        one.driver.loadViews = true;
        QVERIFY(QOvTasksTestBed::waitFor(ends));
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Cancelled));
        QVERIFY(one.boxes.boxes().isEmpty());
        QCOMPARE(one.driver.added(), QStringList({"QOvCopyFilesFgTask", "QOvDsNameConflictFgTask"}));
        QCOMPARE(one.fx.bed.taskViews(), 0);
    }

    // Ten thousand items against a folder of ten thousand, half of them
    // taken (in another case): one Yes to All covers them all. How long
    // the look-ups take is the benchmarks' business, not this test's.
    void tenThousandItems()
    {
        constexpr int kItems = 10000;
        QOvChainFixture fx;
        QOvScriptedBoxSeam boxes;
        boxes.answer(QMessageBox::YesToAll);
        QStringList names;
        QStringList taken;
        for (int i = 0; i < kItems; ++i) {
            names << QString("file%1.txt").arg(i);
            taken << (i % 2 == 0 ? QString("FILE%1.TXT").arg(i) : QString("other%1.txt").arg(i));
        }
        fx.existing(taken);
        const QList<QOvSdkTypedRecord> records = fx.inputs(names);
        QOvChainTestDriver driver(fx.bed);
        QVERIFY(fx.copy(records));
        QCOMPARE(boxes.boxes().size(), 1);
        auto* conflicts = fx.task<QOvDsNameConflictFgTask>("QOvDsNameConflictFgTask");
        QCOMPARE(conflicts->result().size(), kItems);
        QCOMPARE(conflicts->replaced().size(), kItems / 2);
        QVERIFY(driver.added().contains("QOvCopyFilesDsTask"));
    }
};

OV1_GUI_TEST(QOvNameConflictsTest)
#include "QOvNameConflictsTest.moc"
