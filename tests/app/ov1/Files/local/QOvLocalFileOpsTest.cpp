/*
 * Checks the local side of file transfers against real files: names, path lengths, locks, allowed
 * destinations, replace questions, and how items are replaced, removed and opened. Apart from the
 * name checks, each test builds a small tree in a QTemporaryDir, calls a static helper of
 * QOvLocalFileOps and looks at the result. Message boxes go to a QOvScriptedBoxSeam, so a test
 * queues its answers before the call and reads the recorded boxes afterwards. Opened URLs are
 * caught by QOvOpenedUrls in the same way, while a fake file manager on a private bus receives the
 * show requests.
 */
#include <fcntl.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "../core/QOvFilesTestBed.h"
#include "QOvDesktopUtil.h"
#include "QOvGuiTest.h"
#include "QOvLocalFileOps.h"
#include "QOvLocalName.h"
#include "QOvLocalTestUtil.h"
#include "QOvOpenedUrls.h"
#include "QOvPrivateBus.h"
#include "QOvScriptedBoxSeam.h"

namespace {

// The desktop's file manager as the bus shows it: records what it is asked
// to show. It lives on a thread of its own, since the code under test waits
// for the reply on the GUI thread.
class QOvFakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Returns a copy taken under the lock, because the test calls this from the GUI thread while
    // ShowItems runs on the service thread.
    QStringList shown() const
    {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }

public slots:
    // The slot's name and its two arguments form the D-Bus method that callers look up, so neither
    // can change freely. URIs are appended, which lets a test see several calls in the order they
    // came.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        QMutexLocker lock(&m_mutex);
        m_shown << uris;
    }

private:
    // Mutable so that the const reader shown() can lock it too.
    mutable QMutex m_mutex;
    QStringList m_shown;
};

using Records = QList<QPair<QOvSdkTypedRecord, QString>>;

// The record's type matters as much as its id: it decides whether the export looks for a file or
// for a folder of that name in the destination.
QOvSdkTypedRecord fileRecord(const QString& id)
{
    return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, id);
}

QOvSdkTypedRecord folderRecord(const QString& id)
{
    return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, id);
}

} // namespace

// Lets QTest carry the list in a data column. The alias is needed because the comma inside the
// QPair would split the macro's argument in two, and the declaration stands outside the unnamed
// namespace because it specialises a Qt template.
Q_DECLARE_METATYPE(Records)

class QOvLocalFileOpsTest : public QObject
{
    Q_OBJECT
private slots:
    // Set before the first test, since the lock tests run into refused probes several times over
    // and would wait longer at each one with a larger delay.
    void initTestCase() { QOvLocalFileOps::setLockRetryDelayMs(10); }

