#include <memory>
#include <string>
#include <vector>

#include <QDataStream>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvMimeTestBed.h"

namespace {

// How long the GUI may wait for an expansion the test lets end: far above
// any load, since the expansion's end is the event the test waits for (a
// sanitizer build on a crowded machine took more than twenty seconds).
constexpr int kExpansionBoundMs = 300000;

QByteArray streamString(const QString& text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << text;
    return bytes;
}

QByteArray rawLength(quint32 length)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(length >> 24);
    bytes[1] = char(length >> 16);
    bytes[2] = char(length >> 8);
    bytes[3] = char(length);
    return bytes;
}

} // namespace

// The plug-in's own format, and what other programs get of the items: the
// local files behind them, downloaded when missing, folders expanded by a
// task while the GUI keeps running.
class QOvFilesMimeDataTest : public QObject
{
    Q_OBJECT
private slots:
    // One pair is written as the stream writes one string: a big-endian
    // byte count and UTF-16 big-endian text, nothing around it; several
    // follow one another as a stream of strings would.
    void pairsBecomeStreamStrings()
    {
        const QOvSdkRecordParentPair file = mimePair(4, QStringLiteral("/f1"), QStringLiteral("/d"));
        QByteArray expected("\x00\x00\x00\x3e", 4);
        for (const char c : QByteArray("OvFileGroup,/f1,0^OvFolder,/d,0")) {
            expected.append('\0');
            expected.append(c);
        }
        QCOMPARE(QOvFilesMimeData::serialisePairs({file}), expected);

        const QOvSdkRecordParentPair folder(QOvSdkTypedRecord(5, QStringLiteral("/d/\u00e9t\u00e9"), true),
                                            QOvSdkTypedRecord(8, QString()));
        QCOMPARE(QOvFilesMimeData::serialisePairs({file, folder}),
                 streamString(file.toString()) + streamString(folder.toString()));
        QCOMPARE(QOvFilesMimeData::parsePairs(QOvFilesMimeData::serialisePairs({file, folder})),
                 QList<QOvSdkRecordParentPair>({file, folder}));
        // The data object carries them in its own format.
        QOvFilesMimeData data({file, folder}, QOvFilesMimeData::Copy, QStringLiteral("/d"), nullptr);
        QCOMPARE(data.data(QOvFilesMimeData::internalFormat()), QOvFilesMimeData::serialisePairs({file, folder}));
        QCOMPARE(data.sourceParentId(), QStringLiteral("/d"));
    }

