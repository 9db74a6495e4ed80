/*
 * Drives a folder details model through fakes and checks what its cells, roles, flags and signals
 * report. A test usually prepares a bed: it sets the host's answers, opens a place, creates
 * records, announces their ids and completes the listing, then reads the model. That order
 * matters, because rows come from the announcements and the cell texts come from the records
 * behind them. Table-driven tests either build a fresh bed for each case, so nothing carries over,
 * or put all cases into one bed as successive rows. Expected dates, sizes and icons come from the
 * same locale, size formatter and type registry used at run time, so they hold on machines with
 * other settings.
 */
#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include "QOvDetailsTestBed.h"
#include "QOvFileTypes.h"
#include "QOvGuiTest.h"
#include "QOvUiUtil.h"

// What each cell of the details list says: status, type, colour, tool tip,
// dates and sizes, the roles the actions read, item flags, deleted items,
// transfers and cut records.
class QOvFolderDetailsRowsTest : public QObject
{
    Q_OBJECT

    static QString ellipsis() { return QString(QChar(0x2026)); }

    // The tool tip as a reader sees it: markup rendered, line breaks kept.
    static QString shownToolTip(const QString& tip)
    {
        // Plain text must skip the document: as HTML its newlines would collapse into spaces and
        // the comparison with a multi-line tip would fail.
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument document;
        document.setHtml(tip);
        // A line break inside a paragraph is a U+2028 character in a text document, so it is
        // mapped to the newline that the expected strings use.
        return document.toPlainText().replace(QChar(0x2028), QLatin1Char('\n'));
    }

    // A date's expected text, built from a calendar date rather than from
    // seconds: the locale's short form less its seconds.
    static QString expectedDate(const QDateTime& when)
    {
        // The locale decides whether the short form has seconds at all. If it does, "12:30:00"
        // becomes "12:30"; if not, the pattern finds nothing and the text stays as it is. An AM or
        // PM mark after the time survives.
        QString text = QLocale::system().toString(when, QLocale::ShortFormat);
        text.replace(QRegularExpression(QStringLiteral("(\\d{1,2}):(\\d{2}):\\d{2}")), QStringLiteral("\\1:\\2"));
        return text;
    }

