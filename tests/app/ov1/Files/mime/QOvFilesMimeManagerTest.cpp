/*
 * Feeds QOvFilesMimeManager::drop() with clipboard, drag, foreign and URL data and checks what it
 * starts, refuses and returns. Each test builds its own QOvMimeTestBed, whose starter records the
 * started calls as text and whose boxes record the message boxes. The table-driven tests compare
 * both records with the expected row; one test removes the starter, so the drops go on to the task
 * manager and the task titles are compared instead. The system clipboard is shared by the tests,
 * so those that paste set its content themselves first. The last test follows the signal that
 * announces cut records and takes them back.
 */
#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "QOvGuiTest.h"
#include "QOvMimeTestBed.h"

namespace {

// The items every drop here carries: a file and a folder of "/d1".
QList<QOvSdkRecordParentPair> droppedPairs()
{
    // Type 4 is a file and 5 a folder; their ids show up in this order in the recorded calls, as
    // "/f1,/d3 from /d1".
    return {mimePair(4, "/f1", "/d1"), mimePair(5, "/d3", "/d1")};
}

// The caller owns the returned object. The strings are parsed as URLs as they stand, so "%20" is
// an encoded blank and "e.txt" becomes a relative URL without a scheme.
QMimeData* urlData(const QStringList& urls)
{
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const QString& url : urls)
        list << QUrl(url);
    data->setUrls(list);
    return data;
}

} // namespace