    // Reading keeps the pairs that parse and stops where the data stops
    // being strings; nothing it reads can make it allocate what the data
    // does not hold.
    void parsingKeepsWhatReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("ids");
        const QByteArray one = streamString(mimePair(4, "/f1", "/d").toString());
        const QByteArray two = streamString(mimePair(5, "/d2", "/d").toString());
        QTest::newRow("an invalid pair between two") << one + streamString("not a pair") + two
                                                     << QStringList{"/f1", "/d2"};
        QTest::newRow("a pair of an unknown type") << streamString("OvThing,/x,0^OvFolder,/d,0") + two
                                                   << QStringList{"/d2"};
        QTest::newRow("the null string is skipped") << rawLength(0xffffffffu) + one << QStringList{"/f1"};
        QTest::newRow("an odd byte count ends it") << one + rawLength(3) + "abc" + two << QStringList{"/f1"};
        QTest::newRow("a count past the end") << one + rawLength(0x7ffffff0u) + "xy" << QStringList{"/f1"};
        QTest::newRow("a cut-off count") << one + QByteArray("\x00\x00", 2) << QStringList{"/f1"};
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("over the bound") << one + QByteArray(QOvFilesMimeData::kMaxInternalBytes, '\0')
                                        << QStringList();
    }
    void parsingKeepsWhatReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, ids);
        QStringList read;
        for (const QOvSdkRecordParentPair& pair : QOvFilesMimeData::parsePairs(bytes))
            read << pair.record.id;
        QCOMPARE(read, ids);
    }

    // Other programs get the local files as URLs, and the desktop's list
    // with the verb of the clipboard's mode. A synced file is handed over
    // where it is; a cached one as a copy under its name in the account
    // (never the core's own cache file, which a "cut" would take away), its
    // name made safe for the disk and unique among the copies.
    void localFilesAsUrls()
    {
        QOvMimeTestBed bed;
        bed.file(L"/f1", L"a.txt", "k1");
        bed.file(L"/f2", L"b c.txt", "k2");
        bed.core.fsSync->setMappedPath(L"/f2", L"/home/u/Docs/b c.txt");
        bed.file(L"/f3", L"../a.txt", "k3");
        bed.file(L"/f4", L"a.txt", "k4");
        const QList<QOvSdkRecordParentPair> pairs{mimePair(4, "/f1", "/d"), mimePair(4, "/f2", "/d"),
                                                  mimePair(4, "/f3", "/d"), mimePair(4, "/f4", "/d")};
        std::unique_ptr<QOvFilesMimeData> copy(bed.mime()->newMimeData(pairs, false, "/d"));
        QVERIFY(copy->hasUrls());
        const QList<QUrl> urls = copy->urls();
        QCOMPARE(bed.described(urls), QStringList({"copy:a.txt=content of k1", "/home/u/Docs/b c.txt",
                                                   "copy:.._a.txt=content of k3", "copy:a (2).txt=content of k4"}));
        QCOMPARE(urls.at(1).toEncoded(), QByteArray("file:///home/u/Docs/b%20c.txt"));
        QByteArray uriList;
        QByteArray copied("copy");
        for (const QUrl& url : urls) {
            uriList += url.toEncoded() + "\r\n";
            copied += "\n" + url.toEncoded();
        }
        QCOMPARE(copy->data(QOvFilesMimeData::uriListFormat()), uriList);
        QCOMPARE(copy->data(QOvFilesMimeData::copiedFilesFormat()), copied);
        QVERIFY(bed.mime()->allFilesLocal(copy.get()));
        std::unique_ptr<QOvFilesMimeData> cut(bed.mime()->newMimeData({mimePair(4, "/f2", "/d")}, true, "/d"));
        QCOMPARE(cut->data(QOvFilesMimeData::copiedFilesFormat()), QByteArray("cut\nfile:///home/u/Docs/b%20c.txt"));
        // Nothing was fetched for files that are here.
        QVERIFY(bed.core.log.callsTo(QStringLiteral("requestFile")).isEmpty());
        // Copies stay while the program runs; a new start clears them.
        const QString root = QOvFilesMimeData::stagingRoot(bed.manager());
        QVERIFY(QFileInfo::exists(urls.at(0).toLocalFile()));
        QOvFilesMimeManager restarted(bed.manager());
        QVERIFY(!QFileInfo::exists(root));
    }

    // A file without a local copy is downloaded first, while the wait
    // cursor shows and the GUI keeps running; offline, or when the download
    // fails, it is left out and nothing waits for it.
    void missingCopyIsDownloadedFirst_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("downloaded") << true << true
                                    << QStringList{"copy:new.txt=fetched", "copy:a.txt=content of k1"};
        QTest::newRow("download failed") << true << false << QStringList{"copy:a.txt=content of k1"};
        QTest::newRow("offline") << false << false << QStringList{"copy:a.txt=content of k1"};
    }
    void missingCopyIsDownloadedFirst()
    {
        QFETCH(bool, online);
        QFETCH(bool, fetched);
        QFETCH(QStringList, files);
        QOvMimeTestBed bed;
        if (!online)
            bed.shell.fakeSession = nullptr;
        QOvFakeRecord& missing = bed.file(L"/f0", L"new.txt", QString());
        bed.file(L"/f1", L"a.txt", "k1");
        std::unique_ptr<QOvFilesMimeData> data(
            bed.mime()->newMimeData({mimePair(4, "/f0", "/d"), mimePair(4, "/f1", "/d")}, false, "/d"));
        bool cursorShown = false;
        bed.whileWaiting([&] {
            cursorShown = cursorShown || (QApplication::overrideCursor() &&
                                          QApplication::overrideCursor()->shape() == Qt::WaitCursor);
            if (bed.core.file->pendingRequests().empty())
                return false;
            const QString path = bed.cached("new", "fetched");
            if (fetched) {
                missing.versions.front().localCopy = true;
                missing.versions.front().cachePath = ovWString(path);
            }
            bed.core.file->answer(L"/f0", fetched, ovWString(path));
            return true;
        });
        QCOMPARE(bed.described(data->urls()), files);
        QCOMPARE(bed.core.log.callsTo(QStringLiteral("requestFile")).size(), online ? 1 : 0);
        QCOMPARE(cursorShown, online);
        QVERIFY(!QApplication::overrideCursor());
        if (online) {
            QCOMPARE(bed.shell.tasks.last()->title(),
                     QStringLiteral("User Drag (or Paste) from External Application"));
        }
    }

    // Folders are expanded by a task the GUI waits for in its own loop: a
    // folder synced here is named where it is, one that is not is rebuilt
    // whole as one folder of copies (a folder synced here within it
    // included), a loose file is copied on its own. An expansion that times
    // out or is cancelled gives other programs nothing, and the GUI is back
    // at once.
    void expandedFolders_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("allLocal");
        QTest::newRow("expanded") << "complete"
                                  << QStringList{"tree:Top{Inner/,Inner/two.txt=content of k2,one.txt=content of k1}",
                                                 "copy:loose.txt=content of k9"}
                                  << true;
        QTest::newRow("timed out") << "timeout" << QStringList() << false;
        QTest::newRow("cancelled") << "cancel" << QStringList() << false;
    }
    void expandedFolders()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, files);
        QFETCH(bool, allLocal);
        QOvMimeTestBed bed;
        bed.folders().addFolder(L"/d1", L"Top");
        bed.file(L"/f1", L"one.txt", "k1", L"/d1");
        bed.folders().addFolder(L"/d2", L"Inner", L"/d1");
        // Synced here, but within a folder that is not: copied with it.
        bed.file(L"/f2", L"two.txt", "k2", L"/d2");
        bed.core.fsSync->setMappedPath(L"/d2", L"/home/u/Inner");
        bed.file(L"/f9", L"loose.txt", "k9");
        std::unique_ptr<QOvFilesMimeData> data(
            bed.mime()->newMimeData({mimePair(5, "/d1", "/p"), mimePair(4, "/f9", "/p")}, false, "/p"));
        data->setWaitBoundMs(ending == "timeout" ? 200 : kExpansionBoundMs);
        if (ending != "timeout") {
            bed.whileWaiting([&] {
                OV::OvView* view = bed.newestTaskView();
                if (!view)
                    return false;
                if (ending == "cancel")
                    bed.shell.tasks.last()->cancel();
                bed.folders().announceComplete(view);
                bed.deliver();
                return true;
            });
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(bed.described(data->urls()), files);
        // Back as soon as the cancel is seen, not once the bound is over.
        if (ending == "cancel")
            QVERIFY2(clock.elapsed() < kExpansionBoundMs, "the cancelled expansion was waited for to its bound");
        QCOMPARE(data->allLocallyAvailable(), allLocal);
        // Expanded once, whatever came of it.
        QCOMPARE(bed.shell.tasks.size(), 1);
        QOvTask* task = bed.shell.tasks.last();
        QCOMPARE(task->title(), QStringLiteral("Clipboard Drag/Paste"));
        if (ending == "timeout") {
            // The abandoned task still ends once its view loads.
            OV::OvView* view = bed.waitForView();
            QVERIFY(view);
            bed.folders().announceComplete(view);
            bed.deliver();
        }
        QTRY_VERIFY_WITH_TIMEOUT(task->statusSnapshot().state >= QOvTask::Completed, 10000);
        QVERIFY(!QApplication::overrideCursor());
        if (ending == "complete") {
            QVERIFY(bed.core.log.callsTo(QStringLiteral("requestFile")).isEmpty());
            // A file without a copy makes the data not all local; the
            // folders themselves never do.
            bed.folders().record(L"/f1")->versions.front().localCopy = false;
            std::unique_ptr<QOvFilesMimeData> loose(bed.mime()->newMimeData(
                {mimePair(4, "/f1", "/d1"), mimePair(4, "/f9", "/p")}, false, "/d1"));
            QVERIFY(!loose->allLocallyAvailable());
        }
    }

    // A folder that is not on this disk reaches other programs as one
    // folder in the staging folder: every account name becomes a local
    // name by the engine's rule, names that meet there each get their own,
    // and nothing lands outside the staging folder. A folder synced here is
    // named where it is.
    void folderTreesStayInside()
    {
        struct Member {
            int parent; // index of the folder among the members; -1: the top
            bool folder;
            std::wstring name;
        };
        struct Case {
            const char* what;
            std::wstring top;
            std::vector<Member> members;
            QString tree;
        };
        const std::vector<Case> cases{
            {"parents", L"..", {{-1, false, L".."}, {-1, true, L"."}, {1, false, L".."}, {1, true, L""}},
             "tree:__{_/,_/_/,_/__=content of 2,__=content of 0}"},
            {"separators", L"a/b", {{-1, false, L"a/b"}, {-1, false, L"a_b"}, {-1, false, L"a\\b"}},
             "tree:a_b{a_b (1)=content of 1,a_b (2)=content of 2,a_b=content of 0}"},
            {"case", L"Case", {{-1, false, L"Read.me"}, {-1, false, L"read.me"}, {-1, true, L"READ.ME"},
                               {2, false, L"x"}},
             "tree:Case{READ.ME/,READ.ME/x=content of 3,Read.me=content of 0,read.me=content of 1}"},
            {"folder and file", L"Same", {{-1, true, L"x"}, {-1, false, L"x"}, {-1, false, L""}},
             "tree:Same{_=content of 2,x (1)=content of 1,x/}"},
        };
        for (const Case& c : cases) {
            QOvMimeTestBed bed;
            bed.folders().addFolder(L"/t", c.top);
            std::vector<std::wstring> ids;
            for (size_t i = 0; i < c.members.size(); ++i) {
                const Member& m = c.members[i];
                const std::wstring id = L"/t/" + std::to_wstring(i);
                const std::wstring parent = m.parent < 0 ? std::wstring(L"/t") : ids.at(size_t(m.parent));
                if (m.folder)
                    bed.folders().addFolder(id, m.name, parent);
                else
                    bed.file(id, m.name, QString::number(i), parent);
                ids.push_back(id);
            }
            bed.folders().addFolder(L"/s", L"Synced");
            bed.core.fsSync->setMappedPath(L"/s", L"/home/u/Synced");
            std::unique_ptr<QOvFilesMimeData> data(
                bed.mime()->newMimeData({mimePair(5, "/t", "/p"), mimePair(5, "/s", "/p")}, false, "/p"));
            data->setWaitBoundMs(kExpansionBoundMs);
            bed.whileWaiting([&] {
                OV::OvView* view = bed.newestTaskView();
                if (!view)
                    return false;
                bed.folders().announceComplete(view);
                bed.deliver();
                return true;
            });
            const QList<QUrl> urls = data->urls();
            QCOMPARE(bed.described(urls), QStringList({QString(c.tree), "/home/u/Synced"}));
            // Every entry lies below the staging folder itself, no link
            // leads out of it.
            const QString root = QFileInfo(QOvFilesMimeData::stagingRoot(bed.manager())).canonicalFilePath();
            QDirIterator it(urls.first().toLocalFile(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QVERIFY2(!it.fileInfo().isSymLink() && it.fileInfo().canonicalFilePath().startsWith(root + '/'),
                         qPrintable(QStringLiteral("%1: %2").arg(c.what, path)));
            }
            QVERIFY(bed.core.log.callsTo(QStringLiteral("requestFile")).isEmpty());
        }
    }

    // What the folder tree asks of dragged items before a drop on Deleted
    // Files, and the line the drops log.
    void deletedItemsAndDescription()
    {
        QOvMimeTestBed bed;
        bed.deletedFiles();
        const QList<QOvSdkRecordParentPair> gone{mimePair(4, "/f1", "/d", true), mimePair(5, "/f/bin/old", "/f/bin")};
        QOvFilesMimeData deleted(gone, QOvFilesMimeData::Drag, "/d", bed.manager());
        QVERIFY(deleted.onlyDeletedItems());
        QOvFilesMimeData live(gone + QList<QOvSdkRecordParentPair>{mimePair(5, "/d5", "/d")}, QOvFilesMimeData::Cut,
                              "/f/bin", bed.manager());
        QVERIFY(!live.onlyDeletedItems());
        QVERIFY(QOvFilesMimeData({}, QOvFilesMimeData::Copy, "/d", nullptr).onlyDeletedItems());
        QCOMPARE(live.describe(), QStringLiteral("cut [file /f1 under /d] [dir /f/bin/old under /f/bin] [dir /d5 under "
                                                 "/d] from \"Deleted Files/\""));
        QCOMPARE(QOvFilesMimeData({}, 7, QString(), nullptr).describe(), QStringLiteral("7 from \"\""));
    }
};

OV1_GUI_TEST(QOvFilesMimeDataTest)
#include "QOvFilesMimeDataTest.moc"