    void namesAndTexts()
    {
        // The match ignores case but covers the whole name: "DESKTOP.INI" is ignored, while
        // "thumbs.db.bak" and "desktop.ini2" only begin like an ignored name and are kept.
        const QList<QPair<QString, bool>> ignored{{QStringLiteral("Thumbs.db"), true},
                                                  {QStringLiteral("DESKTOP.INI"), true},
                                                  {QStringLiteral(".DS_Store"), true},
                                                  {QStringLiteral("ehthumbs_vista.db"), true},
                                                  {QStringLiteral("thumbs.db.bak"), false},
                                                  {QStringLiteral("desktop.ini2"), false},
                                                  {QStringLiteral("notes.txt"), false}};
        for (const auto& row : ignored)
            QVERIFY2(QOvLocalFileOps::isIgnoredName(row.first) == row.second, qPrintable(row.first));

        // One slash and 79 letters make 80 characters, the longest path that comes back unchanged.
        const QString eighty = QStringLiteral("/") + QString(79, QLatin1Char('a'));
        QCOMPARE(QOvLocalFileOps::shortenedPath(eighty), eighty);
        // 1 + 39 + 3 + 38 makes 81 characters, one over the limit. The first 40 are the slash and
        // the "a" run, the last 40 are "ID" and the "z" run, so only the "M" in the middle is
        // dropped.
        const QString eightyOne = QStringLiteral("/") + QString(39, QLatin1Char('a')) + QStringLiteral("MID") +
                                  QString(38, QLatin1Char('z'));
        const QString shortened = QOvLocalFileOps::shortenedPath(eightyOne);
        // The result is 40 characters, one ellipsis (U+2026) and 40 more. For an 81 character
        // input that is no shorter than before; longer paths come down to the same 81.
        QCOMPARE(shortened.size(), 81);
        QCOMPARE(shortened.left(40), eightyOne.left(40));
        QCOMPARE(shortened.at(40), QChar(0x2026));
        QCOMPARE(shortened.right(40), eightyOne.right(40));

        // The account's names, as local names by the engine's rule: never a
        // way out of the folder, never a character the engine keeps off disk.
        const QList<QPair<QString, QString>> names{{QString(), QStringLiteral("_")},
                                                   {QStringLiteral("."), QStringLiteral("_")},
                                                   {QStringLiteral(".."), QStringLiteral("__")},
                                                   {QStringLiteral("a/b"), QStringLiteral("a_b")},
                                                   {QStringLiteral("../x"), QStringLiteral(".._x")},
                                                   {QStringLiteral("n") + QChar(0) + QStringLiteral("ul"),
                                                    QStringLiteral("n_ul")},
                                                   {QStringLiteral("a?b<c>d\\e:f*g|h\"i"),
                                                    QStringLiteral("a_b_c_d_e_f_g_h_i")},
                                                   {QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"),
                                                    QStringLiteral("x_y")},
                                                   {QStringLiteral("z") + QChar(0xDC00), QStringLiteral("z_")},
                                                   {QStringLiteral("ok") + QChar(0xD83D) + QChar(0xDE00),
                                                    QStringLiteral("ok") + QChar(0xD83D) + QChar(0xDE00)},
                                                   {QStringLiteral("...."), QStringLiteral("....")}};
        // Dots are replaced only when the whole name is "." or "..", so "../x" loses just its
        // slash and "...." stays. A surrogate without its partner becomes "_", while a proper pair
        // is kept. The folder is passed with a trailing slash to show that childPath does not
        // double it.
        for (const auto& row : names) {
            QCOMPARE(QOvLocalName::fromAccountName(row.first), row.second);
            QCOMPARE(QOvLocalName::childPath(QStringLiteral("/exp/"), QOvLocalName::fromAccountName(row.first)),
                     QStringLiteral("/exp/") + row.second);
        }
        // A name that is not one plain component has no child path.
        for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b")})
            QVERIFY2(QOvLocalName::childPath(QStringLiteral("/exp"), bad).isEmpty(), qPrintable(bad));
    }

    // Links inside the tree go as links; what they lead to stays, and so
    // does anything the tree's own link points at.
    void removeDirectoryTreeNeverFollowsALink()
    {
        // The tree to remove and the folder its links lead to are siblings, so anything deleted
        // through a link shows up as a missing file in "outside".
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(ov1WriteFile(outside + QStringLiteral("/keep.txt"), 3));
        QVERIFY(ov1WriteFile(outside + QStringLiteral("/inner/deep.txt"), 3));
        QVERIFY(ov1WriteFile(victim + QStringLiteral("/a.txt"), 3));
        // A hidden file in a subfolder: a listing that left it out would leave "sub" non-empty,
        // and the folder could not be removed.
        QVERIFY(ov1WriteFile(victim + QStringLiteral("/sub/.hidden"), 3));
        QVERIFY(QFile::link(outside, victim + QStringLiteral("/sub/toOutside")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), victim + QStringLiteral("/toFile")));
        // Points at nothing, so a test for existence that follows links reports it as absent. The
        // removal has to notice the link itself or the folder stays behind.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), victim + QStringLiteral("/dangling")));