    // Makes "/ws/here" this computer and "/ws/lap" a named other one. A workspace id left out of
    // the map, such as "/ws/gone" below, stands for a computer whose name can't be found.
    static void setUpComputers(QOvDetailsTestBed& bed)
    {
        bed.host.localWorkspace = QStringLiteral("/ws/here");
        bed.host.computerNames.insert(QStringLiteral("/ws/here"), QStringLiteral("Workstation"));
        bed.host.computerNames.insert(QStringLiteral("/ws/lap"), QStringLiteral("Laptop"));
    }

private slots:
    // Status, type, colour and tool tip of one live file, case by case:
    // (flags x synced path x transfers x Deleted Files).
    void fileCellsFollowTheRecord()
    {
        // A default QColor is invalid, and so is the one taken from an empty variant. Comparing
        // with it therefore checks that the cell sets no colour of its own.
        const QColor none;
        const QColor grey(80, 80, 80);
        const QString path = QStringLiteral("Laptop/Documents/");
        const QString inSync = QStringLiteral("\nFile is in sync.");
        const QString download = QStringLiteral("\nDouble-click to download and open.");
        enum Transfer { NoTransfer, Downloading, Uploading };
        // The input fields are the record's flags, whether the folder has a local path (synced),
        // the transfer under way and whether the folder lies in Deleted Files. The rest is
        // expected output; tipTail is only what follows the path and file name in the tool tip.
        struct Case {
            const char* name;
            QString fileName;
            QOvDetailsFileSpec spec;
            bool synced;
            Transfer transfer;
            bool inDeletedFiles;
            QString status;
            QString type;
            QColor colour;
            QString tipTail;
        };
        // Sets just the two flags that most cases differ in. The size keeps its default of 100
        // bytes, which the size check at the end of the loop relies on.
        auto spec = [](bool local, bool server) {
            QOvDetailsFileSpec s;
            s.localCopy = local;
            s.onServer = server;
            return s;
        };
        // This record is run with an upload in progress and must still read "Not Backed Up": the
        // quota state outranks the transfer.
        QOvDetailsFileSpec overQuota = spec(true, false);
        overQuota.overQuota = true;
        // Neither a local copy nor one on the server, only a replica. It is pending like a server
        // file in a synced folder, but its tip has no download hint.
        QOvDetailsFileSpec replica = spec(false, false);
        replica.localReplica = true;
        QOvDetailsFileSpec hidden = spec(true, true);
        hidden.hidden = true;
        // Three records with no copy here or on the server, differing only in origin: this
        // computer, a named one and an unnamed one. The status text has to tell them apart.
        QOvDetailsFileSpec fromHere = spec(false, false);
        fromHere.origin = QStringLiteral("/ws/here");
        QOvDetailsFileSpec fromLaptop = spec(false, false);
        fromLaptop.origin = QStringLiteral("/ws/lap");
        QOvDetailsFileSpec fromNowhere = spec(false, false);
        fromNowhere.origin = QStringLiteral("/ws/gone");
        // Neighbouring cases often differ in one input, which shows what decides the result. A
        // server-only file is "Pending Download" where the folder is synced and "Backed Up" where
        // it is not. The same synced record with a download running reads "Downloading", so a
        // transfer outranks the pending state. Deleted Files in turn outranks the transfer. The
        // hidden flag replaces the type that the extension would give.
        const Case cases[] = {
            {"backed up", "a.txt", spec(true, true), false, NoTransfer, false, "Backed Up", "Text Document", none,
             inSync},
            {"only local", "a.txt", spec(true, false), false, NoTransfer, false, "Pending Upload", "Text Document",
             none, QString()},
            {"server only, synced here", "a.txt", spec(false, true), true, NoTransfer, false, "Pending Download",
             "Text Document", grey, download},
            {"server only, not synced", "a.txt", spec(false, true), false, NoTransfer, false, "Backed Up",
             "Text Document", grey, download},
            {"replica, synced here", "a.txt", replica, true, NoTransfer, false, "Pending Download", "Text Document",
             grey, QString()},
            {"from this computer", "a.txt", fromHere, false, NoTransfer, false, "Pending upload from this computer",
             "Text Document", grey, QString()},
            {"from another computer", "a.txt", fromLaptop, false, NoTransfer, false, "Pending upload from Laptop",
             "Text Document", grey, QString()},
            {"from an unknown computer", "a.txt", fromNowhere, false, NoTransfer, false,
             "Pending upload from remote client", "Text Document", grey, QString()},
            {"over quota", "a.txt", overQuota, true, Uploading, false, "Not Backed Up", "Text Document",
             QColor(201, 40, 107), QStringLiteral("\nYou need more storage to backup this file.")},
            {"downloading", "a.txt", spec(false, true), true, Downloading, false, "Downloading" + ellipsis(),
             "Text Document", grey, download},
            {"uploading", "a.txt", spec(true, false), false, Uploading, false, "Uploading" + ellipsis(),
             "Text Document", none, QString()},
            {"hidden", "a.txt", hidden, false, NoTransfer, false, "Backed Up", "Hidden File", grey, inSync},
            {"in Deleted Files", "a.txt", spec(true, true), false, Downloading, true, "Deleted", "Text Document",
             grey, inSync},
            {"no extension", "README", spec(true, true), false, NoTransfer, false, "Backed Up", "File", none, inSync},
            {"unknown extension", "a.xyz", spec(true, true), false, NoTransfer, false, "Backed Up", "xyz File", none,
             inSync},
            {"extension in capitals", "clip.MP4", spec(true, true), false, NoTransfer, false, "Backed Up",
             "MPEG4 Movie", none, inSync},
        };
        // Each case gets its own bed, so host paths, deleted folders and transfer marks from one
        // case can't colour the next.
        for (const Case& c : cases) {
            QOvDetailsTestBed bed;
            setUpComputers(bed);
            const QString id = QOvDetailsTestBed::folderId() + QStringLiteral("/one");
            // The host's answers are in place before open(), so they hold from the moment the
            // folder becomes current.
            if (c.synced)
                bed.host.localPaths.insert(QOvDetailsTestBed::folderId(), QStringLiteral("/home/u/Documents"));
            if (c.inDeletedFiles)
                bed.host.deletedFolders.insert(QOvDetailsTestBed::folderId());
            bed.open();
            bed.file(id, c.fileName, c.spec);
            bed.add({id});
            bed.complete();
            QOvFakeStatusEvent event;
            QOvFakeTransfer transfer;
            transfer.dsid = ovWString(id);
            if (c.transfer == Downloading)
                event.download(transfer);
            else if (c.transfer == Uploading)
                event.upload(transfer);
            // The event is sent after the row exists, because ids without a row are ignored. Cases
            // without a transfer send an empty event and so run through the same code.
            bed.model->updateTransfers(&event);
            QCOMPARE(bed.model->rowCount(), 1);
            // QVERIFY2 is used instead of QCOMPARE so that a failure prints the name of the case;
            // inside a loop the line number alone would not tell which one failed.
            QVERIFY2(bed.cell(0, 5).toString() == c.status, c.name);
            QVERIFY2(bed.cell(0, 3).toString() == c.type, c.name);
            // The colour is read in two columns, name and type, because it belongs to the whole
            // row and not just to the name.
            QVERIFY2(bed.cell(0, 0, Qt::ForegroundRole).value<QColor>() == c.colour, c.name);
            QVERIFY2(bed.cell(0, 3, Qt::ForegroundRole).value<QColor>() == c.colour, c.name);
            QVERIFY2(bed.cell(0, 2, Qt::ToolTipRole).toString() == path + c.fileName + c.tipTail, c.name);
            QVERIFY2(bed.cell(0, 2).toString() == formatSize(100), c.name);
            QVERIFY2(bed.cell(0, 1).toString().isEmpty(), c.name);
        }
    }

