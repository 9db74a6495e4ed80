/*
 * Drives renames through the model's setData() with the edit role, as an editor in the view would.
 * Each case builds a fresh bed, sets what the host, the record and the scripted message boxes will
 * answer, and types one name. It then compares the row, the account's record, the logged saves,
 * the last box and the signal that reopens the editor. A second test goes through edits that must
 * be turned down without a save.
 */
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include "QOvDetailsTestBed.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"

// Renames typed into the details list: the questions and refusals, what is
// saved, and the editor opened again where the user is to try again.
class QOvFolderDetailsRenameTest : public QObject
{
    Q_OBJECT

    // A folder with "Copy.txt", "other.txt", "lock.txt" and a sub-folder
    // "Sub", listed; synced to this computer when asked.
    struct Bed : QOvDetailsTestBed {
        // With synced set, the opened folder gets a local path before open(), so it is already in
        // place when the model switches to the folder.
        explicit Bed(bool synced = false)
        {
            if (synced)
                host.localPaths.insert(folderId(), QStringLiteral("/home/u/Documents"));
            open();
            file(QStringLiteral("/f/docs/copy"), QStringLiteral("Copy.txt"));
            file(QStringLiteral("/f/docs/other"), QStringLiteral("other.txt"));
            file(QStringLiteral("/f/docs/lock"), QStringLiteral("lock.txt"));
            folder(QStringLiteral("/f/docs/sub"), QStringLiteral("Sub"));
            add({QStringLiteral("/f/docs/copy"), QStringLiteral("/f/docs/other"), QStringLiteral("/f/docs/lock"),
                 QStringLiteral("/f/docs/sub")});
            // The first listing shows its files only at completion; without this call row() would
            // find no file to rename.
            complete();
            // Drops the calls made while listing, so saves() holds only what a rename caused.
            log.clear();
        }
        // Looks the row up by id on every call, so a check after a rename does not lean on an
        // index taken before it.
        QModelIndex row(const QString& id) const { return model->rowIndexById(id); }
        QStringList saves() const { return log.callsTo(QStringLiteral("save")); }
    };

private slots:
    // Each way a rename ends: the result, the box (kind, title, text), the
    // saved name and whether the editor opens again.
    void renameOutcomes()
    {
        struct Case {
            const char* name;
            QString id;
            QString typed;
            QMessageBox::StandardButton answer; // NoButton: the script's default
            QString refusal;                    // the name check's message
            // The save is attempted and fails, so it still appears in the log although the rename
            // returns false.
            bool saveRefused;
            bool lockedFile;
            // Becomes the host's locked message. Left empty, the folder counts as free of locked
            // files.
            QString lockedFolderMessage;
            bool result;
            // Expected in both the list and the account's record: the new name after success, the
            // old one after any refusal.
            QString shownName;
            // Empty means that no box at all may appear.
            QString boxTitle;
            // Empty leaves the text unchecked even where a title is given, as in the accepted
            // extension change.
            QString boxText;
            bool reopened;
        };
        // The message quotes the name as typed, "copy.TXT", although the sibling it collides with
        // is listed as "Copy.txt".
        const QString dup = QStringLiteral("Cannot rename 'other.txt' to 'copy.TXT'.\n\nA file by that name already "
                                           "exists.  Please specify a different name.");
        // The typed name is trimmed, so "  new.txt  " is saved as "new.txt". Changing only letter
        // case raises no question, neither for the extension (other.TXT) nor for a file's own name
        // (COPY.txt). Typing "sub" for other.txt also drops the extension, so that case scripts a
        // Yes, and the last box must be the name clash. The editor reopens where another name
        // could help, but not after a declined question or a lock.
        const Case cases[] = {
            {"plain rename", "/f/docs/other", "  new.txt  ", QMessageBox::NoButton, {}, false, false, {}, true,
             "new.txt", {}, {}, false},
            {"extension change declined", "/f/docs/other", "other.doc", QMessageBox::No, {}, false, false, {}, false,
             "other.txt", "Rename",
             "If you change a file name extension, the file may become unusable.\n\nAre you sure you want to change "
             "it?",
             false},
            {"extension change accepted", "/f/docs/other", "other.doc", QMessageBox::Yes, {}, false, false, {}, true,
             "other.doc", "Rename", {}, false},
            {"extension case only", "/f/docs/other", "other.TXT", QMessageBox::NoButton, {}, false, false, {}, true,
             "other.TXT", {}, {}, false},
            {"letter case of itself", "/f/docs/copy", "COPY.txt", QMessageBox::NoButton, {}, false, false, {}, true,
             "COPY.txt", {}, {}, false},
            {"sibling's name in other case", "/f/docs/other", "copy.TXT", QMessageBox::NoButton, {}, false, false, {},
             false, "other.txt", "Error Renaming File", dup, true},
            {"folder's name", "/f/docs/other", "sub", QMessageBox::Yes, {}, false, false, {}, false, "other.txt",
             "Error Renaming File",
             "Cannot rename 'other.txt' to 'sub'.\n\nA folder by that name already exists.  Please specify a "
             "different name.",
             true},
            {"name refused", "/f/docs/other", "a?.txt", QMessageBox::NoButton, "The name holds '?'.", false, false, {},
             false, "other.txt", "Error Renaming File",
             "Cannot rename file 'other.txt' to 'a?.txt'.\n\nThe name holds '?'.\n\nPlease choose a different name.",
             true},
            {"save refused", "/f/docs/other", "kept.txt", QMessageBox::NoButton, {}, true, false, {}, false,
             "other.txt", "Error Renaming File",
             "Cannot rename file 'other.txt' to 'kept.txt'.\n\nThe new name could not be saved.\n\nPlease choose a "
             "different name.",
             true},
            {"name shown as typed", "/f/docs/other", "<b>%1</b> & co.txt", QMessageBox::NoButton, {}, true, false,
             {}, false, "other.txt", "Error Renaming File",
             "Cannot rename file 'other.txt' to '<b>%1</b> & co.txt'.\n\nThe new name could not be saved.\n\nPlease "
             "choose a different name.",
             true},
            {"file locked on disk", "/f/docs/lock", "free.txt", QMessageBox::NoButton, {}, false, true, {}, false,
             "lock.txt", "Error Renaming File",
             "Cannot rename 'lock.txt'.\n\nThe file on disk ('/home/u/Documents/lock.txt') is currently locked by "
             "another program.",
             false},
            {"folder", "/f/docs/sub", "Sub 2", QMessageBox::NoButton, {}, false, false, {}, true, "Sub 2", {}, {},
             false},
            {"folder with a locked file", "/f/docs/sub", "Sub 2", QMessageBox::NoButton, {}, false, false,
             "'/home/u/Documents/Sub/a.doc' is open.", false, "Sub", "Error Renaming Folder",
             "Cannot rename folder 'Sub'.\n\n'/home/u/Documents/Sub/a.doc' is open.", false},
            {"folder refused", "/f/docs/sub", "Sub:", QMessageBox::NoButton, "No ':'.", false, false, {}, false, "Sub",
             "Error Renaming Folder",
             "Cannot rename folder 'Sub' to 'Sub:'.\n\nNo ':'.\n\nPlease choose a different name.", true},
        };
        // A new bed for each case keeps renamed rows, logged saves and shown boxes from leaking
        // into the next.
        for (const Case& c : cases) {
            Bed bed(c.lockedFile);
            bed.host.refusal = c.refusal;
            bed.host.lockedMessage = c.lockedFolderMessage;
            if (c.lockedFile) {
                // The lock needs both entries: the first maps the file's id to its path on disk,
                // the second marks that path as locked. The expected box text quotes the same
                // path.
                bed.host.localPaths.insert(QStringLiteral("/f/docs/lock"), QStringLiteral("/home/u/Documents/lock.txt"));
                bed.host.lockedPaths.insert(QStringLiteral("/home/u/Documents/lock.txt"));
            }
            bed.module.record(ovWString(c.id))->saves = !c.saveRefused;
            if (c.answer != QMessageBox::NoButton)
                bed.boxes.answer(c.answer);
            // The spy must exist before setData(). No events are processed by the test afterwards,
            // so the signal has to be out by the time the call returns.
            QSignalSpy reopen(bed.model.get(), &QOvFolderDetailsModel::sig_renameItem);
            const QModelIndex at = bed.row(c.id);
            QVERIFY2(bed.model->setData(at, c.typed, Qt::EditRole) == c.result, c.name);
            QVERIFY2(bed.model->data(bed.row(c.id)).toString() == c.shownName, c.name);
            // The account holds what the list shows.
            QVERIFY2(ovQString(bed.module.record(ovWString(c.id))->displayName) == c.shownName, c.name);
            // A save must be logged exactly when the rename succeeded or the save itself was
            // refused. Declined questions, name clashes, refused names and locks all have to stop
            // before it.
            QVERIFY2(bed.saves().isEmpty() != (c.result || c.saveRefused), c.name);
            if (c.boxTitle.isEmpty()) {
                QVERIFY2(bed.boxes.boxes().isEmpty(), c.name);
            } else {
                // Checked first because last() must not be called on an empty list.
                QVERIFY2(!bed.boxes.boxes().isEmpty(), c.name);
                QVERIFY2(bed.boxes.boxes().last().title == c.boxTitle, c.name);
                // What the user reads: names as typed, whatever markup they hold.
                if (!c.boxText.isEmpty())
                    QCOMPARE(QOvScriptedBoxSeam::shownText(bed.boxes.boxes().last().text),
                             QString(c.boxText).replace(QStringLiteral("\n\n"), QStringLiteral("\n")));
            }
            QVERIFY2(reopen.count() == (c.reopened ? 1 : 0), c.name);
            // The signal's argument is read only after its count was found to be one, and it must
            // point at the row the user was editing.
            if (c.reopened)
                QVERIFY2(reopen.at(0).at(0).value<QModelIndex>() == bed.row(c.id), c.name);
        }
    }