        QVERIFY(QOvLocalFileOps::removeDirectoryTree(victim));
        QVERIFY(!QFileInfo::exists(victim));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/inner/deep.txt")));

        // Given a link, the link goes; a missing folder counts as removed; a
        // file is not a tree.
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(outside, link));
        QVERIFY(QOvLocalFileOps::removeDirectoryTree(link));
        // Asks for the link rather than for existence: exists() would follow a remaining link to
        // "outside", and that folder is meant to be there still.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/inner/deep.txt")));
        QVERIFY(QOvLocalFileOps::removeDirectoryTree(dir.filePath(QStringLiteral("missing"))));
        QVERIFY(!QOvLocalFileOps::removeDirectoryTree(outside + QStringLiteral("/keep.txt")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    }

    void pathLengthAgainstTheFileSystemsLimits()
    {
        QTemporaryDir dir;
        QString message;
        // 255 letters is the longest single name that passes. Success leaves the message
        // untouched, which is why it is still empty here.
        QVERIFY(QOvLocalFileOps::checkPathLength(dir.filePath(QString(255, QLatin1Char('n'))), &message));
        QVERIFY(message.isEmpty());

        // One letter more breaks the limit for a single name although the whole path is still far
        // below the limit for paths.
        const QString longName = dir.filePath(QString(256, QLatin1Char('n')));
        QVERIFY(!QOvLocalFileOps::checkPathLength(longName, &message));
        QVERIFY2(message.endsWith(QStringLiteral("exceeds the 255 letter limit.")), qPrintable(message));
        QVERIFY(message.startsWith(QStringLiteral("Cannot open file ('")));
        QVERIFY(!message.contains(QStringLiteral("Windows")));

        // Builds a path from 200 letter folders, each well within the 255 limit, so that the total
        // length alone can be the reason for refusal. The loop ends at 4100 characters or more,
        // past the 4095 named in the message. None of these folders is created.
        QString deep = dir.path();
        while (deep.size() < 4100)
            deep += QStringLiteral("/") + QString(200, QLatin1Char('d'));
        QVERIFY(!QOvLocalFileOps::checkPathLength(deep, &message));
        QVERIFY2(message.endsWith(QStringLiteral("exceeds the 4095 letter limit.")), qPrintable(message));
    }

    // Locked means another holder's lock conflicts with writing; links and
    // folders are never locked themselves.
    void lockProbeSeesAnotherProcesssLock()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("held.txt"));
        QVERIFY(ov1WriteFile(file, 10));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(file, link));
        QString message;
        // The first argument says whether the path is a folder. With no lock held, both the bare
        // probe and the check that fills a message let the file through.
        QVERIFY(QOvLocalFileOps::testLock(false, file));
        QVERIFY(QOvLocalFileOps::checkFileNotLocked(file, &message));
        // Both kinds are tried because a shared read lock also stands in the way of a writer, even
        // though it lets other readers in.
        for (short type : {short(F_WRLCK), short(F_RDLCK)}) {
            QOvLockHolder holder(file, type);
            // Makes sure the lock was really taken, so that a refusal further down can be put down
            // to it.
            QVERIFY(holder.locked());
            QVERIFY(!QOvLocalFileOps::testLock(false, file));
            QVERIFY(!QOvLocalFileOps::checkFileNotLocked(file, &message));
            QCOMPARE(message, QStringLiteral("File '%1' is locked by another application.").arg(file));
            // The link leads to the very file that is held, yet it passes, because the probe
            // judges the link itself. The folder around the held file passes for the same reason;
            // finding locks inside it is the job of checkFolderTreeNotLocked.
            QVERIFY(QOvLocalFileOps::testLock(false, link));
            QVERIFY(QOvLocalFileOps::testLock(true, dir.path()));
            // The earlier message already holds the file's name, so it is cleared to prove that
            // the folder check writes its own.
            message.clear();
            QVERIFY(!QOvLocalFileOps::checkFolderTreeNotLocked(dir.path(), &message));
            QVERIFY(message.contains(QStringLiteral("held.txt")));
        }
        // The holder lived inside the loop body and is gone by now, so the same file and folder
        // must pass again.
        QVERIFY(QOvLocalFileOps::testLock(false, file));
        QVERIFY(QOvLocalFileOps::checkFolderTreeNotLocked(dir.path(), &message));
    }

    // Items and targets are given relative to the temporary directory, which does not exist yet
    // when the rows are made. For the same reason %ROOT% stands in the expected text and is filled
    // in by the test. An empty title means that the transfer is accepted without a box.
    void transferDestinationChecks_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("import");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString exportTitle = QStringLiteral("Error in Export");
        QTest::newRow("fine") << "src/a.txt" << "dst" << false << QString() << QString();
        QTest::newRow("missing target") << "src/a.txt" << "nothere" << false << exportTitle
                                        << "Specified directory (%ROOT%/nothere) does not exist";
        QTest::newRow("file into its folder")
            << "src/a.txt" << "src" << false << exportTitle
            << "Cannot export the file to its current folder.  Please choose a different destination folder for "
               "the export.";
        // The one import row: the flag changes both the title and the verb in the text, while the
        // rule is the one for exports.
        QTest::newRow("folder into its parent")
            << "src/sub" << "src" << true << "Error in Import"
            << "Cannot import the folder to its parent folder.  Please choose a different destination folder for "
               "the import.";
        QTest::newRow("folder into itself")
            << "src/sub" << "src/sub/deeper" << false << exportTitle
            << "Cannot export the folder to itself or its descendants.  Please choose a different destination "
               "folder for the export.";
        // The names are compared without regard to case, so "src/SUB" counts as "src/sub" itself,
        // even where the file system keeps the two apart.
        QTest::newRow("other case, still inside")
            << "src/sub" << "src/SUB" << false << exportTitle
            << "Cannot export the folder to itself or its descendants.  Please choose a different destination "
               "folder for the export.";
        // As text, "linkToSub/deeper" has nothing in common with "src/sub". It is refused because
        // the link is resolved first, which turns the target into "src/sub/deeper".
        QTest::newRow("through a link into itself")
            << "src/sub" << "linkToSub/deeper" << false << exportTitle
            << "Cannot export the folder to itself or its descendants.  Please choose a different destination "
               "folder for the export.";
        // "src/subway" begins with the letters of "src/sub" but is a different folder. The
        // comparison has to end at a path separator, or this valid target would be refused.
        QTest::newRow("sibling with a common prefix") << "src/sub" << "src/subway" << false << QString() << QString();
    }

    void transferDestinationChecks()
    {
        QFETCH(QString, item);
        QFETCH(QString, target);
        QFETCH(bool, import);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QTemporaryDir dir;
        // Creates what any row may name, so one layout serves them all; "nothere" is left out on
        // purpose for the missing target.
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/a.txt")), 1));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/sub/deeper/b.txt")), 1));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/SUB/c.txt")), 1));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/subway/d.txt")), 1));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("dst"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("src/sub")), dir.filePath(QStringLiteral("linkToSub"))));
        // Has to exist before the call, which would otherwise put up a real box. No answer is
        // queued, since the boxes expected here are warnings and not questions.
        QOvScriptedBoxSeam boxes;
        // The empty path ahead of the item must be passed over: it neither refuses the "fine" row
        // nor adds a box to the others.
        const bool accepted = QOvLocalFileOps::checkTransferDestination(
            {QString(), dir.filePath(item)}, dir.filePath(target), import, nullptr);
        QCOMPARE(accepted, title.isEmpty());
        QCOMPARE(boxes.boxes().size(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) {
            QCOMPARE(boxes.boxes().first().kind, QOvBoxSeam::Warning);
            QCOMPARE(boxes.boxes().first().title, title);
            QCOMPARE(boxes.boxes().first().text, QString(text).replace(QStringLiteral("%ROOT%"), dir.path()));
        }
    }

    // The columns are the records with their account names, the answers in the order they are
    // used, the ids that remain for export, and the names that are asked about.
    void exportReplacePrompts_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QStringList>("asked");
        const Records two{{fileRecord(QStringLiteral("/r/1")), QStringLiteral("taken1.txt")},
                          {fileRecord(QStringLiteral("/r/2")), QStringLiteral("taken2.txt")}};
        // A single answer is queued for two taken names, so the second must be accepted without a
        // question.
        QTest::newRow("yes to all asks once") << two << QList<int>{QMessageBox::YesToAll}
                                              << QStringList{"/r/1", "/r/2"} << QStringList{"taken1.txt"};
        // Cancel ends the asking but does not empty the result: "/r/1" was already agreed to and
        // is still returned.
        QTest::newRow("cancel on the second keeps the first")
            << two << QList<int>{QMessageBox::Yes, QMessageBox::Cancel} << QStringList{"/r/1"}
            << QStringList{"taken1.txt", "taken2.txt"};
        QTest::newRow("no skips") << two << QList<int>{QMessageBox::No, QMessageBox::Yes} << QStringList{"/r/2"}
                                  << QStringList{"taken1.txt", "taken2.txt"};
        // A folder record is asked about only for a folder of its name; a
        // new name is not asked about.
        const Records mixed{{folderRecord(QStringLiteral("/r/f")), QStringLiteral("taken1.txt")},
                            {folderRecord(QStringLiteral("/r/g")), QStringLiteral("folder")},
                            {fileRecord(QStringLiteral("/r/3")), QStringLiteral("new.txt")}};
        // Three records but one question. "taken1.txt" exists as a file while its record is a
        // folder, "folder" exists and is a folder, and "new.txt" does not exist.
        QTest::newRow("folders") << mixed << QList<int>{QMessageBox::Yes} << QStringList{"/r/f", "/r/g", "/r/3"}
                                 << QStringList{"folder"};
        // Names that would lead elsewhere are tested under their local names,
        // inside the folder: ".." is "__", "a/b" is "a_b", "" is "_".
        const Records odd{{folderRecord(QStringLiteral("/r/up")), QStringLiteral("..")},
                          {fileRecord(QStringLiteral("/r/slash")), QStringLiteral("a/b")},
                          {folderRecord(QStringLiteral("/r/empty")), QString()}};
        // Taken literally, ".." would name the folder above the destination and "" the destination
        // itself; both exist and would raise a question. As "__" and "_" they are new, so the one
        // question is for "a_b", and No drops that record.
        QTest::newRow("names by the engine's rule")
            << odd << QList<int>{QMessageBox::No} << QStringList{"/r/up", "/r/empty"} << QStringList{"a_b"};
    }

    void exportReplacePrompts()
    {
        QFETCH(Records, records);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, asked);
        QTemporaryDir dir;
        // The destination is a subfolder, so the row with ".." has a parent folder inside the
        // temporary directory that it could wrongly reach.
        const QString target = dir.filePath(QStringLiteral("export"));
        for (const QString& name : {QStringLiteral("taken1.txt"), QStringLiteral("taken2.txt"), QStringLiteral("a_b")})
            QVERIFY(ov1WriteFile(target + QLatin1Char('/') + name, 4));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/folder")));
        QOvScriptedBoxSeam boxes;
        // The answers travel as plain ints so that the column type stays simple, and are turned
        // back into buttons here. They are used up in the order they are queued.
        for (int answer : answers)
            boxes.answer(static_cast<QMessageBox::StandardButton>(answer));
        const QList<QOvSdkTypedRecord> result = QOvLocalFileOps::prepareExportNamed(records, target, nullptr);
        QStringList ids;
        for (const QOvSdkTypedRecord& record : result)
            ids << record.id;
        QCOMPARE(ids, accepted);
        QStringList names;
        for (int i = 0; i < boxes.boxes().size(); ++i) {
            const QOvScriptedBoxSeam::Box& box = boxes.boxes().at(i);
            // Split at the quotes, the text gives "Folder ", the destination, the words between,
            // and then the item's name as part 3.
            names << box.text.section(QLatin1Char('\''), 3, 3);
            QVERIFY(box.text.startsWith(QStringLiteral("Folder '%1' already contains a ").arg(target)));
            // Yes to All is offered on every question but the last record's.
            const bool lastRecord = box.text.contains(records.last().second.isEmpty()
                                                          ? QStringLiteral("'_'")
                                                          : QOvLocalName::fromAccountName(records.last().second));
            // The last record is recognised by its local name in the text. An empty name is
            // searched for as '_' with its quotes, because a bare underscore also occurs in "a_b"
            // and would take that question for the last.
            QCOMPARE(box.buttons.testFlag(QMessageBox::YesToAll), !lastRecord);
        }
        QCOMPARE(names, asked);
        // Nothing is removed before the export has the new content.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/taken1.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/folder")));
        QVERIFY(QFileInfo::exists(dir.path()));
    }

    // The replace question names the item on disk, its local name, as it
    // reads there: "&" stays "&", "%1" in it is not filled, and "<b>" (whose
    // brackets no local name holds) is named as the file it became.
    void exportReplacePromptShowsTheNameAsTyped()
    {
        // The file has the local form of the record's name, with "_" for each of the two angle
        // brackets; otherwise nothing would be in the way and no question would come.
        QTemporaryDir dir;
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("R&D %1 _b_.txt")), 4));
        QOvScriptedBoxSeam boxes;
        boxes.answer(QMessageBox::No);
        QVERIFY(QOvLocalFileOps::prepareExportNamed({{fileRecord(QStringLiteral("/r/odd")), "R&D %1 <b>.txt"}},
                                                    dir.path(), nullptr)
                    .isEmpty());
        QCOMPARE(boxes.boxes().size(), 1);
        // The expected text is joined from pieces rather than filled with arg(), which would also
        // replace the "%1" that belongs to the file name.
        QCOMPARE(QOvScriptedBoxSeam::shownText(boxes.boxes().first().text),
                 QStringLiteral("Folder '") + dir.path() +
                     QStringLiteral("' already contains a file called 'R&D %1 _b_.txt'.  Do you want to replace it "
                                    "with the new one you are exporting?"));
    }

    // The names come from a files view of the records, which goes again.
    void exportPreparationReadsNamesFromAView()
    {
        // Counted before the test bed exists and compared after the inner block has destroyed it,
        // so an object that the export preparation leaves behind shows as a difference.
        const int live = ov1FakeCoreLiveObjects().load();
        {
            QOvFilesTestBed bed;
            // Set before start(), so that the fake folders are filled with these records when the
            // bed comes up.
            bed.core.prepareFolders = [](QOvFakeFolderModule& folders) {
                folders.addFolder(L"/ws/p", L"Parent");
                folders.addFile(L"/ws/p/a.txt", L"a.txt", L"/ws/p");
                folders.addFile(L"/ws/p/odd", L"../b", L"/ws/p");
            };
            bed.start();
            QTemporaryDir dir;
            QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("a.txt")), 1));
            // The local name of the record called "../b": the slash alone is replaced.
            QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral(".._b")), 1));
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Parent"))));
            QOvScriptedBoxSeam boxes;
            // The answers match the order of the records below: No for "a.txt", Yes for "Parent",
            // Yes for "odd".
            boxes.answer(QMessageBox::No);
            boxes.answer(QMessageBox::Yes);
            boxes.answer(QMessageBox::Yes);
            const QList<QOvSdkTypedRecord> records{fileRecord(QStringLiteral("/ws/p/a.txt")),
                                                   folderRecord(QStringLiteral("/ws/p")),
                                                   fileRecord(QStringLiteral("/ws/p/odd"))};
            QSet<QString> replaceIds;
            const QList<QOvSdkTypedRecord> accepted = QOvLocalFileOps::prepareExport(
                records, dir.path(), bed.manager()->sdkUtil(), bed.core.folders, nullptr, &replaceIds);
            // The first record was refused, so the rest come back in their given order.
            QCOMPARE(accepted, records.mid(1));
            // Only what the user agreed to replace may be replaced.
            QCOMPARE(replaceIds, (QSet<QString>{QStringLiteral("/ws/p"), QStringLiteral("/ws/p/odd")}));
            // Pairs each box title with the name it asks about, because files and folders are
            // asked about under different titles.
            QStringList titles;
            for (const QOvScriptedBoxSeam::Box& box : boxes.boxes())
                titles << box.title + QLatin1Char(':') + box.text.section(QLatin1Char('\''), 3, 3);
            QCOMPARE(titles, (QStringList{"Confirm File Export:a.txt", "Confirm Folder Replace:Parent",
                                          "Confirm File Export:.._b"}));
            // The view of the workspaces is the one left, so the view opened to read the names has
            // been closed again.
            QCOMPARE(bed.core.folders->liveViews(), std::vector<OV::OvView*>{bed.workspacesView()});
        }
        QCOMPARE(ov1FakeCoreLiveObjects().load(), live);
    }

    // A folder in the way goes to the Trash, a file is renamed over; the
    // old item stays when the new one cannot be put in place.
    void replaceEntryKeepsTheOldItemRecoverable()
    {
        QTemporaryDir dir;
        // The desktop's Trash lies under this folder, so setting it keeps the test away from the
        // user's own Trash and makes the trashed items easy to find.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("out/f.txt")), 4));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("out/folder/old.txt")), 4));
        // The sizes tell old from new: the replacement has 9 bytes, the file it replaces has 4.
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("out/.new1")), 9));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("out/.new2/fresh.txt")), 9));
        // The new file starts out executable for its owner and for others, so the check below
        // shows that replaceEntry takes those bits away.
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("out/.new1")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
        QString message;
        QVERIFY(QOvLocalFileOps::replaceEntry(dir.filePath(QStringLiteral("out/.new1")),
                                              dir.filePath(QStringLiteral("out/f.txt")), &message));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("out/f.txt"))).size(), 9);
        QCOMPARE(int(QFileInfo(dir.filePath(QStringLiteral("out/f.txt"))).permissions() &
                     (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser)),
                 0);
        // A rename cannot replace a folder that has something in it, so the old one has to leave
        // first. Its "old.txt" must then be found in the Trash, not mixed with the new content.
        QVERIFY(QOvLocalFileOps::replaceEntry(dir.filePath(QStringLiteral("out/.new2")),
                                              dir.filePath(QStringLiteral("out/folder")), &message));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("out/folder/fresh.txt"))));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("data/Trash/files/folder/old.txt"))));
        // A folder put where a file is: the file goes to the Trash first.
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("out/plain")), 5));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("out/.new3/inside.txt")), 9));
        QVERIFY(QOvLocalFileOps::replaceEntry(dir.filePath(QStringLiteral("out/.new3")),
                                              dir.filePath(QStringLiteral("out/plain")), &message));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("out/plain/inside.txt"))));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("data/Trash/files/plain"))).size(), 5);
        // The new item does not exist, so the call fails with a message. "f.txt" still has the 9
        // bytes from the first replacement, which shows that the target was not given up
        // beforehand.
        QVERIFY(!QOvLocalFileOps::replaceEntry(dir.filePath(QStringLiteral("out/.gone")),
                                               dir.filePath(QStringLiteral("out/f.txt")), &message));
        QVERIFY(!message.isEmpty());
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("out/f.txt"))).size(), 9);
        qunsetenv("XDG_DATA_HOME");
    }

    // Show in folder asks the file manager on the bus to select the items;
    // a desktop entry is shown that way rather than run; with no file
    // manager on the bus the folder itself is opened.
    void showInFolderThroughTheFileManager()
    {
        // Without a bus of its own the test could reach the real file manager of the session, so
        // it is skipped when none can be started.
        QOvPrivateBus bus;
        if (bus.address().isEmpty())
            QSKIP(qPrintable(bus.error()));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a file.txt"));
        const QString entry = dir.filePath(QStringLiteral("run.desktop"));
        QVERIFY(ov1WriteFile(file, 1));
        QVERIFY(ov1WriteFile(entry, 1));
        QOvOpenedUrls opened;
        opened.captureLocalFiles();
        QOvScriptedBoxSeam boxes;
        // From here on the code under test looks for the file manager on the private bus. The
        // address is emptied again at the end, so that later tests are not tied to a bus that has
        // gone.
        setFileManagerBusAddress(bus.address());

        {
            QThread serviceThread;
            QOvFakeFileManager manager;
            // Moved before the thread starts and before the object is registered, so that calls
            // from the bus are delivered on that thread while the GUI thread waits for the reply.
            manager.moveToThread(&serviceThread);
            serviceThread.start();
            QDBusConnection service =
                QDBusConnection::connectToBus(bus.address(), QStringLiteral("ov1_fake_file_manager"));
            QVERIFY(service.isConnected());
            // The object is registered before the service name, so whoever finds the name also
            // finds an object that answers.
            QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                           QDBusConnection::ExportAllSlots));
            QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

            QVERIFY(QOvLocalFileOps::showInFolder({file}, dir.path()));
            QString message;
            QVERIFY(QOvLocalFileOps::openPath(entry, &message));
            // Two separate calls give two entries: the first from showInFolder, the second from
            // openPath, which passes the desktop entry on for showing. The URIs are fully encoded,
            // so the space in "a file.txt" arrives as "%20".
            QCOMPARE(manager.shown(), (QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded),
                                                   QUrl::fromLocalFile(entry).toString(QUrl::FullyEncoded)}));
            QVERIFY(manager.shown().first().endsWith(QStringLiteral("/a%20file.txt")));
            // Nothing was opened as a URL, so neither call used the fallback while the service was
            // there.
            QVERIFY(opened.urls().isEmpty());
            // Taken down in reverse: name, object, connection, then the thread. The thread has to
            // be finished before the manager and the QThread go out of scope, since destroying a
            // running QThread is fatal.
            service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("ov1_fake_file_manager"));
            serviceThread.quit();
            serviceThread.wait();
        }

        QVERIFY(QOvLocalFileOps::showInFolder({file}, dir.path()));
        // The fallback opens the folder, not the file. The expected path is canonical because the
        // temporary directory may itself be reached through a link.
        QCOMPARE(opened.urls(), QList<QUrl>{QUrl::fromLocalFile(QFileInfo(dir.path()).canonicalFilePath())});
        QVERIFY(boxes.boxes().isEmpty());
        setFileManagerBusAddress(QString());
    }

    void openPathHandsTheFileToTheDesktop()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("doc.txt"));
        QVERIFY(ov1WriteFile(file, 1));
        QOvOpenedUrls opened;
        opened.captureLocalFiles();
        QOvScriptedBoxSeam boxes;
        QString message;
        QVERIFY(QOvLocalFileOps::openPath(file, &message));
        QCOMPARE(opened.urls(), QList<QUrl>{QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath())});

        const QString missing = dir.filePath(QStringLiteral("gone.txt"));
        // Where openPath hands its error back in a message, openLocalFile reports the failure in a
        // box by itself.
        QVERIFY(!QOvLocalFileOps::openLocalFile(missing));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Cannot Open File or Folder"));
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("Cannot open file ('%1').").arg(missing));
        // Still the one URL from the first half: the missing file was not passed on to the
        // desktop.
        QCOMPARE(opened.urls().size(), 1);
    }
};

// The .moc file is included after this because the classes with Q_OBJECT are declared in this
// source file and not in a header.
OV1_GUI_TEST(QOvLocalFileOpsTest)
#include "QOvLocalFileOpsTest.moc"