    // Folders: type and icon by their flags, never a status or a size.
    void folderCellsFollowTheRecord()
    {
        QOvDetailsTestBed bed;
        bed.open();
        // folder() returns the record by reference, so its flags can be adjusted after creation
        // and before add() announces it. Setting shareable to 0 or 1 here decides between the
        // plain and the shared folder icon.
        bed.folder(QStringLiteral("/f/docs/plain"), QStringLiteral("Plain")).shareable = 0;
        bed.folder(QStringLiteral("/f/docs/shared"), QStringLiteral("Shared")).shareable = 1;
        QOvFakeRecord& bundle = bed.folder(QStringLiteral("/f/docs/app"), QStringLiteral("App.app"));
        bundle.bundle = true;
        bundle.shareable = 0;
        QOvFakeRecord& hidden = bed.folder(QStringLiteral("/f/docs/.cache"), QStringLiteral(".cache"));
        hidden.hidden = true;
        hidden.shareable = 0;
        bed.add({QStringLiteral("/f/docs/plain"), QStringLiteral("/f/docs/shared"), QStringLiteral("/f/docs/app"),
                 QStringLiteral("/f/docs/.cache")});
        bed.complete();
        const QOvFileTypeRegistry& types = fileTypeRegistry();
        // Rows are addressed by number, in the order the ids were added. QIcon has no equality
        // operator, so icons are compared by cache key, which copies of one icon share. Note that
        // a bundle takes the generic file icon, not a folder icon.
        const struct {
            int row;
            const char* type;
            qint64 iconKey;
            QColor colour;
        } cases[] = {
            {0, "Folder", types.folderIcon(false).cacheKey(), QColor()},
            {1, "Folder", types.sharedFolderIconOf().cacheKey(), QColor()},
            {2, "Bundle", types.genericFileIcon(false).cacheKey(), QColor()},
            {3, "Hidden Folder", types.folderIcon(true).cacheKey(), QColor(80, 80, 80)},
        };
        for (const auto& c : cases) {
            QCOMPARE(bed.cell(c.row, 3).toString(), QString::fromLatin1(c.type));
            QCOMPARE(bed.cell(c.row, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), c.iconKey);
            QCOMPARE(bed.cell(c.row, 0, Qt::ForegroundRole).value<QColor>(), c.colour);
            // Size and modification date must be invalid variants, not empty strings or zeros, so
            // a folder can't show up as a file of size 0.
            QVERIFY(!bed.cell(c.row, 2).isValid());
            QVERIFY(!bed.cell(c.row, 4).isValid());
            QCOMPARE(bed.cell(c.row, 5).toString(), QString());
            QCOMPARE(bed.cell(c.row, 35, QOvFolderDetailsModel::LocalCopyRole).toBool(), false);
            QCOMPARE(bed.model->data(bed.model->index(c.row, 0), QOvFolderDetailsModel::LocalCopyRole).toBool(),
                     true);
            // Record roles are read through column 1 here and through column 0 elsewhere: they
            // describe the row and answer the same whichever cell is asked.
            QCOMPARE(bed.model->data(bed.model->index(c.row, 1), QOvFolderDetailsModel::BundleRole).toBool(),
                     c.row == 2);
            QCOMPARE(bed.model->data(bed.model->index(c.row, 1), QOvFolderDetailsModel::OnServerRole).toBool(),
                     false);
        }
    }

    // Icons: a file without a local copy is drawn black-and-white; an
    // unknown type takes the generic picture of the same set.
    void fileIconsFollowTypeAndPresence()
    {
        QOvDetailsTestBed bed;
        bed.open();
        // Only the local copy is taken away, so rows b and d differ from a and c in presence alone
        // and must use the black-and-white set.
        QOvDetailsFileSpec absent;
        absent.localCopy = false;
        bed.file(QStringLiteral("/f/docs/a"), QStringLiteral("a.txt"));
        bed.file(QStringLiteral("/f/docs/b"), QStringLiteral("b.txt"), absent);
        bed.file(QStringLiteral("/f/docs/c"), QStringLiteral("c.flac"));
        bed.file(QStringLiteral("/f/docs/d"), QStringLiteral("d.unknown"), absent);
        bed.add({QStringLiteral("/f/docs/a"), QStringLiteral("/f/docs/b"), QStringLiteral("/f/docs/c"),
                 QStringLiteral("/f/docs/d")});
        bed.complete();
        const QOvFileTypeRegistry& types = fileTypeRegistry();
        QIcon colourTxt;
        QIcon bwTxt;
        // The lookups are verified first. A failed one would leave a null icon with cache key 0,
        // and the comparisons below could then pass without any picture.
        QVERIFY(types.iconForFileName(QStringLiteral("txt"), false, &colourTxt));
        QVERIFY(types.iconForFileName(QStringLiteral("txt"), true, &bwTxt));
        QCOMPARE(bed.cell(0, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), colourTxt.cacheKey());
        QCOMPARE(bed.cell(1, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), bwTxt.cacheKey());
        QCOMPARE(bed.cell(2, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), types.genericFileIcon(false).cacheKey());
        QCOMPARE(bed.cell(3, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), types.genericFileIcon(true).cacheKey());
        // Equal keys say nothing about content, so one icon is also drawn to make sure there is a
        // picture behind it.
        QVERIFY(!bed.cell(0, 0, Qt::DecorationRole).value<QIcon>().pixmap(types.iconSize).isNull());
        // The type text and the icon are looked up separately: "c.flac" has a type name of its own
        // although it shows the generic icon.
        QCOMPARE(bed.cell(2, 3).toString(), QStringLiteral("Music File"));
    }