// Drops and pastes: what each kind of data starts, with which task name,
// and what is refused.
class QOvFilesMimeManagerTest : public QObject
{
    Q_OBJECT
private slots:
    // An empty call means that nothing may be started, an empty box that no message box may
    // appear. A call is the whole recorded line: verb, ids, source parent, target and task name.
    void drops_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("box");
        const int copy = Qt::CopyAction;
        const int move = Qt::MoveAction;
        // With the verb in front and the target behind, a row expects for example "move /f1,/d3
        // from /d1 to /d2: Move: Dragged files".
        const QString items = QStringLiteral("/f1,/d3 from /d1 to ");
        // Pastes pass the copy action.
        QTest::newRow("own cut pasted") << "cut" << copy << "/d2"
                                        << "move " + items + "/d2: Move: Pasted (previously cut) files from clipboard"
                                        << "";
        QTest::newRow("own copy pasted") << "copy" << copy << "/d2"
                                         << "copy " + items + "/d2: Copy: Pasted files from clipboard" << "";
        // Another process's data (an invalid pair among it is skipped) is
        // always copied.
        QTest::newRow("foreign, copy action") << "foreign" << copy << "/d2"
                                              << "copy " + items + "/d2: Copy: Dragged files with the Control key"
                                              << "";
        // For foreign data the action picks only the task name, not the verb: a move still copies,
        // under the name a paste has.
        QTest::newRow("foreign, move action") << "foreign" << move << "/d2"
                                              << "copy " + items + "/d2: Copy: Pasted files from clipboard" << "";
        QTest::newRow("drag with copy") << "drag" << copy << "/d2"
                                        << "copy " + items + "/d2: Copy: Dragged files with the Control key" << "";
        QTest::newRow("drag with move") << "drag" << move << "/d2" << "move " + items + "/d2: Move: Dragged files"
                                        << "";
        // Only copies are refused for Deleted Files; moving items there is allowed and shows no
        // box.
        QTest::newRow("drag moved into Deleted Files") << "drag" << move << "/f/bin"
                                                       << "move " + items + "/f/bin: Move: Dragged files" << "";
        QTest::newRow("copy into Deleted Files") << "copy" << copy << "/f/bin" << "" << "Cannot Copy";
        // The refusal also covers folders below Deleted Files, not just "/f/bin" itself.
        QTest::newRow("copy below Deleted Files") << "copy" << copy << "/f/bin/old" << "" << "Cannot Copy";
        QTest::newRow("drag copied into Deleted Files") << "drag" << copy << "/f/bin" << "" << "Cannot Copy";
        // Local files are imported by their decoded, absolute paths.
        QTest::newRow("URL list") << "urls" << copy << "/d2"
                                  << "import /data/a b.txt|/home/u/x.txt to /d2: Import: Pasted or dragged external "
                                     "files"
                                  << "";
        // An import is refused here even with the move action, which would let dragged items in.
        QTest::newRow("URL list into Deleted Files") << "urls" << move << "/f/bin/old" << ""
                                                     << "Import Unsuccessful";
    }
    void drops()
    {
        QFETCH(QString, source);
        QFETCH(int, action);
        QFETCH(QString, target);
        QFETCH(QString, call);
        QFETCH(QString, box);
        QOvMimeTestBed bed;
        bed.deletedFiles();
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Holds the data that belongs to the test. The clipboard takes ownership of what it is
        // given, so for a cut or copy this stays empty and data points at the clipboard's object;
        // owning that here too would delete it twice.
        std::unique_ptr<QMimeData> owned;
        const QMimeData* data = nullptr;
        if (source == "cut" || source == "copy") {
            clipboard->setMimeData(bed.mime()->newMimeData(droppedPairs(), source == "cut", "/d1"));
            data = clipboard->mimeData();
        } else if (source == "drag") {
            owned.reset(bed.mime()->newDragData(droppedPairs(), "/d1"));
        } else if (source == "foreign") {
            owned.reset(new QMimeData);
            QList<QOvSdkRecordParentPair> pairs = droppedPairs();
            // The serialised pairs can simply be joined, since each is a self-contained string of
            // the stream. The default-constructed pair in the middle must not stop the one after
            // it from being read.
            owned->setData(QOvFilesMimeData::internalFormat(),
                           QOvFilesMimeData::serialisePairs({pairs[0]}) +
                               QOvFilesMimeData::serialisePairs({QOvSdkRecordParentPair()}) +
                               QOvFilesMimeData::serialisePairs({pairs[1]}));
        } else {
            owned.reset(urlData({"file:///data/a%20b.txt", "file:///home/u/x.txt"}));
        }
        if (!data)
            data = owned.get();
        const bool dropped = bed.mime()->drop(data, target, Qt::DropAction(action));
        // Only the refused import makes drop() return false; a drop that ends in the "Cannot Copy"
        // box still returns true.
        QCOMPARE(dropped, box != "Import Unsuccessful");
        // No expected call has to become an empty list, as a list holding one empty string would
        // not compare equal.
        QCOMPARE(bed.starter.calls, call.isEmpty() ? QStringList() : QStringList{call});
        QCOMPARE(bed.boxes.boxes().size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QCOMPARE(bed.boxes.boxes().first().title, box);
        // A cut is pasted once; a copy stays for the next paste.
        if (source == "cut")
            QVERIFY(!QOvFilesMimeManager::isOwnData(clipboard->mimeData()));
        if (source == "copy")
            QVERIFY(QOvFilesMimeManager::isOwnData(clipboard->mimeData()));
        // Drops are logged with the data and the action.
        if (source != "urls" && !call.isEmpty()) {
            // value(0) yields an empty string when no line matches, so a missing log line fails
            // the check below instead of reading past the list.
            const QString line = bed.shell.loggedLines().filter("Drop event").value(0);
            QVERIFY2(line.contains(QStringLiteral(" to ") + target), qPrintable(line));
        }
    }

    // Without a recorder the drops reach the task manager, whose tasks
    // carry the drop's name. The tasks are held and end cancelled at once,
    // so the progress dialog of a copy or move closes by itself.
    void taskManagerNamesTheDropsTasks()
    {
        QOvMimeTestBed bed;
        bed.mime()->setDropStarter(nullptr);
        bed.shell.holdTask = QOvFakeShell::endCancelled;
        std::unique_ptr<QMimeData> drag(bed.mime()->newDragData(droppedPairs(), "/d1"));
        // The same drag object is dropped twice, so drop() must leave it intact; only the action
        // differs between the two tasks.
        bed.mime()->drop(drag.get(), "/d2", Qt::MoveAction);
        bed.mime()->drop(drag.get(), "/d2", Qt::CopyAction);
        std::unique_ptr<QMimeData> urls(urlData({"file:///home/u/x.txt"}));
        bed.mime()->drop(urls.get(), "/d2", Qt::CopyAction);
        QGuiApplication::clipboard()->setMimeData(bed.mime()->newMimeData(droppedPairs(), true, "/d1"));
        bed.mime()->drop(QGuiApplication::clipboard()->mimeData(), "/d2", Qt::CopyAction);
        // The titles are compared in the order of the drops. The last is a move although the copy
        // action was passed, because the clipboard holds a cut. The outer parentheses keep the
        // macro from splitting the list at its commas.
        QCOMPARE(bed.shell.calls.filter("addTask"),
                 (QStringList{"addTask(Move: Dragged files)", "addTask(Copy: Dragged files with the Control key)",
                              "addTask(Import: Pasted or dragged external files)",
                              "addTask(Move: Pasted (previously cut) files from clipboard)"}));
        QVERIFY(bed.boxes.boxes().isEmpty());
    }

    // Nothing but absolute local paths is imported, nothing is read past a
    // bound, and garbage in the own format starts nothing.
    void badInput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("10 MB in the own format") << "own flood" << false << QStringList();
        // Unlike the flood above, garbage of this size counts as handled: drop() returns true
        // although no call is recorded.
        QTest::newRow("garbage in the own format") << "garbage" << true << QStringList();
        QTest::newRow("10 MB URL list") << "url flood" << false << QStringList();
        QTest::newRow("remote and relative URLs") << "remote" << false << QStringList();
        QTest::newRow("one local URL among remote ones")
            << "mixed" << true << QStringList{"import /tmp/ok.txt to /d2: Import: Pasted or dragged external files"};
        QTest::newRow("no target") << "no target" << false << QStringList();
    }
    void badInput()
    {
        QFETCH(QString, kind);
        QFETCH(bool, dropped);
        QFETCH(QStringList, calls);
        QOvMimeTestBed bed;
        // One of each kind to be left out: two remote schemes, a file URL with a host, a file URL
        // with a relative path, and a bare name.
        const QStringList remote{"http://example.com/a.txt", "file://server/share/b.txt", "file:c.txt",
                                 "ftp://example.com/d.txt", "e.txt"};
        std::unique_ptr<QMimeData> data;
        if (kind == "own flood") {
            data.reset(new QMimeData);
            QByteArray flood;
            // The flood repeats a valid pair, so its size alone can be the reason for the refusal.
            const QByteArray one = QOvFilesMimeData::serialisePairs({mimePair(4, "/f1", "/d1")});
            while (flood.size() < 10 * 1024 * 1024)
                flood += one;
            data->setData(QOvFilesMimeData::internalFormat(), flood);
        } else if (kind == "garbage") {
            data.reset(new QMimeData);
            QByteArray garbage(1 << 20, '\0');
            // The fixed seed gives the same bytes in every run, so a failure can be repeated.
            QRandomGenerator random(7);
            for (char& c : garbage)
                c = char(random.bounded(256));
            data->setData(QOvFilesMimeData::internalFormat(), garbage);
        } else if (kind == "url flood") {
            data.reset(new QMimeData);
            QByteArray list;
            while (list.size() < 10 * 1024 * 1024)
                list += "file:///tmp/a-file-with-a-rather-long-name-to-fill-the-list.txt\r\n";
            // Set as raw bytes in the URL list format, not through setUrls(), and made of valid
            // local URLs so that again only the size counts.
            data->setData(QOvFilesMimeData::uriListFormat(), list);
        } else if (kind == "remote") {
            data.reset(urlData(remote));
        } else if (kind == "mixed") {
            // The local URL comes last, so the import has to skip the others rather than stop at
            // the first of them.
            data.reset(urlData(remote + QStringList{"file:///tmp/ok.txt"}));
        } else {
            // The data itself is good here; the empty target passed below is what makes the drop
            // fail.
            data.reset(bed.mime()->newDragData({mimePair(4, "/f1", "/d1")}, "/d1"));
        }
        QCOMPARE(bed.mime()->drop(data.get(), kind == "no target" ? QString() : "/d2", Qt::CopyAction), dropped);
        QCOMPARE(bed.starter.calls, calls);
        // Bad input is turned away silently, unlike the refused drops into Deleted Files, which
        // show a box.
        QVERIFY(bed.boxes.boxes().isEmpty());
    }

    // The views learn which records are cut: a cut announces its ids, the
    // next clipboard content takes them back once and adds nothing.
    void cutThenCopyTellsOnce()
    {
        QOvMimeTestBed bed;
        // The spy has to be in place before the clipboard changes, or the first signal would be
        // missed.
        QSignalSpy spy(bed.mime(), &QOvFilesMimeManager::sig_clipboardCutRecordsChanged);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setMimeData(bed.mime()->newMimeData(droppedPairs(), true, "/d1"));
        // Runs the event loop until the signal is in, so it does not matter whether the clipboard
        // reports its change at once or later.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toStringList(), QStringList({"/f1", "/d3"}));
        // The second argument is false when ids become cut and true when they are taken back.
        QCOMPARE(spy.at(0).at(1).toBool(), false);
        QVERIFY(QOvFilesMimeManager::isOwnCut(clipboard->mimeData()));
        QCOMPARE(bed.mime()->cutRecordIds(), QStringList({"/f1", "/d3"}));

        clipboard->setMimeData(bed.mime()->newMimeData({mimePair(4, "/f7", "/d1")}, false, "/d1"));
        QTRY_COMPARE(spy.size(), 2);
        // The signal carries the ids of the earlier cut; the newly copied "/f7" is not among them.
        QCOMPARE(spy.at(1).at(0).toStringList(), QStringList({"/f1", "/d3"}));
        QCOMPARE(spy.at(1).at(1).toBool(), true);
        QVERIFY(!QOvFilesMimeManager::isOwnCut(clipboard->mimeData()));
        clipboard->setText(QStringLiteral("plain"));
        // Waiting for a count of 2 would succeed at once and prove nothing, so pending events are
        // handled first and the count is then checked to be unchanged.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 2);
        QVERIFY(bed.mime()->cutRecordIds().isEmpty());
    }
};

OV1_GUI_TEST(QOvFilesMimeManagerTest)
#include "QOvFilesMimeManagerTest.moc"
