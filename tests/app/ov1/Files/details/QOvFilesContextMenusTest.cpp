/*
 * Checks which entries the details list's menu offers and where the line between normal and high
 * upload priority lies. Each menu case fills a small state, which is translated into the model's
 * own list state, turned into a menu and flattened into one comma-separated string. Comparing
 * whole strings pins the order of the entries and the "|" separators as well as their presence.
 */
#include <QTest>

#include "QOvFilesContextMenus.h"
#include "QOvGuiTest.h"

// The details list's context menu by case, as a list of entries.
class QOvFilesContextMenusTest : public QObject
{
    Q_OBJECT

    // Selected rows (one or several), their kinds, where the list is.
    struct State {
        // The cases fill these fields by position, so their order must not change. {false, true,
        // true, false, false, true} sets several, file and inDeletedFiles; fields left out stay
        // false.
        bool one = false;
        bool several = false;
        bool file = false;
        bool deleted = false;
        bool notOnServer = false;
        bool inDeletedFiles = false;
        bool computer = false;
        bool firstLocal = false;
    };

    static QOvDetailsListState listState(const State& s)
    {
        QOvDetailsListState state;
        state.oneSelected = s.one;
        // Derived from the two counts, so no case can have one row selected and yet claim that
        // nothing is.
        state.anySelected = s.one || s.several;
        state.fileSelected = s.file;
        state.deletedSelected = s.deleted;
        state.notOnServerSelected = s.notOnServer;
        state.inDeletedFiles = s.inDeletedFiles;
        state.computerItemCurrent = s.computer;
        state.firstSelectedIsLocal = s.firstLocal;
        return state;
    }

private slots:
    void entriesPerCase()
    {
        const QString live = QStringLiteral(
            "Show in File Manager,Send File,Versions,View in Online File Manager,|,New Folder,Add/Edit Sync Folders,|,"
            "Cut,Copy,Paste Here,|,Delete,Delete Permanently,Rename,|,Export/Save As");
        const QString deletedRows = QStringLiteral("Cut,Copy,|,Delete,Delete Permanently,|,Export/Save As");
        // "High Priority Upload" is expected in one case only: a single file, not on the server,
        // with a local copy. Four other cases each change one of those conditions and lose the
        // entry. "Restore" depends on a deleted row being selected, so live rows inside Deleted
        // Files go without it, and an empty selection there gives an empty string.
        const struct {
            const char* name;
            State state;
            QString expected;
        } cases[] = {
            {"nothing selected in a folder", {},
             QStringLiteral("Show in File Manager,New Folder,Add/Edit Sync Folders,|,Paste")},
            {"nothing selected on a computer", {false, false, false, false, false, false, true},
             QStringLiteral("Show in File Manager,New Folder,Add/Edit Sync Folders,|,Paste")},
            {"nothing selected in Deleted Files", {false, false, false, false, false, true}, QString()},
            {"a deleted file selected", {true, false, true, true, false, false, false, true},
             QStringLiteral("Restore,") + deletedRows},
            {"live rows selected in Deleted Files", {false, true, true, false, false, true}, deletedRows},
            {"live and deleted rows", {false, true, true, true, false, false, false, true},
             QStringLiteral("Restore,") + deletedRows},
            {"one local file on the server", {true, false, true, false, false, false, false, true}, live},
            {"one local file not on the server", {true, false, true, false, true, false, false, true},
             live + QStringLiteral(",High Priority Upload")},
            {"one file not on the server, no local copy", {true, false, true, false, true}, live},
            {"one folder (never on the server)", {true, false, false, false, true, false, false, true}, live},
            {"two local files not on the server", {false, true, true, false, true, false, false, true}, live},
            {"rows of a computer's listing", {true, false, false, false, true, false, true, true}, live},
        };
        for (const auto& c : cases) {
            const QString got = QOvFilesContextMenus::describe(QOvFilesContextMenus::detailsMenu(listState(c.state)));
            // Both arguments are filled in by one call, so a percent sign in the menu text is not
            // taken for a placeholder.
            QVERIFY2(got == c.expected, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), got)));
        }
    }

    void highPriorityFromSixOn()
    {
        // 5 and 6 sit on either side of the limit, and a negative priority counts as not high.
        const struct {
            int priority;
            bool high;
        } cases[] = {{0, false}, {4, false}, {5, false}, {6, true}, {7, true}, {-1, false}};
        for (const auto& c : cases)
            QCOMPARE(QOvFilesContextMenus::isHighPriority(c.priority), c.high);
        // The two priorities handed out fall on the matching sides of that limit: 6 is high, 4 is
        // not.
        QCOMPARE(QOvFilesContextMenus::uploadPriorityFor(true), 6);
        QCOMPARE(QOvFilesContextMenus::uploadPriorityFor(false), 4);
    }
};

OV1_GUI_TEST(QOvFilesContextMenusTest)
#include "QOvFilesContextMenusTest.moc"