    // Dates read as 64-bit seconds: after 2038 and after 2106 they show
    // their own year; 0 and times beyond any calendar show nothing. Sizes:
    // negative "N/A", huge ones a text; the sort values follow.
    void datesAndSizesShowWhatTheyHold()
    {
        // The first two moments cross the 32-bit limits. June 2040 is about 2.22 billion seconds,
        // above the signed limit of 2,147,483,647; March 2200 is about 7.26 billion, above the
        // unsigned limit of 4,294,967,295. If a step narrowed the value, the cell would show a
        // wrong year.
        const QDateTime in2040(QDate(2040, 6, 1), QTime(12, 30));
        const QDateTime in2200(QDate(2200, 3, 4), QTime(8, 5));
        const QDateTime in1999(QDate(1999, 12, 31), QTime(23, 59));
        // The last three rows hold the extremes. 2^62 bytes is 4 EiB and must still format. 2^62
        // seconds, either way, would overflow 64 bits when turned into milliseconds, so the date
        // must come out empty and not wrapped. Both -1 and -5 read "N/A": the sign decides, not
        // one special value.
        const struct {
            qint64 modified;
            qint64 size;
            QString date;
            QString size_text;
        } cases[] = {
            {in2040.toSecsSinceEpoch(), 1024, expectedDate(in2040), formatSize(1024)},
            {in2200.toSecsSinceEpoch(), 0, expectedDate(in2200), formatSize(0)},
            {in1999.toSecsSinceEpoch(), -1, expectedDate(in1999), QStringLiteral("N/A")},
            {0, qint64(1) << 62, QString(), formatSize(qint64(1) << 62)},
            {qint64(1) << 62, -5, QString(), QStringLiteral("N/A")},
            {-(qint64(1) << 62), 7, QString(), formatSize(7)},
        };
        QOvDetailsTestBed bed;
        bed.open();
        QStringList ids;
        for (int i = 0; i < int(std::size(cases)); ++i) {
            QOvDetailsFileSpec spec;
            spec.modified = cases[i].modified;
            spec.size = cases[i].size;
            // The id ends in the case index and ids are added in that order, so row i below
            // belongs to case i.
            ids.append(QStringLiteral("/f/docs/%1").arg(i));
            bed.file(ids.last(), QStringLiteral("f%1.txt").arg(i), spec);
        }
        bed.add(ids);
        bed.complete();
        for (int i = 0; i < int(std::size(cases)); ++i) {
            QCOMPARE(bed.cell(i, 4).toString(), cases[i].date);
            QCOMPARE(bed.cell(i, 2).toString(), cases[i].size_text);
            // The sort value stays the raw number even where the cell says "N/A", so sizes sort as
            // numbers and negative ones come before 0.
            QCOMPARE(bed.cell(i, 2, QOvFolderDetailsModel::SortRole).toLongLong(), cases[i].size);
        }
        // The date column sorts by a QDateTime, not by its text, whose order would depend on the
        // locale.
        QCOMPARE(bed.cell(0, 4, QOvFolderDetailsModel::SortRole).toDateTime(), in2040);
        // Looking for "40" works for locales that print the year with four digits and for those
        // that print two.
        QVERIFY(bed.cell(0, 4).toString().contains(QStringLiteral("40")));
        QVERIFY(!bed.cell(0, 4).toString().contains(QStringLiteral(":00:")));
        QCOMPARE(QOvFolderDetailsModel::dateText(0), QString());
    }