    // Nothing happens for an empty or unchanged name, another role or
    // column, an invalid index, or a computer's sync folder (no files view
    // to take the record from).
    void renamesThatDoNothing()
    {
        // One bed serves all the calls here, since each of them has to leave the list as it was.
        Bed bed;
        const QModelIndex other = bed.row(QStringLiteral("/f/docs/other"));
        QVERIFY(!bed.model->setData(other, QStringLiteral("   "), Qt::EditRole));
        // Trimming the trailing blank gives "other.txt" again, which counts as unchanged.
        QVERIFY(!bed.model->setData(other, QStringLiteral("other.txt "), Qt::EditRole));
        QVERIFY(!bed.model->setData(other, QStringLiteral("x.txt"), Qt::DisplayRole));
        // Same row, but the type column: only the name can be edited.
        QVERIFY(!bed.model->setData(other.sibling(other.row(), 3), QStringLiteral("x.txt"), Qt::EditRole));
        QVERIFY(!bed.model->setData(QModelIndex(), QStringLiteral("x.txt"), Qt::EditRole));
        QVERIFY(bed.saves().isEmpty());
        QVERIFY(bed.boxes.boxes().isEmpty());

        // The record is marked as a root before it is announced, and the computer is made current
        // first because the announcement goes to the root folders view.
        bed.folder(QStringLiteral("/f/root"), QStringLiteral("Root")).root = true;
        bed.model->setCurrentItem(QStringLiteral("/ws/lap"), QOvSdkTypedRecord::OvNone);
        bed.module.announceFolder(bed.model->rootFoldersView(), L"/f/root", OV::OvFolderListener::ADDED);
        bed.complete();
        // The row is the sync folder just announced. The edit is refused, and the save log, not
        // cleared since the bed was built, must still be empty.
        QVERIFY(!bed.model->setData(bed.model->index(0, 0), QStringLiteral("Renamed"), Qt::EditRole));
        QVERIFY(bed.saves().isEmpty());
    }
};

OV1_GUI_TEST(QOvFolderDetailsRenameTest)
#include "QOvFolderDetailsRenameTest.moc"
