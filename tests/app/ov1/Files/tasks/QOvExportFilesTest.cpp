/*
 * Exports account records into a local directory through the download task and checks the result
 * on disk. The fake core keeps the task's requests pending until a test answers them; for a
 * success the helper first writes the content at the target the task asked for, then reports the
 * outcome, and the task puts the file under its final name. A record that is a folder also makes
 * the task wait for a view, which the test has to announce as complete before requests appear. The
 * export directory and the Trash lie in one temporary folder and are made anew for each row.
 */
#include <atomic>
#include <memory>

#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "OvFileModule.h"
#include "QOvDownloadFilesDsTask.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvTasksTestBed.h"

namespace {

QOvSdkTypedRecord exportFileRecord(const QString& id)
{
    return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, id);
}

QOvSdkTypedRecord exportFolderRecord(const QString& id)
{
    return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, id);
}

// The version is what makes the file exportable: with an empty version list the task fails with
// "Could not find file details", as badInput() shows. The returned record belongs to the bed's
// folder module.
QOvFakeRecord& exportAddFile(QOvTasksTestBed& bed, const std::wstring& path, const std::wstring& name,
                             const std::wstring& parent = {})
{
    QOvFakeRecord& file = bed.folders().addFile(path, name, parent);
    QOvFakeVersion version;
    version.key = L"v1";
    version.totalSize = 5;
    file.versions.push_back(version);
    return file;
}

// True only if the whole content was written and the permissions, when given, were set. Empty
// permissions leave the file with the defaults of the system.
bool exportWrite(const QString& path, const QByteArray& content, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return !permissions || file.setPermissions(permissions);
}

// A file that cannot be opened gives "<missing>", so a comparison tells it apart from one that
// exists but is empty.
QByteArray exportRead(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Everything below root, relative, sorted; links listed, not followed.
QStringList exportListing(const QString& root)
{
    QStringList entries;
    // Hidden entries are included so that a partial copy left under a dot name would show up in
    // the listing and fail the comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order. Sorting goes by character code, which the expected lists
    // follow: capitals come before small letters, and "s_1 (1)/in.txt" before "s_1/in.txt" because
    // a space sorts before a slash.
    entries.sort();
    return entries;
}

// The core's side of a request: the content written where the task asked
// (with an execute bit the task must drop), then the outcome.
bool exportAnswerAll(QOvTasksTestBed& bed, int expected, const QList<bool>& outcomes)
{
    // The count must match exactly, so a missing request, or one too many, fails here after ten
    // seconds.
    if (!QTest::qWaitFor([&] { return int(bed.core.file->pendingRequests().size()) == expected; }, 10000))
        return false;
    // The loop walks a copy, so it does not depend on what an answer does to the pending list.
    const auto requests = bed.core.file->pendingRequests();
    for (size_t i = 0; i < requests.size(); ++i) {
        // Requests beyond the end of outcomes count as successes, so an empty list answers all of
        // them with success.
        const bool ok = outcomes.value(int(i), true);
        const QString target = QString::fromStdWString(requests[i].target);
        // An empty target means a download into the cache, which an export must not ask for.
        if (target.isEmpty())
            return false;
        // The content names the record it came from, for example "new:/f1", so a test can tell
        // which record ended up under which local name. It has to be on disk before the answer,
        // since the answer tells the task that the file is there. A failed request writes nothing.
        if (ok && !exportWrite(target, "new:" + QString::fromStdWString(requests[i].filePath).toUtf8(),
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup))
            return false;
        bed.core.file->answer(requests[i].filePath, ok);
    }
    return true;
}

// An export of the records into directory, replacing the items of
// replaceIds, started with its view loaded; ended counts its end.
QOvDownloadFilesDsTask* exportStart(QOvTasksTestBed& bed, const QList<QOvSdkTypedRecord>& records,
                                    const QString& directory, const QSet<QString>& replaceIds,
                                    std::shared_ptr<std::atomic<int>>* ended)
{
    // The records must include a folder, since the wait below needs a view; badInput() starts its
    // exports of a single file without this helper for that reason. A null result means that no
    // view came.
    auto* task = new QOvDownloadFilesDsTask(records, bed.taskManager(), "Exporting", "Cannot Export File or Folder",
                                            directory, false);
    // The ids are set, and the end is watched, before the task is added, because it may start on
    // its worker at once.
    task->replaceIds = replaceIds;
    *ended = QOvTasksTestBed::watchEnd(task);
    bed.taskManager()->addTask(task);
    OV::OvView* view = bed.waitForView();
    if (!view)
        return nullptr;
    bed.folders().announceComplete(view);
    bed.deliver();
    return task;
}

} // namespace

class QOvExportFilesTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so each starts with an empty export
    // directory.
    void init()
    {
        QVERIFY(m_temp.isValid());
        m_dir = m_temp.path() + "/export";
        QVERIFY(QDir().mkpath(m_dir));
        // The Trash of replaced folders: inside this test's folder.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_temp.path() + "/data"));
    }
    void cleanup()
    {
        // The environment belongs to the whole process, so the old value is put back for whatever
        // runs next.
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        // The read-only row of badInput() takes the write permission from this directory, and
        // without it the entries inside could not be removed.
        QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(m_dir).removeRecursively();
        // This empties the Trash too. Otherwise the folder trashed by the "fetched" row would
        // still be there when the later rows check that nothing was trashed.
        QDir(m_temp.path() + "/data").removeRecursively();
    }

    // A folder with a sub-folder and a file, and a file beside it: the tree
    // is made in the directory, each file as the core wrote it, none left
    // executable, no partial copy left behind.
    void exportsTree()
    {
        QOvTasksTestBed bed;
        bed.folders().addFolder(L"/d1", L"Reports");
        bed.folders().addFolder(L"/d2", L"2024", L"/d1");
        exportAddFile(bed, L"/f1", L"q1.txt", L"/d2");
        exportAddFile(bed, L"/f2", L"notes.txt");
        bed.taskManager()->exportFiles({exportFolderRecord("/d1"), exportFileRecord("/f2")}, m_dir, "Export");
        QCOMPARE(bed.shell.tasks.size(), 1);
        QOvTask* task = bed.shell.tasks.last();
        QCOMPARE(task->title(), QStringLiteral("Exporting"));
        QCOMPARE(task->errorTitle(), QStringLiteral("Cannot Export File or Folder"));
        // The caller's name, for the task's log lines.
        QCOMPARE(task->name(), QStringLiteral("Export"));
        QCOMPARE(task->statusBarPriority, 0);
        QCOMPARE(task->priority, 1);
        // Watching this late is early enough: the task cannot end before the view of /d1 is
        // announced below.
        auto ended = QOvTasksTestBed::watchEnd(task);
        OV::OvView* view = bed.waitForView();
        QVERIFY(view);
        bed.folders().announceComplete(view);
        bed.deliver();
        // Two requests are expected, one for each file; folders are made locally and ask the core
        // for nothing.
        QVERIFY(exportAnswerAll(bed, 2, {}));
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(exportListing(m_dir),
                 QStringList({"Reports", "Reports/2024", "Reports/2024/q1.txt", "notes.txt"}));
        QCOMPARE(exportRead(m_dir + "/Reports/2024/q1.txt"), QByteArray("new:/f1"));
        QCOMPARE(exportRead(m_dir + "/notes.txt"), QByteArray("new:/f2"));
        // The helper wrote both files with execute bits for owner and group, so this fails if the
        // task keeps the permissions it finds.
        for (const QString& file : {m_dir + "/Reports/2024/q1.txt", m_dir + "/notes.txt"}) {
            const QFile::Permissions permissions = QFileInfo(file).permissions();
            QVERIFY2(!(permissions & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)), qPrintable(file));
        }
        // Progress: the two records, the sub-folder and the file below.
        QCOMPARE(task->statusSnapshot().total, 4);
        QCOMPARE(task->statusSnapshot().progress, 4);
    }

    // The questions about items the directory holds: Yes to All is offered
    // except on the last record and answers the rest; Cancel ends the walk
    // with what was accepted; No skips. Nothing on disk changes here.
    void replacePrompts_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("records");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QStringList>("replaced");
        QTest::addColumn<int>("boxes");
        QTest::newRow("yes to all") << QList<int>{QMessageBox::YesToAll} << 3 << QStringList{"/f1", "/f2", "/d1"}
                                    << QStringList{"/d1", "/f1", "/f2"} << 1;
        // The second answer refuses /f2 and also ends the walk, so /d1 is not asked about and just
        // /f1 comes back.
        QTest::newRow("cancel on the second") << QList<int>{QMessageBox::Yes, QMessageBox::Cancel} << 3
                                              << QStringList{"/f1"} << QStringList{"/f1"} << 2;
        // With two records the folder is left out, and the second question is about the last
        // record.
        QTest::newRow("last without yes to all") << QList<int>{QMessageBox::No, QMessageBox::Yes} << 2
                                                 << QStringList{"/f2"} << QStringList{"/f2"} << 2;
    }
    void replacePrompts()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, records);
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, replaced);
        QFETCH(int, boxes);
        // Each record used below has a namesake here, so each one leads to a question until an
        // answer settles the rest.
        QVERIFY(exportWrite(m_dir + "/a.txt", "old a"));
        QVERIFY(exportWrite(m_dir + "/b.txt", "old b"));
        QVERIFY(QDir(m_dir).mkdir("Docs"));
        QOvTasksTestBed bed;
        QOvScriptedBoxSeam seam;
        // The answers are queued in the order in which the questions will come.
        for (int answer : answers)
            seam.answer(QMessageBox::StandardButton(answer));
        exportAddFile(bed, L"/f1", L"a.txt");
        exportAddFile(bed, L"/f2", L"b.txt");
        bed.folders().addFolder(L"/d1", L"Docs");
        const QList<QOvSdkTypedRecord> all{exportFileRecord("/f1"), exportFileRecord("/f2"), exportFolderRecord("/d1")};
        QSet<QString> replaceIds;
        // The result lists the records to export in their given order; replaceIds receives those
        // that may replace an existing item. A record refused with No is in neither.
        const QList<QOvSdkTypedRecord> result =
            bed.taskManager()->prepareExport(all.mid(0, records), m_dir, &replaceIds);
        QStringList ids;
        for (const QOvSdkTypedRecord& record : result)
            ids << record.id;
        QCOMPARE(ids, accepted);
        // A set has no order of its own, hence the sorting, which puts /d1 before /f1 in the
        // expected lists.
        QStringList replacedIds = replaceIds.values();
        replacedIds.sort();
        QCOMPARE(replacedIds, replaced);
        QCOMPARE(seam.boxes().size(), boxes);
        const QOvScriptedBoxSeam::Box& first = seam.boxes().first();
        QCOMPARE(first.title, QStringLiteral("Confirm File Export"));
        QCOMPARE(first.text, QStringLiteral("Folder '%1' already contains a file called 'a.txt'.  Do you want to "
                                            "replace it with the new one you are exporting?")
                                 .arg(m_dir));
        const QOvScriptedBoxSeam::Box& last = seam.boxes().last();
        // As each record is asked about in turn, equal counts mean that the last box belonged to
        // the last record. That is so for 2 boxes and 2 records, but not for 1 or 2 boxes and 3
        // records.
        const bool lastRecordAsked = boxes == records;
        QCOMPARE(bool(last.buttons & QMessageBox::YesToAll), !lastRecordAsked);
        QVERIFY(last.buttons.testFlag(QMessageBox::Cancel));
        // Nothing was removed for any answer.
        QCOMPARE(exportListing(m_dir), QStringList({"Docs", "a.txt", "b.txt"}));
        QCOMPARE(exportRead(m_dir + "/a.txt"), QByteArray("old a"));
    }

    // Agreed replacements happen only once the new item arrived whole: a
    // file is renamed over the old one and the old folder goes to the
    // Trash. A failure or a cancel leaves both old items as they were, and
    // no partial copy remains.
    void replaceOnlyAfterSuccess_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("fetched") << "ok";
        QTest::newRow("failed") << "fail";
        QTest::newRow("cancelled") << "cancel";
    }
    void replaceOnlyAfterSuccess()
    {
        QFETCH(QString, ending);
        QVERIFY(exportWrite(m_dir + "/a.txt", "old a"));
        QVERIFY(QDir(m_dir).mkdir("Docs"));
        QVERIFY(exportWrite(m_dir + "/Docs/old.txt", "old inner"));
        QOvTasksTestBed bed;
        // With this the core drops pending requests on a cancel, so the cancelled row can end
        // without any answer.
        bed.core.file->setCancelAnswer(true);
        exportAddFile(bed, L"/f1", L"a.txt");
        bed.folders().addFolder(L"/d1", L"Docs");
        exportAddFile(bed, L"/f2", L"inner.txt", L"/d1");
        std::shared_ptr<std::atomic<int>> ended;
        // Both ids are agreed replacements, as if the user had said Yes to each question of
        // prepareExport().
        QOvDownloadFilesDsTask* task =
            exportStart(bed, {exportFileRecord("/f1"), exportFolderRecord("/d1")}, m_dir, {"/f1", "/d1"}, &ended);
        QVERIFY(task);
        if (ending == "cancel") {
            // The cancel waits until both requests are pending, so that it strikes in the middle
            // of the export and not before it has begun.
            QVERIFY(QTest::qWaitFor([&] { return bed.core.file->pendingRequests().size() == 2; }, 10000));
            task->cancel();
        } else {
            const bool ok = ending == "ok";
            QVERIFY(exportAnswerAll(bed, 2, {ok, ok}));
        }
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        // The Trash lies below the data directory that init() set. The folder keeps its plain name
        // there because cleanup() emptied the Trash after the row before.
        const QString trashed = m_temp.path() + "/data/Trash/files/Docs/old.txt";
        if (ending == "ok") {
            QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
            // The new Docs holds inner.txt alone: the old folder was replaced as a whole, not
            // merged with the new one.
            QCOMPARE(exportListing(m_dir), QStringList({"Docs", "Docs/inner.txt", "a.txt"}));
            QCOMPARE(exportRead(m_dir + "/a.txt"), QByteArray("new:/f1"));
            QCOMPARE(exportRead(trashed), QByteArray("old inner"));
        } else {
            QCOMPARE(task->statusSnapshot().state,
                     int(ending == "cancel" ? QOvTask::Cancelled : QOvTask::Failed));
            // An exact listing also shows that neither inner.txt nor a partial copy of either file
            // stayed behind.
            QCOMPARE(exportListing(m_dir), QStringList({"Docs", "Docs/old.txt", "a.txt"}));
            QCOMPARE(exportRead(m_dir + "/a.txt"), QByteArray("old a"));
            QCOMPARE(exportRead(m_dir + "/Docs/old.txt"), QByteArray("old inner"));
            QVERIFY(!QFileInfo::exists(trashed));
        }
    }

    // Names from the account become local names, always inside the export
    // folder: "..", "a/b", "" and "." take "__", "a_b", "_" and another
    // "_"; nothing appears beside the folder.
    void accountNamesStayInside()
    {
        QOvTasksTestBed bed;
        exportAddFile(bed, L"/f1", L"..");
        exportAddFile(bed, L"/f2", L"a/b");
        bed.folders().addFolder(L"/d1", L"");
        // This ".." lies inside the exported folder and must become "_/__" there; taken as a path
        // it would lead back to the export directory.
        exportAddFile(bed, L"/f3", L"..", L"/d1");
        // Taken before the export starts, as the state to compare with at the end.
        const QStringList beside = exportListing(m_temp.path());
        bed.taskManager()->exportFiles({exportFileRecord("/f1"), exportFileRecord("/f2"), exportFolderRecord("/d1")},
                                       m_dir, "Export");
        QOvTask* task = bed.shell.tasks.last();
        auto ended = QOvTasksTestBed::watchEnd(task);
        OV::OvView* view = bed.waitForView();
        QVERIFY(view);
        bed.folders().announceComplete(view);
        bed.deliver();
        QVERIFY(exportAnswerAll(bed, 3, {}));
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(exportListing(m_dir), QStringList({"_", "_/__", "__", "a_b"}));
        QStringList after = exportListing(m_temp.path());
        // The pattern drops everything below "export/" but keeps the entry "export" itself, so
        // what is compared is what lies beside the export directory.
        after = after.filter(QRegularExpression("^(?!export/)"));
        QCOMPARE(after, beside.filter(QRegularExpression("^(?!export/)")));
    }

    // Names that meet once made local names (they differ only in what the
    // rule replaces) each keep their own file, in a folder and among the
    // chosen items: the later one takes the engine's copy name beside the
    // first. Names that differ only in case stay two files. An item the user
    // agreed to replace replaces the old one, never another item of this
    // export. The task completes only with every file on disk.
    void clashingNamesEachKeepTheirFile()
    {
        QVERIFY(exportWrite(m_dir + "/k_1", "old"));
        QOvTasksTestBed bed;
        bed.folders().addFolder(L"/d1", L"Docs");
        // All three names become "a_b", and the order decides who keeps it: /f1 gets "a_b", /f2
        // "a_b (1)" and /f3 "a_b (2)". /f2 has to give way although its account name was "a_b"
        // from the start.
        exportAddFile(bed, L"/f1", L"a:b", L"/d1");
        exportAddFile(bed, L"/f2", L"a_b", L"/d1");
        exportAddFile(bed, L"/f3", L"a?b", L"/d1");
        // These two need a file system that tells case apart; they get no number.
        exportAddFile(bed, L"/f4", L"x.txt", L"/d1");
        exportAddFile(bed, L"/f5", L"X.txt", L"/d1");
        // Folders clash in the same way: "s*1" becomes "s_1" and "s|1" becomes "s_1 (1)". Each
        // keeps its own in.txt, so the files are neither merged nor numbered.
        bed.folders().addFolder(L"/d2", L"s*1", L"/d1");
        exportAddFile(bed, L"/f6", L"in.txt", L"/d2");
        bed.folders().addFolder(L"/d3", L"s|1", L"/d1");
        exportAddFile(bed, L"/f7", L"in.txt", L"/d3");
        // Both names become "k_1" and both ids may replace. /f8 takes the place of the old file,
        // and /f9 must then not overwrite /f8, so it becomes "k_1 (1)".
        exportAddFile(bed, L"/f8", L"k:1");
        exportAddFile(bed, L"/f9", L"k\\1");
        std::shared_ptr<std::atomic<int>> ended;
        QOvDownloadFilesDsTask* task = exportStart(
            bed, {exportFolderRecord("/d1"), exportFileRecord("/f8"), exportFileRecord("/f9")}, m_dir,
            {"/f8", "/f9"}, &ended);
        QVERIFY(task);
        // One request for each of /f1 to /f9.
        QVERIFY(exportAnswerAll(bed, 9, {}));
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(exportListing(m_dir),
                 QStringList({"Docs", "Docs/X.txt", "Docs/a_b", "Docs/a_b (1)", "Docs/a_b (2)", "Docs/s_1",
                              "Docs/s_1 (1)", "Docs/s_1 (1)/in.txt", "Docs/s_1/in.txt", "Docs/x.txt", "k_1",
                              "k_1 (1)"}));
        // The listing alone would not show two files that had swapped names, so the content ties
        // each local name to its record.
        const QMap<QString, QByteArray> contents{
            {"Docs/a_b", "new:/f1"},        {"Docs/a_b (1)", "new:/f2"},        {"Docs/a_b (2)", "new:/f3"},
            {"Docs/x.txt", "new:/f4"},      {"Docs/X.txt", "new:/f5"},          {"Docs/s_1/in.txt", "new:/f6"},
            {"Docs/s_1 (1)/in.txt", "new:/f7"}, {"k_1", "new:/f8"},              {"k_1 (1)", "new:/f9"}};
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            QCOMPARE(exportRead(m_dir + "/" + it.key()), it.value());
    }

    // Bad input ends with the task's own text and leaves the directory as
    // it was: nothing half-written under a final name, no partial copy.
    void badInput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("4 GiB version on a small cache")
            << "too large"
            << "'big.iso' is too big to download in lite sync mode since it is larger than 2 GB.\nIf you full sync the "
               "folder, you will be able to download the file to this computer.";
        QTest::newRow("record without versions") << "no versions" << "Could not find file details for file 'big.iso'";
        // The directory is filled in for %1 later, since the rows are built before init() has set
        // m_dir.
        QTest::newRow("read-only target folder") << "read-only" << "Could not create directory: '%1/Docs'";
    }
    void badInput()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Permission bits do not stop root, so the folder would be made and the expected failure
        // would not come.
        if (kind == "read-only" && ::geteuid() == 0)
            QSKIP("root writes into a read-only folder");
        QVERIFY(exportWrite(m_dir + "/keep.txt", "kept"));
        QOvTasksTestBed bed;
        QOvFakeRecord& big = bed.folders().addFile(L"/f1", L"big.iso");
        if (kind != "no versions") {
            QOvFakeVersion version;
            version.key = L"v1";
            // 4 shifted left by 30 is 4294967296 bytes, or 4 GiB. The LL suffix matters, as the
            // result does not fit a 32-bit int.
            version.totalSize = 4LL << 30;
            big.versions.push_back(version);
        }
        // Set for every row but met only by the "too large" one: without versions the task fails
        // before it asks the core, and the read-only row exports just /d1.
        bed.core.file->refuseRequests(L"/f1", OV::OvFileModule::OV_REQUEST_TOO_LARGE);
        bed.folders().addFolder(L"/d1", L"Docs");
        QList<QOvSdkTypedRecord> records{exportFileRecord("/f1")};
        if (kind == "read-only") {
            records = {exportFolderRecord("/d1")};
            // Reading and entering stay allowed, so making Docs fails while the listing at the end
            // still works.
            QVERIFY(QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::ExeOwner));
        }
        auto* task = new QOvDownloadFilesDsTask(records, bed.taskManager(), "Exporting",
                                                "Cannot Export File or Folder", m_dir, false);
        // The end is watched before the task is added, because a task that fails early may end on
        // its worker at once.
        auto ended = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        // Only the folder needs a view; waiting for one with a single file would fail the row.
        if (kind == "read-only") {
            OV::OvView* view = bed.waitForView();
            QVERIFY(view);
            bed.folders().announceComplete(view);
            bed.deliver();
        }
        QVERIFY(QOvTasksTestBed::waitFor(ended));
        QCOMPARE(task->statusSnapshot().state, int(QOvTask::Failed));
        // The directory is put in only where the text has a place for it, as arg() warns when
        // there is no marker to replace.
        QCOMPARE(task->statusSnapshot().errorText, reason.contains("%1") ? reason.arg(m_dir) : reason);
        QCOMPARE(exportListing(m_dir), QStringList({"keep.txt"}));
    }

private:
    // One temporary folder serves the whole test object and is deleted with it; m_dir is the part
    // that init() and cleanup() make and remove for each row.
    QTemporaryDir m_temp;
    QString m_dir;
    QByteArray m_oldDataHome;
};

OV1_GUI_TEST(QOvExportFilesTest)
#include "QOvExportFilesTest.moc"