    // The roles the selection and the actions read, and the sort keys.
    void recordRolesNameTheRowAndItsFolder()
    {
        QOvDetailsTestBed bed;
        bed.open();
        QOvDetailsFileSpec notUploaded;
        notUploaded.onServer = false;
        // The priority is kept on a version of the file, not on the record, so it is set on the
        // last version. The capitals in "Notes.TXT" matter for the sort key and the name lookup
        // below.
        bed.file(QStringLiteral("/f/docs/n"), QStringLiteral("Notes.TXT"), notUploaded).versions.back().uploadPriority =
            6;
        bed.folder(QStringLiteral("/f/docs/sub"), QStringLiteral("Sub"));
        bed.add({QStringLiteral("/f/docs/n"), QStringLiteral("/f/docs/sub")});
        bed.complete();
        const QModelIndex file = bed.model->rowIndexById(QStringLiteral("/f/docs/n"));
        const QModelIndex folder = bed.model->rowIndexById(QStringLiteral("/f/docs/sub"));
        // A name sorts by a leading digit and then the name in lower case: 2 for a live folder, 3
        // for a live file. With the 0 and 1 that deleted folders and files get, ascending order
        // gives deleted folders, deleted files, live folders, live files.
        QCOMPARE(bed.model->data(file, QOvFolderDetailsModel::SortRole).toString(), QStringLiteral("3notes.txt"));
        QCOMPARE(bed.model->data(folder, QOvFolderDetailsModel::SortRole).toString(), QStringLiteral("2sub"));
        QCOMPARE(bed.model->data(file.sibling(file.row(), 3), QOvFolderDetailsModel::SortRole).toString(),
                 QStringLiteral("Text Document"));
        // The role carries the pair as a string. It is parsed back before comparing, so the check
        // covers the round trip and the order, record first and parent second, without fixing the
        // text format.
        const QOvSdkRecordParentPair pair = QOvSdkRecordParentPair::fromString(
            bed.model->data(file.sibling(file.row(), 4), QOvFolderDetailsModel::RecordParentPairRole).toString());
        QCOMPARE(pair, QOvSdkRecordParentPair(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, QStringLiteral("/f/docs/n")),
                                              QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, QOvDetailsTestBed::folderId())));
        QCOMPARE(QOvSdkTypedRecord::fromString(bed.model->data(folder, QOvFolderDetailsModel::RecordRole).toString()),
                 QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, QStringLiteral("/f/docs/sub")));
        QCOMPARE(bed.model->data(file, QOvFolderDetailsModel::OnServerRole).toBool(), false);
        QCOMPARE(bed.model->data(file, QOvFolderDetailsModel::UploadPriorityRole).toInt(), 6);
        QCOMPARE(bed.model->data(folder, QOvFolderDetailsModel::UploadPriorityRole).toInt(), 0);
        QCOMPARE(bed.model->data(file, Qt::EditRole).toString(), QStringLiteral("Notes.TXT"));
        bool isFile = false;
        // The name match ignores case but needs the whole name: "notes.txt" finds the row, while
        // "Notes" without its extension must not.
        QVERIFY(bed.model->hasRowNamed(QStringLiteral("notes.txt"), &isFile));
        QVERIFY(isFile);
        // isFile is still true from the lookup before, so reading false afterwards proves that a
        // folder match writes the value.
        QVERIFY(bed.model->hasRowNamed(QStringLiteral("SUB"), &isFile));
        QVERIFY(!isFile);
        QVERIFY(!bed.model->hasRowNamed(QStringLiteral("Notes"), &isFile));
        QVERIFY(!bed.model->rowIndexById(QStringLiteral("/f/unknown")).isValid());
        // The leading space is part of each header text. The position in this list is the column
        // number used throughout these tests: 0 name, 1 date deleted, 2 size, 3 type, 4 date
        // modified, 5 status.
        const QStringList headers{QStringLiteral(" Name"), QStringLiteral(" Date Deleted"), QStringLiteral(" Size"),
                                  QStringLiteral(" Type"), QStringLiteral(" Date Modified"), QStringLiteral(" Status")};
        for (int c = 0; c < 6; ++c)
            QCOMPARE(bed.model->headerData(c, Qt::Horizontal).toString(), headers[c]);
    }

    // Item flags: a folder's list takes drops on rows and between them and
    // renames in column 0; Deleted Files takes no drops at all; a
    // computer's list only drags.
    void itemFlagsByPlace()
    {
        // The numbers are sums of Qt::ItemFlag values: selectable 1, editable 2, drag 4, drop 8,
        // enabled 32. So 47 is all five, 39 is 47 without drop, 37 is selectable, drag and
        // enabled, and 33 is selectable and enabled. The root value is for the space outside the
        // rows, where 8 allows a drop.
        const struct {
            const char* name;
            bool computer;
            bool deletedFiles;
            int name_cell;
            int other_cell;
            int root;
        } cases[] = {
            {"folder", false, false, 47, 33, 8},
            {"in Deleted Files", false, true, 39, 33, 0},
            {"computer", true, false, 37, 37, 0},
        };
        for (const auto& c : cases) {
            QOvDetailsTestBed bed;
            bed.host.deletedFolders.insert(QOvDetailsTestBed::folderId());
            if (!c.deletedFiles)
                bed.host.deletedFolders.clear();
            if (c.computer) {
                bed.folder(QStringLiteral("/f/root"), QStringLiteral("Root")).root = true;
                // A workspace id with the type OvNone selects a computer. Its rows then come
                // through the root folders view, so the folder is announced there and not to a
                // files view.
                bed.model->setCurrentItem(QStringLiteral("/ws/lap"), QOvSdkTypedRecord::OvNone);
                bed.module.announceFolder(bed.model->rootFoldersView(), L"/f/root", OV::OvFolderListener::ADDED);
                bed.complete();
            } else {
                bed.listed(1);
            }
            QCOMPARE(bed.model->rowCount(), 1);
            QVERIFY2(int(bed.model->flags(bed.model->index(0, 0))) == c.name_cell, c.name);
            QVERIFY2(int(bed.model->flags(bed.model->index(0, 4))) == c.other_cell, c.name);
            // An invalid index stands for the list itself, which is what a view asks about when
            // something is dropped between or below the rows.
            QVERIFY2(int(bed.model->flags(QModelIndex())) == c.root, c.name);
        }
    }

    // A computer's list: its sync folders, not the carry-along or the
    // phone's photos; tool tips start with the computer's name.
    void computerListsItsSyncFolders()
    {
        QOvDetailsTestBed bed;
        setUpComputers(bed);
        // All three folders are announced to the same view below. Only this one is marked as a
        // root and keeps the default folder type; the other two must be filtered out by the model.
        bed.folder(QStringLiteral("/f/docs2"), QStringLiteral("Documents")).root = true;
        bed.folder(QStringLiteral("/f/carry"), QStringLiteral("Carry")).folderType = 3;
        bed.folder(QStringLiteral("/f/phone"), QStringLiteral("Phone")).folderType = 4;
        // The log is emptied so that the comparison sees only the calls made by switching to the
        // computer.
        bed.log.clear();
        bed.model->setCurrentItem(QStringLiteral("/ws/lap"), QOvSdkTypedRecord::OvNone);
        // The whole list is compared, which also proves that no files view and no probe for
        // deleted items are created for a computer.
        QCOMPARE(bed.log.calls(), QStringList{QStringLiteral("createRootFoldersView(/ws/lap)")});
        QVERIFY(!bed.model->filesView());
        for (const wchar_t* id : {L"/f/docs2", L"/f/carry", L"/f/phone"})
            bed.module.announceFolder(bed.model->rootFoldersView(), id, OV::OvFolderListener::ADDED);
        bed.complete();
        QCOMPARE(bed.names(), QStringList{QStringLiteral("Documents")});
        QCOMPARE(bed.cell(0, 0, Qt::ToolTipRole).toString(), QStringLiteral("Laptop/Documents"));
        // A file callback meant for a files view changes nothing here.
        bed.model->slot_fileAdded(nullptr, nullptr, bed.model->rootFoldersView());
        bed.module.announceFolder(bed.model->rootFoldersView(), L"/f/docs2", OV::OvFolderListener::REMOVED);
        bed.module.drain();
        QCOMPARE(bed.model->rowCount(), 0);
    }

    // Deleted items: the probe tells whether there are any; listing them
    // adds their rows one by one, hiding them takes them away, and the
    // last one leaving the probe hides them. In Deleted Files no probe is
    // made.
    void deletedItemsAreListedOnRequest()
    {
        QOvDetailsTestBed bed;
        const QStringList live = bed.listed(2);
        // Before the probe has reported anything there is nothing to show, so the request is
        // refused with false.
        QVERIFY(!bed.model->setShowDeletedItems(true));
        QSignalSpy changed(bed.model.get(), &QOvFolderDetailsModel::sig_deletedItemsChanged);
        QOvDetailsFileSpec gone;
        // A deletion time other than 0 marks the file as deleted; it is also the value shown in
        // the Date Deleted column.
        gone.deleted = 1700000500;
        bed.file(QStringLiteral("/f/docs/old"), QStringLiteral("old.txt"), gone);
        bed.folder(QStringLiteral("/f/docs/olddir"), QStringLiteral("Old Dir")).dateDeleted = 1700000600;
        // The probe view and the listing view are separate. An item announced to the probe only
        // answers whether deleted items exist and adds no row.
        bed.module.announceFile(bed.model->hasDeletedProbeView(), L"/f/docs/old", OV::OvFolderListener::ADDED);
        bed.complete(bed.model->hasDeletedProbeView());
        QCOMPARE(changed.count(), 1);
        QVERIFY(bed.model->hasDeletedItems());
        // No listing has been started yet, and that counts as complete.
        QVERIFY(bed.model->deletedListingComplete());
        QVERIFY(bed.model->setShowDeletedItems(true));
        QVERIFY(bed.model->deletedListingView());
        bed.module.announceFile(bed.model->deletedListingView(), L"/f/docs/old", OV::OvFolderListener::ADDED);
        bed.module.announceFolder(bed.model->deletedListingView(), L"/f/docs/olddir", OV::OvFolderListener::ADDED);
        // The same file is announced a second time on purpose. Two live files, one deleted file
        // and one deleted folder make 4 rows, so the repeat must not add a fifth.
        bed.module.announceFile(bed.model->deletedListingView(), L"/f/docs/old", OV::OvFolderListener::ADDED);
        bed.module.drain();
        QCOMPARE(bed.model->rowCount(), 4);
        const QModelIndex file = bed.model->rowIndexById(QStringLiteral("/f/docs/old"));
        QCOMPARE(bed.model->data(file.sibling(file.row(), 5)).toString(), QStringLiteral("Deleted"));
        QCOMPARE(bed.model->data(file.sibling(file.row(), 1)).toString(),
                 QOvFolderDetailsModel::dateText(1700000500));
        // Without this check the comparison above would also pass if both texts were empty.
        QVERIFY(!bed.model->data(file.sibling(file.row(), 1)).toString().isEmpty());
        QCOMPARE(bed.model->data(file, Qt::ToolTipRole).toString(),
                 QStringLiteral("This file has been deleted.\nDouble click to restore to this directory."));
        QCOMPARE(bed.model->data(file, QOvFolderDetailsModel::SortRole).toString(), QStringLiteral("1old.txt"));
        QCOMPARE(bed.model->data(file, Qt::ForegroundRole).value<QColor>(), QColor(80, 80, 80));
        const QOvSdkRecordParentPair pair = QOvSdkRecordParentPair::fromString(
            bed.model->data(file, QOvFolderDetailsModel::RecordParentPairRole).toString());
        // The parent is flagged as deleted too, although this bed never puts "/f/docs" among the
        // deleted folders. Readers of the pair must not take that flag as the state of the folder
        // itself.
        QVERIFY(pair.record.deleted);
        QVERIFY(pair.parent.deleted);
        const QModelIndex folder = bed.model->rowIndexById(QStringLiteral("/f/docs/olddir"));
        QCOMPARE(bed.model->data(folder, Qt::ToolTipRole).toString(), QStringLiteral("This folder has been deleted."));
        QCOMPARE(bed.model->data(folder.sibling(folder.row(), 5)).toString(), QStringLiteral("Deleted"));
        QCOMPARE(bed.model->data(folder, QOvFolderDetailsModel::SortRole).toString(), QStringLiteral("0old dir"));
        // Live rows keep an empty Date Deleted.
        QCOMPARE(bed.cellOf(live[0], 1).toString(), QString());

        bed.module.announceFile(bed.model->deletedListingView(), L"/f/docs/old", OV::OvFolderListener::REMOVED);
        bed.module.drain();
        QCOMPARE(bed.model->rowCount(), 3);
        // Hiding removes the deleted folder that was still listed and leaves the live rows in
        // their order.
        QVERIFY(bed.model->setShowDeletedItems(false));
        QCOMPARE(bed.names(), (QStringList{QStringLiteral("file0.txt"), QStringLiteral("file1.txt")}));
        QVERIFY(bed.model->setShowDeletedItems(true));
        bed.module.announceFile(bed.model->deletedListingView(), L"/f/docs/old", OV::OvFolderListener::ADDED);
        bed.module.drain();
        // Two live rows and one deleted file. The old folder is not back, because a new listing
        // starts empty and shows only what is announced to it.
        QCOMPARE(bed.model->rowCount(), 3);
        // The probe's last item leaves: the deleted rows go with it.
        bed.module.announceFile(bed.model->hasDeletedProbeView(), L"/f/docs/old", OV::OvFolderListener::REMOVED);
        bed.module.drain();
        // The signal came once when the first deleted item appeared and once now that the last has
        // gone; announcements to the listing view did not raise it.
        QCOMPARE(changed.count(), 2);
        QVERIFY(!bed.model->showingDeletedItems());
        QCOMPARE(bed.model->rowCount(), 2);

        // A second bed in which the current folder itself lies in Deleted Files. Its file has no
        // deletion date, yet it reads "Deleted" because of the place it is in.
        QOvDetailsTestBed bin;
        bin.host.deletedFolders.insert(QOvDetailsTestBed::folderId());
        bin.listed(1);
        QVERIFY(bin.log.callsTo(QStringLiteral("createDeletedFilesView")).isEmpty());
        QVERIFY(!bin.model->hasDeletedProbeView());
        QCOMPARE(bin.cell(0, 5).toString(), QStringLiteral("Deleted"));
    }

    // Transfers: a status event marks its files as moving and refreshes
    // their status cells; ids of no row are ignored; the next event
    // without them puts the status back at once.
    void transfersFollowTheStatusEvents()
    {
        QOvDetailsTestBed bed;
        const QStringList ids = bed.listed(3);
        QSignalSpy changed(bed.model.get(), &QAbstractItemModel::dataChanged);
        QOvFakeStatusEvent event;
        QOvFakeTransfer down;
        down.dsid = ovWString(ids[0]);
        QOvFakeTransfer up;
        up.dsid = ovWString(ids[2]);
        QOvFakeTransfer unknown;
        unknown.dsid = L"/f/elsewhere/x";
        QOvFakeTransfer both;
        both.dsid = ovWString(ids[1]);
        // One event holds every situation: a download, an upload, an id without a row and a file
        // that is listed both ways.
        event.download(down).download(both).upload(up).upload(unknown).upload(both);
        bed.model->updateTransfers(&event);
        // One change over the status cells from the first row touched to
        // the last.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), bed.model->rowIndexById(ids[0]).sibling(0, 5));
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), bed.model->rowIndexById(ids[2]).sibling(2, 5));
        QCOMPARE(bed.cellOf(ids[0], 5).toString(), QStringLiteral("Downloading") + ellipsis());
        // Listed both ways: the uploads are read last.
        QCOMPARE(bed.cellOf(ids[1], 5).toString(), QStringLiteral("Uploading") + ellipsis());
        QCOMPARE(bed.cellOf(ids[2], 5).toString(), QStringLiteral("Uploading") + ellipsis());
        changed.clear();
        // Sending the same event again changes no status, so the model must stay silent instead of
        // repainting.
        bed.model->updateTransfers(&event);
        QCOMPARE(changed.count(), 0);
        // An event without transfers ends all of them, and the three rows are again reported in a
        // single change.
        QOvFakeStatusEvent quiet;
        bed.model->updateTransfers(&quiet);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(bed.cellOf(ids[0], 5).toString(), QStringLiteral("Backed Up"));
        // A null event must be accepted; the call only has to return.
        bed.model->updateTransfers(nullptr);
    }

    // Cut records are drawn dark red until the cut is cleared.
    void cutRowsAreMarked()
    {
        QOvDetailsTestBed bed;
        const QStringList ids = bed.listed(2);
        QSignalSpy changed(bed.model.get(), &QAbstractItemModel::dataChanged);
        // The list may name records that have no row here, which are skipped. The second argument
        // tells setting from clearing: false marks the records, true removes the mark.
        bed.model->slot_clipboardCutRecordsChanged({ids[1], QStringLiteral("/f/none")}, false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(bed.cellOf(ids[1], 3, Qt::ForegroundRole).value<QColor>(), QColor(128, 0, 0));
        QCOMPARE(bed.cellOf(ids[0], 3, Qt::ForegroundRole).value<QColor>(), QColor());
        bed.model->slot_clipboardCutRecordsChanged({ids[1]}, true);
        QCOMPARE(bed.cellOf(ids[1], 3, Qt::ForegroundRole).value<QColor>(), QColor());
    }

    // A name or a folder path with markup shows as the text it is.
    void markupInNamesIsNeverInterpreted()
    {
        QOvDetailsTestBed bed;
        // The display path is the first part of the tool tip, so it gets markup as well: path and
        // file name both have to come through unchanged.
        bed.host.displayPaths.insert(QOvDetailsTestBed::folderId(), QStringLiteral("<i>Laptop</i>/Docs"));
        bed.open();
        const QString name = QStringLiteral("<b>bold</b> & <img src=x>.txt");
        bed.file(QStringLiteral("/f/docs/m"), name);
        bed.add({QStringLiteral("/f/docs/m")});
        bed.complete();
        // The cell holds the raw name without escaping. Only the tool tip is rendered before
        // comparing, since Qt guesses whether a tip is rich text and would otherwise interpret the
        // tags.
        QCOMPARE(bed.cell(0, 0).toString(), name);
        QCOMPARE(shownToolTip(bed.cell(0, 0, Qt::ToolTipRole).toString()),
                 QStringLiteral("<i>Laptop</i>/Docs/") + name + QStringLiteral("\nFile is in sync."));
    }

    // Switching folders opens the new folder's views and resets the list
    // once; the folder is announced as current.
    void switchingOpensTheNewFoldersViews()
    {
        QOvDetailsTestBed bed;
        bed.host.localPaths.insert(QOvDetailsTestBed::folderId(), QStringLiteral("/home/u/Documents"));
        // The spies are attached before open(), because the reset and the signal under test happen
        // during it.
        QSignalSpy resets(bed.model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy current(bed.model.get(), &QOvFolderDetailsModel::sig_currentFolderUpdated);
        bed.open();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(current.count(), 1);
        // Order counts here: the files view is created, opened and refreshed before the probe for
        // deleted items is made.
        QCOMPARE(bed.log.calls(),
                 (QStringList{QStringLiteral("createFilesView()"), QStringLiteral("files.openFolder(/f/docs,1)"),
                              QStringLiteral("files.refresh()"), QStringLiteral("createDeletedFilesView(/f/docs,false)")}));
        QCOMPARE(bed.model->localPath(), QStringLiteral("/home/u/Documents"));
        QVERIFY(bed.shell.logLines.filter(QStringLiteral("new current folder: 'Laptop/Documents' (/f/docs)")).size() == 1);
        // An empty id leaves the current folder: the view, the local path and the rows all go.
        bed.model->setCurrentItem(QString(), QOvSdkTypedRecord::OvFolder);
        QVERIFY(!bed.model->filesView());
        QCOMPARE(bed.model->localPath(), QString());
        QCOMPARE(bed.model->rowCount(), 0);
    }

    // An update refreshes the columns whose values changed, and only when
    // something shown changed; an update of the current folder itself
    // tells that the folder changed.
    void updatesRefreshTheChangedColumns()
    {
        const struct {
            const char* name;
            // The values are given by position: size, modification time, local copy, on server and
            // so on, with hidden seventh and origin ninth. A field inserted in the middle of
            // QOvDetailsFileSpec would silently shift these cases.
            QOvDetailsFileSpec spec;
            QString fileName;
            // The columns form one span. A hidden file of another size changes column 2 (size) and
            // column 3 (type), so first is 2 and last is 3.
            int first; // -1: no refresh
            int last;
        } cases[] = {
            {"nothing changed", {}, "file0.txt", -1, -1},
            {"size", {4096}, "file0.txt", 2, 2},
            {"date", {100, 1800000000}, "file0.txt", 4, 4},
            {"name", {}, "renamed.txt", 0, 0},
            {"origin", {100, 1700000000, true, true, false, false, false, false, QStringLiteral("/ws/lap")},
             "file0.txt", 5, 5},
            {"hidden and size", {7, 1700000000, true, true, false, false, true}, "file0.txt", 2, 3},
            {"local copy only (the repaint shows it)", {100, 1700000000, false}, "file0.txt", -1, -1},
        };
        for (const auto& c : cases) {
            QOvDetailsTestBed bed;
            const QStringList ids = bed.listed(2);
            QSignalSpy changed(bed.model.get(), &QAbstractItemModel::dataChanged);
            // Calling file() with an id already in use changes the record behind the row; the
            // model hears of it only through the update that follows.
            bed.file(ids[0], c.fileName, c.spec);
            bed.update(ids[0]);
            QVERIFY2(changed.count() == (c.first < 0 ? 0 : 1), c.name);
            if (c.first >= 0) {
                QVERIFY2(changed.at(0).at(0).value<QModelIndex>() == bed.model->index(0, c.first), c.name);
                QVERIFY2(changed.at(0).at(1).value<QModelIndex>() == bed.model->index(0, c.last), c.name);
            }
            // The name is read even where no signal is expected, so a row that wrongly kept or
            // lost its name would be noticed.
            QVERIFY2(bed.cell(0, 0).toString() == c.fileName, c.name);
        }

        QOvDetailsTestBed bed;
        bed.listed(1);
        bed.folder(QStringLiteral("/f/docs/sub"), QStringLiteral("Sub")).shareable = 0;
        bed.add({QStringLiteral("/f/docs/sub")});
        QSignalSpy changed(bed.model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy current(bed.model.get(), &QOvFolderDetailsModel::sig_currentFolderUpdated);
        // The record is changed in place first and announced afterwards, so the model finds the
        // new value when the update arrives.
        bed.module.record(L"/f/docs/sub")->bundle = true;
        bed.module.announceFolder(bed.model->filesView(), L"/f/docs/sub", OV::OvFolderListener::UPDATED);
        // The current folder is announced to its own files view. It has no row there, so the
        // result is sig_currentFolderUpdated with the folder's id and no change of cells.
        bed.module.announceFolder(bed.model->filesView(), ovWString(QOvDetailsTestBed::folderId()),
                                  OV::OvFolderListener::UPDATED);
        bed.module.drain();
        // The one change belongs to the subfolder. It starts at column 0 because becoming a bundle
        // alters the icon as well as the type text in column 3.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), bed.model->index(1, 0));
        QCOMPARE(bed.cell(1, 3).toString(), QStringLiteral("Bundle"));
        QCOMPARE(current.count(), 1);
        QCOMPARE(current.at(0).at(0).toString(), QOvDetailsTestBed::folderId());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the full definition.
OV1_GUI_TEST(QOvFolderDetailsRowsTest)
#include "QOvFolderDetailsRowsTest.moc"
