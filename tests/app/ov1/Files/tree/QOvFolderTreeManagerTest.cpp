/*
 * Checks a folder tree by feeding a QOvTreeTestBed scripted workspace, folder and link reports and
 * comparing the printed rows with whole expected lists. Most tests go the same way: a fresh bed,
 * workspaces, folder records, then member() links, because a folder that is not a root gets a row
 * only through its link to a shown parent. The manager turns the reports into internal folders,
 * which keep one tree row per computer. Renames go through the bed's host and session, whose
 * answers must be set before the name is typed. The drop rules are called directly, with folders
 * and workspaces looked up in the manager.
 */
#include <memory>

#include <QScopeGuard>

#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidgetItem>

#include "QOvFolderDropRules.h"
#include "QOvFilesAdaptors.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidget.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvGuiTest.h"
#include "QOvInternalTreeFolder.h"
#include "QOvInternalTreeRootFolder.h"
#include "QOvInternalTreeTopLevelFolder.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStringDelegate.h"
#include "QOvTreeTestBed.h"

// Lets a QVariant carry the record kind, which the value<>() calls on the spied signal arguments
// need in order to compile.
Q_DECLARE_METATYPE(QOvSdkTypedRecord::QOvSdkRecordType)

// The folder tree over scripted views: computers, root folders shared by
// computers, folders arriving in any order, the special folders, renaming
// and the drop rules.
class QOvFolderTreeManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy copies signal arguments by their registered type, so this has to run before the
    // first spy on a signal that carries the record kind. Qt Test calls it once, ahead of all the
    // test functions.
    void initTestCase() { qRegisterMetaType<QOvSdkTypedRecord::QOvSdkRecordType>(); }

    // A root folder synced by two computers shows under each with its whole
    // subtree; when one computer's mapping goes, only its rows go, and they
    // come back (the same internal folders) with the mapping.
    void sharedRootFolderShowsUnderEachComputerAndLeavesOneAtATime()
    {
        QOvTreeTestBed bed;
        // The braces hold the workspace's marks: the first is true for this computer, the third
        // for a recycle bin, the fourth for the web workspace and the fifth for a computer removed
        // by the service. Left out, they give an ordinary other computer.
        bed.workspace(QStringLiteral("/ws/here"), QStringLiteral("Here"), {true});
        bed.workspace(QStringLiteral("/ws/b"), QStringLiteral("Beta"));
        bed.workspace(QStringLiteral("/ws/a"), QStringLiteral("Alpha"));
        // In the folder braces the first number is 0 for ordinary folders and 1 to 4 for the
        // special ones used below, the second value is true for a root folder, the fourth for a
        // bundle, and the list names the workspaces the folder is mapped on. Sub-folders pass no
        // braces and are placed by member() alone.
        bed.folder(QStringLiteral("/f/docs"), QStringLiteral("Docs"), {0, true, false, false, {"/ws/a", "/ws/b"}});
        bed.folder(QStringLiteral("/f/sub"), QStringLiteral("Sub"));
        bed.folder(QStringLiteral("/f/deep"), QStringLiteral("Deep"));
        bed.member(QStringLiteral("/f/docs"), QStringLiteral("/f/sub"));
        bed.member(QStringLiteral("/f/sub"), QStringLiteral("/f/deep"));
        // rows() prints the tree from the top with two spaces for each level, so a computer has
        // none and Deep, three levels down, has six. Beta was announced before Alpha, yet Alpha
        // comes first because computers sort by name.
        const QStringList both{"Here (this computer)", "Alpha", "  Docs", "    Sub", "      Deep",
                               "Beta", "  Docs", "    Sub", "      Deep"};
        QCOMPARE(bed.rows(), both);
        QOvInternalTreeFolder* sub = bed.manager->folderItemById(QStringLiteral("/f/sub"));
        QVERIFY(sub);
        // One internal folder stands for Sub however many computers show it; the map holds its row
        // under each, here one for Alpha and one for Beta.
        QCOMPARE(sub->itemsByWorkspace().size(), 2);

        // An update carries the full list of mappings, not a difference: leaving out /ws/b is what
        // takes the mapping from Beta. Beta's own row stays, now with nothing under it.
        bed.updateFolder(QStringLiteral("/f/docs"), QStringLiteral("Docs"), {0, true, false, false, {"/ws/a"}});
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "Alpha", "  Docs", "    Sub", "      Deep", "Beta"}));
        QCOMPARE(sub->itemsByWorkspace().size(), 1);

        bed.updateFolder(QStringLiteral("/f/docs"), QStringLiteral("Docs"), {0, true, false, false, {"/ws/a", "/ws/b"}});
        QCOMPARE(bed.rows(), both);
        // The pointers are compared, not the ids: code that holds an internal folder must be able
        // to go on using it while its rows come and go.
        QCOMPARE(bed.manager->folderItemById(QStringLiteral("/f/sub")), sub);

        // The record leaves the view while mapped only on Alpha: Alpha's
        // rows go, Beta's follow its own mapping.
        bed.updateFolder(QStringLiteral("/f/docs"), QStringLiteral("Docs"), {0, true, false, false, {"/ws/a"}});
        bed.removeFolder(QStringLiteral("/f/docs"), QStringLiteral("Docs"), {0, true, false, false, {"/ws/a"}});
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "Alpha", "Beta"}));
        // Removing a computer takes its rows with it.
        bed.updateFolder(QStringLiteral("/f/docs"), QStringLiteral("Docs"), {0, true, false, false, {"/ws/a", "/ws/b"}});
        // The update just above came after the record had been removed, and it is enough to bring
        // Docs back with its subtree: the links to Sub and Deep are not sent again, yet both show
        // under Beta afterwards.
        bed.removeWorkspace(QStringLiteral("/ws/a"), QStringLiteral("Alpha"));
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "Beta", "  Docs", "    Sub", "      Deep"}));
    }

    // Records arrive in any order: a folder before its parent stays hidden
    // until the link arrives; one whose parent never arrives stays hidden;
    // a removed folder leaves and comes back as the same item.
    void foldersAppearOnceLinkedToAShownParent()
    {
        QOvTreeTestBed bed;
        bed.workspace(QStringLiteral("/ws/here"), QStringLiteral("Here"), {true});
        bed.folder(QStringLiteral("/f/child"), QStringLiteral("Child"));
        bed.folder(QStringLiteral("/f/orphan"), QStringLiteral("Orphan"));
        // No record for /f/never is ever sent, so this link names an unknown parent. It must be
        // accepted without giving Orphan a row.
        bed.member(QStringLiteral("/f/never"), QStringLiteral("/f/orphan"));
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)"}));
        // Showing Root does not show Child, though both records are now known; the link sent next
        // is what joins them.
        bed.folder(QStringLiteral("/f/root"), QStringLiteral("Root"), {0, true, false, false, {"/ws/here"}});
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "  Root"}));
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/child"));
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "  Root", "    Child"}));
        QOvInternalTreeFolder* child = bed.manager->folderItemById(QStringLiteral("/f/child"));
        // The pair is written child first, then '^', then the parent, each part giving the
        // record's kind and id. It can only be right once the link has arrived.
        QCOMPARE(child->recordParentPair().toString(), QStringLiteral("OvFolder,/f/child,0^OvFolder,/f/root,0"));
        // What the SDK utility asks of the tree.
        bed.host.localPaths.insert(QStringLiteral("/f/child"), QStringLiteral("/home/u/Root/Child"));
        // lookupFolder returns whether the folder is known and hands back the synced path and the
        // parent's id through the pointers. The path comes from the host's table, the parent from
        // the tree's own links.
        QString synced;
        QString parentId;
        QVERIFY(bed.manager->lookupFolder(QStringLiteral("/f/child"), &synced, &parentId));
        QCOMPARE(synced, QStringLiteral("/home/u/Root/Child"));
        QCOMPARE(parentId, QStringLiteral("/f/root"));
        QVERIFY(!bed.manager->lookupFolder(QStringLiteral("/f/unknown"), &synced, &parentId));
        // The path entered the host's table after this row had appeared, so the tooltip cannot be
        // a text fixed when the row was made.
        QCOMPARE(bed.row(QStringLiteral("/f/child"), QStringLiteral("/ws/here"))->toolTip(0),
                 QStringLiteral("Synced to '/home/u/Root/Child'"));

        // The internal folder outlives its removal: child is still used on the lines below, first
        // to see that its parent is cleared, then to see that the link alone, with no new folder
        // record, brings the same object back.
        bed.removeFolder(QStringLiteral("/f/child"), QStringLiteral("Child"));
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "  Root"}));
        QVERIFY(!child->parentFolder());
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/child"));
        QCOMPARE(bed.manager->folderItemById(QStringLiteral("/f/child")), child);
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "  Root", "    Child"}));

        // Siblings sort by name ignoring case, also after a rename arrives.
        bed.folder(QStringLiteral("/f/b"), QStringLiteral("banana"));
        bed.folder(QStringLiteral("/f/a"), QStringLiteral("Apple"));
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/b"));
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/a"));
        // A plain comparison by character code would put capitals first and give Apple, Child,
        // banana; ignoring case puts banana between the other two.
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "  Root", "    Apple", "    banana", "    Child"}));
        // The row has to move as well as change its text: from first among its siblings as Apple
        // to last as zucchini.
        bed.updateFolder(QStringLiteral("/f/a"), QStringLiteral("zucchini"));
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "  Root", "    banana", "    Child", "    zucchini"}));
        // A move arrives as a link to the new parent.
        bed.member(QStringLiteral("/f/b"), QStringLiteral("/f/child"));
        // Child leaves Root's own list when it goes under banana. A folder has one parent at a
        // time, so the new link replaces the old one instead of adding a second row.
        QCOMPARE(bed.rows(),
                 (QStringList{"Here (this computer)", "  Root", "    banana", "      Child", "    zucchini"}));
        // A ring of links in bad data is refused, never followed.
        bed.member(QStringLiteral("/f/child"), QStringLiteral("/f/b"));
        // /f/b is already the parent of /f/child, so this link would make each the ancestor of the
        // other, and a walk up the parents would never end. The rows stay as the last good link
        // left them.
        QCOMPARE(bed.rows(),
                 (QStringList{"Here (this computer)", "  Root", "    banana", "      Child", "    zucchini"}));
    }

    // This computer first, expanded and current; the others by name (a
    // second recycle-bin workspace among them); Carrystash, mobile photos,
    // Deepstore, Deleted Files last. The first recycle-bin and web
    // workspaces show nothing of their own; bundles never show.
    void topLevelOrderAndSpecialWorkspaces()
    {
        const int live = ov1FakeCoreLiveObjects();
        // Declared before the bed, so it runs after the bed is destroyed, since locals go in
        // reverse order; moved below the bed, it would count objects the tree still holds. It also
        // runs when a failed comparison leaves the test early.
        auto checkFreed = qScopeGuard([live] { QCOMPARE(ov1FakeCoreLiveObjects().load(), live); });
        QOvTreeTestBed bed;
        // Both spies are set up before the first workspace is announced, since the signals they
        // count are sent while the workspaces arrive.
        QSignalSpy current(bed.manager.get(), &QOvFolderTreeManager::sig_newCurrentItem);
        QSignalSpy local(bed.manager.get(), &QOvFolderTreeManager::sig_localWorkspaceAvailable);
        // The computers arrive out of order on purpose, with this one fifth, so the expected rows
        // cannot come from the order of arrival.
        bed.workspace(QStringLiteral("/ws/z"), QStringLiteral("zeta"));
        bed.workspace(QStringLiteral("/ws/bin"), QStringLiteral("Recycle"), {false, 0, true});
        bed.workspace(QStringLiteral("/ws/web"), QStringLiteral("Web"), {false, 0, false, true});
        bed.workspace(QStringLiteral("/ws/bin2"), QStringLiteral("Old Bin"), {false, 0, true});
        bed.workspace(QStringLiteral("/ws/here"), QStringLiteral("Here"), {true, 5});
        bed.workspace(QStringLiteral("/ws/a"), QStringLiteral("alpha"));
        bed.folder(QStringLiteral("/f/bin"), QStringLiteral("Deleted Files"), {1, true, false, false, {}});
        bed.folder(QStringLiteral("/f/deep"), QStringLiteral("Deepstore"), {2, true, false, false, {}});
        // Carrystash is mapped on this computer, yet it is expected as a top-level row and not
        // under Here; the mapping shows only in onLocalComputer(), asked at the end of this test.
        bed.folder(QStringLiteral("/f/carry"), QStringLiteral("Carrystash"), {3, true, false, false, {"/ws/here"}});
        bed.folder(QStringLiteral("/f/mobile"), QStringLiteral("Mobile Photos"), {4, true, false, false, {}});
        bed.folder(QStringLiteral("/f/bundle"), QStringLiteral("Bundle"), {0, true, false, true, {"/ws/here"}});
        bed.folder(QStringLiteral("/f/docs"), QStringLiteral("Docs"), {0, true, false, false, {"/ws/here"}});
        // A bundle is hidden at both places it could show: the one above as a root folder of this
        // computer, this one as a sub-folder of Docs.
        bed.folder(QStringLiteral("/f/inner"), QStringLiteral("Inner bundle"), {0, false, false, true, {}});
        bed.member(QStringLiteral("/f/docs"), QStringLiteral("/f/inner"));
        bed.folder(QStringLiteral("/f/gone"), QStringLiteral("Gone"));
        bed.member(QStringLiteral("/f/bin"), QStringLiteral("/f/gone"));

        // The top-level indexes used further down come from this list: 0 is this computer, 1 to 3
        // the other computers, 4 Carrystash, 5 Mobile Photos, 6 Deepstore and 7 Deleted Files.
        // Docs and Gone are children and do not count. A new top-level row shifts the numbers
        // after it.
        QCOMPARE(bed.rows(), (QStringList{"Here (this computer)", "  Docs", "alpha", "Old Bin", "zeta", "Carrystash",
                                          "Mobile Photos", "Deepstore", "Deleted Files", "  Gone"}));
        QOvFolderTreeWidget* tree = bed.manager->treeWidget();
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
        QVERIFY(tree->topLevelItem(0)->isExpanded());
        // Announced once in spite of the other workspaces that came before and after it, so a
        // listener may do its start-up work on this signal.
        QCOMPARE(local.count(), 1);
        QVERIFY(!current.isEmpty());
        QCOMPARE(current.last().at(0).toString(), QStringLiteral("/ws/here"));
        // A computer row reports its workspace id with the kind OvNone; only the folder rows
        // report OvFolder, as the selection of Docs below shows.
        QCOMPARE(current.last().at(1).value<QOvSdkTypedRecord::QOvSdkRecordType>(), QOvSdkTypedRecord::OvNone);
        QVERIFY(bed.manager->recycleBinView());
        QVERIFY(bed.manager->deepstoreView());
        QVERIFY(bed.manager->foldersView());
        QCOMPARE(bed.manager->deletedFilesFolderId(), QStringLiteral("/f/bin"));
        // The names come folded to lower case, so "Old Bin" is held as "old bin". This computer
        // and the two hidden workspaces are left out, while the second recycle bin counts as a
        // computer.
        QCOMPARE(bed.manager->otherComputerNames(),
                 (QSet<QString>{QStringLiteral("alpha"), QStringLiteral("old bin"), QStringLiteral("zeta")}));
        QCOMPARE(bed.manager->workspaceNameById(QStringLiteral("/ws/here")), QStringLiteral("Here (this computer)"));
        // A workspace announced again replaces its first announcement: one
        // row per computer, and the recycle bin stays hidden.
        const QStringList shown = bed.rows();
        // The risk here is that the hidden bin, met a second time, is taken for a second recycle
        // bin, which would give it a row as Old Bin has one.
        bed.workspace(QStringLiteral("/ws/bin"), QStringLiteral("Recycle"), {false, 0, true});
        bed.workspace(QStringLiteral("/ws/a"), QStringLiteral("alpha"));
        QCOMPARE(bed.rows(), shown);

        // Row kinds, flags, heights and pictures.
        const struct {
            int row;
            int type;
            // Sums of Qt::ItemFlag values: 33 is selectable (1) and enabled (32); 43 adds editable
            // (2) and drop enabled (8). So a computer row can be neither renamed nor dropped on,
            // and a special folder's row carries both flags.
            int flags;
            int height;
        } kinds[] = {{0, 1000, 33, 26}, {4, 1002, 43, 26}, {7, 1002, 43, 26}};
        for (const auto& k : kinds) {
            QTreeWidgetItem* item = tree->topLevelItem(k.row);
            QCOMPARE(item->type(), k.type);
            QCOMPARE(int(item->flags()), k.flags);
            // The cast is unchecked and relies on the top-level rows being QOvFolderTreeWidgetItem
            // objects; the type numbers compared above start at 1000, Qt's first value for custom
            // items.
            QCOMPARE(static_cast<QOvFolderTreeWidgetItem*>(item)->rowHeight(), k.height);
            QVERIFY(!item->icon(0).isNull());
        }
        QTreeWidgetItem* docs = tree->topLevelItem(0)->child(0);
        QCOMPARE(int(docs->flags()), 43);
        // The icon number counts from 0 and the pictures from 1, so 5 gives 6_sm.png. Numbers out
        // of range are held to 0 to 62: 99 becomes 62 and gives 63, and -4 becomes 0 and gives 1.
        QCOMPARE(QOvInternalTreeWorkspace::iconPath(5), QStringLiteral(":/images/computer_icons/6_sm.png"));
        QCOMPARE(QOvInternalTreeWorkspace::iconPath(99), QStringLiteral(":/images/computer_icons/63_sm.png"));
        QCOMPARE(QOvInternalTreeWorkspace::iconPath(-4), QStringLiteral(":/images/computer_icons/1_sm.png"));
        // Each of the 63 pictures is really drawn, because a QIcon made from a missing file is not
        // null itself; only its pixmap shows that the picture is absent.
        for (int i = 0; i <= 62; ++i)
            QVERIFY2(!QIcon(QOvInternalTreeWorkspace::iconPath(i)).pixmap(24, 24).isNull(), qPrintable(QString::number(i)));

        // Selecting rows tells the id and kind; questions about the current
        // row follow it.
        tree->setCurrentItem(docs);
        QCOMPARE(current.last().at(0).toString(), QStringLiteral("/f/docs"));
        QCOMPARE(current.last().at(1).value<QOvSdkTypedRecord::QOvSdkRecordType>(), QOvSdkTypedRecord::OvFolder);
        QVERIFY(bed.manager->isCurrentItemLocal());
        // The names given here are the shown ones, with the "(this computer)" ending, not the
        // saved name "Here".
        QCOMPARE(bed.manager->currentRootFolderComputerNames(), QStringList{QStringLiteral("Here (this computer)")});
        // This is Gone, the child of Deleted Files. It stands under no computer, so its workspace
        // is null, and callers must be ready for that.
        tree->setCurrentItem(tree->topLevelItem(7)->child(0));
        QVERIFY(bed.manager->isCurrentItemUnder(bed.manager->recycleBinTopFolder()));
        QVERIFY(!bed.manager->currentItemWorkspace());
        QCOMPARE(bed.manager->viewForFolder(bed.manager->currentFolderItem()), bed.manager->recycleBinView());

        // Carrystash is on this computer; a folder row expanded asks the
        // core for its sub-folders in the view that holds it.
        QVERIFY(static_cast<QOvInternalTreeTopLevelFolder*>(bed.manager->folderItemById(QStringLiteral("/f/carry")))
                    ->onLocalComputer());
        // Drops the calls recorded while the tree was filled, so the list compared below holds the
        // request for Docs and nothing else.
        bed.clearCalls();
        docs->setExpanded(true);
        QCOMPARE(bed.expandCalls(), QStringList{QStringLiteral("/f/docs")});
    }

    // The service removed this computer: the sync stops, the user is told,
    // and the program quits.
    void deletedComputerStopsSyncTellsAndQuits()
    {
        QOvTreeTestBed bed;
        bed.workspace(QStringLiteral("/ws/here"), QStringLiteral("DELETED COMPUTER"), {true, 0, false, false, true});
        // The box is recorded by the bed's scripted boxes, so the test can read its kind, title
        // and text afterwards.
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().kind, QOvBoxSeam::Critical);
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Computer Deleted"));
        QVERIFY(bed.boxes.boxes().first().text.contains(QStringLiteral("removed from your Brimwater account")));
        QVERIFY(bed.boxes.boxes().first().text.contains(QStringLiteral("uninstall and reinstall Brimwater Manager.")));
        QCOMPARE(bed.stopSyncCount(), 1);
        QCOMPARE(bed.quitCount(), 1);
        // Another computer's mark means nothing here.
        bed.workspace(QStringLiteral("/ws/other"), QStringLiteral("Other"), {false, 0, false, false, true});
        // The same mark on a workspace that is not this computer leaves the counts of boxes and
        // quits at the 1 reached above.
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.quitCount(), 1);
    }

    // Runs each case in a bed of its own: the host and session are told how to answer, the name is
    // typed into the row's editor, and then the row's text, the names sent to the session and the
    // box are compared. A new bed per case keeps saved names and boxes from one case out of the
    // next.
    void renamesFolderRowsThroughTheCore()
    {
        struct Case {
            const char* name;
            const char* typed;
            QString refusal;    // validation's message; empty: accepted
            QString locked;     // a locked file's message; empty: none
            // What the session answers to a save. A refused save is still recorded in savedNames,
            // so a case may have a saved name and yet a row that went back to "Old".
            bool saveAccepted;
            const char* rowAfter;
            const char* saved;  // null: nothing saved
            const char* box;    // null: no box; else the box's text
        };
        const QString sep = QStringLiteral("\n\n");
        // The typed name is trimmed before it is compared, so "  Old  " equals the saved name and
        // nothing is sent. "OLD" must not clash with the folder's own name, while "sibling" does
        // clash with "Sibling". "%1 and %2" would come out changed if it passed through a further
        // QString::arg() call.
        const Case cases[] = {
            {"blanks only restore silently", "  Old  ", {}, {}, true, "Old", nullptr, nullptr},
            {"empty restores silently", "   ", {}, {}, true, "Old", nullptr, nullptr},
            {"a new name is saved", "New", {}, {}, true, "New", "New", nullptr},
            {"a change of case only is saved", "OLD", {}, {}, true, "OLD", "OLD", nullptr},
            {"a sibling's name, case folded, is refused", "sibling", {}, {}, true, "Old", nullptr,
             "Cannot rename folder 'Old' to 'sibling'.\n\nA folder by that name already exists.  Please specify a "
             "different name."},
            {"an invalid name is refused with the reason", "bad/name", QStringLiteral("No slashes."), {}, true, "Old",
             nullptr, "Cannot rename folder 'Old' to 'bad/name'.\n\nNo slashes.\n\nPlease choose a different name."},
            {"a locked file refuses", "Renamed", {}, QStringLiteral("notes.txt is open."), true, "Old", nullptr,
             "Cannot rename folder 'Old'.\n\nnotes.txt is open."},
            {"a refused save restores the saved name", "Renamed", {}, {}, false, "Old", "Renamed",
             "Cannot rename folder 'Old' to 'Renamed'.\n\nThe new name could not be saved."},
            {"place markers stay literal", "%1 and %2", {}, {}, true, "%1 and %2", "%1 and %2", nullptr},
            {"markup in a refused name shows as typed", "<b>%1</b> & co", {}, {}, false, "Old", "<b>%1</b> & co",
             "Cannot rename folder 'Old' to '<b>%1</b> & co'.\n\nThe new name could not be saved."},
        };
        // Every record, iterator and view the tree was handed is freed.
        const int live = ov1FakeCoreLiveObjects();
        for (const Case& c : cases) {
            QOvTreeTestBed bed;
            bed.workspace(QStringLiteral("/ws/here"), QStringLiteral("Here"), {true});
            bed.folder(QStringLiteral("/f/root"), QStringLiteral("Root"), {0, true, false, false, {"/ws/here"}});
            bed.folder(QStringLiteral("/f/old"), QStringLiteral("Old"));
            bed.folder(QStringLiteral("/f/sib"), QStringLiteral("Sibling"));
            bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/old"));
            bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/sib"));
            // Set before the name is typed, since the checks run during the rename. An empty
            // string stands for no objection, which is why most cases leave both blank.
            bed.host.refusal = c.refusal;
            bed.host.locked = c.locked;
            bed.session.acceptSaves = c.saveAccepted;
            QTreeWidgetItem* row = bed.row(QStringLiteral("/f/old"), QStringLiteral("/ws/here"));
            QVERIFY2(row, c.name);
            bed.typeName(row, QString::fromUtf8(c.typed));
            QVERIFY2(row->text(0) == QString::fromUtf8(c.rowAfter), c.name);
            // The whole list is compared, so saving the right name twice fails as well as saving a
            // wrong one.
            QVERIFY2(bed.session.savedNames == (c.saved ? QStringList{QString::fromUtf8(c.saved)} : QStringList()),
                     c.name);
            // The table writes paragraphs with a blank line between them, while shownText() gives
            // a single line break, hence the replacement in the comparison. The check for the
            // editor waits and retries, as it need not be open yet when typeName() returns.
            if (c.box) {
                QVERIFY2(bed.boxes.boxes().size() == 1, c.name);
                QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Error Renaming Folder"));
                // What the user reads: the names as typed, whatever markup they hold.
                QCOMPARE(QOvScriptedBoxSeam::shownText(bed.boxes.boxes().first().text),
                         QString::fromUtf8(c.box).replace(QStringLiteral("\n\n"), QStringLiteral("\n")));
                // The editor opens again on the row, for another try.
                QTRY_VERIFY2(bed.manager->treeWidget()->findChild<QTextEdit*>(QStringLiteral("RenameEditBox")),
                             c.name);
            } else {
                QVERIFY2(bed.boxes.boxes().isEmpty(), c.name);
            }
        }
        // Read after the loop, when the last case's bed is gone; inside the loop the count would
        // include what the bed still holds.
        QCOMPARE(ov1FakeCoreLiveObjects().load(), live);
    }

    // Root and special folders keep their saved names: the core never
    // renames them from the tree.
    void rootAndSpecialFoldersKeepTheirNames()
    {
        QOvTreeTestBed bed;
        bed.workspace(QStringLiteral("/ws/here"), QStringLiteral("Here"), {true});
        bed.workspace(QStringLiteral("/ws/bin"), QStringLiteral("Recycle"), {false, 0, true});
        bed.folder(QStringLiteral("/f/root"), QStringLiteral("Root"), {0, true, false, false, {"/ws/here"}});
        bed.folder(QStringLiteral("/f/bin"), QStringLiteral("Deleted Files"), {1, true, false, false, {}});
        for (const QString& id : {QStringLiteral("/f/root"), QStringLiteral("/f/bin")}) {
            QOvInternalTreeFolder* folder = bed.manager->folderItemById(id);
            // The next line reads the first entry of the map, which is valid only when there is
            // one; a folder without a row would make it read past the end.
            QVERIFY(folder && !folder->itemsByWorkspace().isEmpty());
            QTreeWidgetItem* row = folder->itemsByWorkspace().constBegin().value();
            const QString saved = row->text(0);
            bed.typeName(row, QStringLiteral("Renamed"));
            QCOMPARE(row->text(0), saved);
        }
        // Neither attempt reaches the session, and the user gets no message: the old name simply
        // stays.
        QVERIFY(bed.session.savedNames.isEmpty());
        QVERIFY(bed.boxes.boxes().isEmpty());
    }

    // Where a drag may drop and which action it proposes.
    void dropRules()
    {
        QOvTreeTestBed bed;
        bed.workspace(QStringLiteral("/ws/here"), QStringLiteral("Here"), {true});
        bed.workspace(QStringLiteral("/ws/b"), QStringLiteral("Beta"));
        bed.workspace(QStringLiteral("/ws/bin"), QStringLiteral("Recycle"), {false, 0, true});
        bed.workspace(QStringLiteral("/ws/web"), QStringLiteral("Web"), {false, 0, false, true});
        bed.folder(QStringLiteral("/f/root"), QStringLiteral("Root"), {0, true, false, false, {"/ws/here", "/ws/b"}});
        bed.folder(QStringLiteral("/f/a"), QStringLiteral("A"));
        bed.folder(QStringLiteral("/f/a1"), QStringLiteral("A1"));
        bed.folder(QStringLiteral("/f/b"), QStringLiteral("B"));
        // Never linked to a parent, so it has no row, but the manager still finds it by its id. It
        // serves as the detached folder in the table of moves.
        bed.folder(QStringLiteral("/f/loose"), QStringLiteral("Loose"));
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/a"));
        bed.member(QStringLiteral("/f/a"), QStringLiteral("/f/a1"));
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/b"));
        bed.folder(QStringLiteral("/f/bin"), QStringLiteral("Deleted Files"), {1, true, false, false, {}});
        bed.folder(QStringLiteral("/f/deep"), QStringLiteral("Deepstore"), {2, true, false, false, {}});
        bed.folder(QStringLiteral("/f/carry"), QStringLiteral("Carrystash"), {3, true, false, false, {}});
        bed.folder(QStringLiteral("/f/binsub"), QStringLiteral("Old"));
        bed.member(QStringLiteral("/f/bin"), QStringLiteral("/f/binsub"));
        auto f = [&bed](const char* id) { return bed.manager->folderItemById(QString::fromUtf8(id)); };
        QOvInternalTreeWorkspace* here = bed.manager->workspaceById(QStringLiteral("/ws/here"));
        QOvInternalTreeWorkspace* beta = bed.manager->workspaceById(QStringLiteral("/ws/b"));

        const struct {
            const char* name;
            // An end is the folder, the workspace its row stands under, and whether it lies in
            // Deleted Files. The workspace is null for special folders and what they hold, as
            // these stand under no computer.
            QOvDropEnd source;
            QOvDropEnd target;
            Qt::KeyboardModifiers modifiers;
            Qt::DropAction proposed;
            Qt::DropAction expected;
        } actions[] = {
            {"same computer keeps the proposal", {f("/f/a"), here}, {f("/f/b"), here}, {}, Qt::MoveAction,
             Qt::MoveAction},
            {"between computers copies", {f("/f/a"), here}, {f("/f/b"), beta}, {}, Qt::MoveAction, Qt::CopyAction},
            {"into Deleted Files moves", {f("/f/a"), here}, {f("/f/bin"), nullptr, true}, {}, Qt::CopyAction,
             Qt::MoveAction},
            {"out of Deleted Files moves", {f("/f/binsub"), nullptr, true}, {f("/f/b"), beta}, {}, Qt::CopyAction,
             Qt::MoveAction},
            {"between special folders of two roots copies", {f("/f/deep"), nullptr}, {f("/f/carry"), nullptr}, {},
             Qt::MoveAction, Qt::CopyAction},
            {"Shift keeps the proposal", {f("/f/a"), here}, {f("/f/b"), beta}, Qt::ShiftModifier, Qt::MoveAction,
             Qt::MoveAction},
            {"Shift keeps it into Deleted Files", {f("/f/a"), here}, {f("/f/bin"), nullptr, true}, Qt::ShiftModifier,
             Qt::CopyAction, Qt::CopyAction},
            {"no source folder keeps the proposal", {}, {f("/f/b"), here}, {}, Qt::MoveAction, Qt::MoveAction},
        };
        for (const auto& a : actions)
            QVERIFY2(QOvFolderDropRules::dropActionFor(a.proposed, a.modifiers, a.source, a.target) == a.expected,
                     a.name);

        // The first two would make a ring: /f/a1 lies under /f/a, so /f/a cannot go below it.
        // Going into the present parent would change nothing, and root and special folders stay
        // where they are. A root folder may still be the target, as the move of /f/a1 up to it
        // shows.
        const struct {
            const char* name;
            const char* dragged;
            const char* target;
            bool allowed;
        } moves[] = {
            {"into itself", "/f/a", "/f/a", false},
            {"into its descendant", "/f/a", "/f/a1", false},
            {"into its current parent", "/f/a1", "/f/a", false},
            {"a root folder", "/f/root", "/f/b", false},
            {"a special folder", "/f/carry", "/f/b", false},
            {"into a sibling", "/f/a", "/f/b", true},
            {"up to the root", "/f/a1", "/f/root", true},
            {"a detached folder", "/f/loose", "/f/b", true},
        };
        for (const auto& m : moves)
            QVERIFY2(QOvFolderDropRules::canMoveFolderTo(f(m.dragged), f(m.target)) == m.allowed, m.name);

        // Builds a file as it is dragged from a list: by default alive and with its contents on
        // this computer, so a case names only what differs. No folder object is set, so the rules
        // have the parent's id to go by.
        auto file = [](const char* id, const char* parent, bool deleted = false, bool local = true) {
            QOvDraggedRecord record;
            record.id = QString::fromUtf8(id);
            record.parentId = QString::fromUtf8(parent);
            record.deleted = deleted;
            record.hasLocalFiles = local;
            return record;
        };
        // Carries the internal folder besides its id, which lets the rules for moving folders
        // apply to the record. A folder from Deleted Files is marked by inDeletedFiles, where a
        // file uses deleted.
        auto folderRecord = [&f](const char* id, bool inDeleted = false) {
            QOvDraggedRecord record;
            record.isFolder = true;
            record.id = QString::fromUtf8(id);
            record.folder = f(id);
            record.inDeletedFiles = inDeleted;
            record.hasLocalFiles = true;
            return record;
        };
        const struct {
            const char* name;
            QList<QOvDraggedRecord> records;
            const char* target;
            bool targetInDeleted;
            Qt::DropAction action;
            // Being offline matters only together with the action and the local files: a copy is
            // refused when the files are not on this computer and allowed when they are, while a
            // move of the same absent files is allowed.
            bool connected;
            bool allowed;
        } drops[] = {
            {"a file into another folder", {file("/g/1", "/f/a")}, "/f/b", false, Qt::MoveAction, true, true},
            {"a file into its own folder", {file("/g/1", "/f/b")}, "/f/b", false, Qt::MoveAction, true, false},
            {"deleted items into Deleted Files", {file("/g/1", "/f/a", true), folderRecord("/f/binsub", true)},
             "/f/bin", true, Qt::MoveAction, true, false},
            {"one live item among deleted ones", {file("/g/1", "/f/a", true), file("/g/2", "/f/a")}, "/f/bin", true,
             Qt::MoveAction, true, true},
            {"offline copy of files not here", {file("/g/1", "/f/a", false, false)}, "/f/b", false, Qt::CopyAction,
             false, false},
            {"offline copy of local files", {file("/g/1", "/f/a")}, "/f/b", false, Qt::CopyAction, false, true},
            {"offline move of files not here", {file("/g/1", "/f/a", false, false)}, "/f/b", false, Qt::MoveAction,
             false, true},
            {"a folder into its descendant", {folderRecord("/f/a")}, "/f/a1", false, Qt::MoveAction, true, false},
            {"a folder into a sibling", {folderRecord("/f/a")}, "/f/b", false, Qt::MoveAction, true, true},
        };
        // The name of the case is the failure message; without it a failed row of the table could
        // not be told from the others.
        for (const auto& d : drops)
            QVERIFY2(QOvFolderDropRules::canDropRecords(d.records, f(d.target), d.targetInDeleted, d.action,
                                                        d.connected) == d.allowed,
                     d.name);
    }

    // Names of every length and character show as they are (elided by the
    // view); callbacks about views the tree does not own, unknown records
    // and a removed computer change nothing and never crash.
    void badInputIsShownLiterallyOrIgnored()
    {
        QOvTreeTestBed bed;
        const QString longName(10000, QLatin1Char('n'));
        bed.workspace(QStringLiteral("/ws/here"), longName, {true});
        bed.workspace(QStringLiteral("/ws/empty"), QString());
        bed.folder(QStringLiteral("/f/root"), QStringLiteral("a/b %1 %2"), {0, true, false, false, {"/ws/here", "/ws/empty"}});
        bed.folder(QStringLiteral("/f/long"), longName);
        bed.folder(QStringLiteral("/f/empty"), QString());
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/long"));
        bed.member(QStringLiteral("/f/root"), QStringLiteral("/f/empty"));
        // Each computer gives four rows, eight in all. An empty name leaves only the indent, so
        // the computer without a name is "" and the nameless folder is four spaces, sorted before
        // the long name. The "%1 %2" in the root's name has to come through unchanged.
        QCOMPARE(bed.rows(), (QStringList{longName + QStringLiteral(" (this computer)"), "  a/b %1 %2", "    ",
                                          "    " + longName, "", "  a/b %1 %2", "    ", "    " + longName}));
        bed.manager->treeWidget()->resize(300, 400);
        bed.manager->treeWidget()->show();
        QVERIFY(QTest::qWaitForWindowExposed(bed.manager->treeWidget()));
        // The picture is thrown away; the call is there to make the tree paint the 10000-character
        // name in a 300-pixel width.
        bed.manager->treeWidget()->grab();

        const QStringList before = bed.rows();
        bed.foreignViewCallbacks();
        bed.removeFolder(QStringLiteral("/f/unknown"), QStringLiteral("x"));
        bed.updateFolder(QStringLiteral("/f/unknown"), QStringLiteral("x"));
        bed.removeWorkspace(QStringLiteral("/ws/unknown"), QStringLiteral("x"));
        bed.nullCallbacks();
        QCOMPARE(bed.rows(), before);

        // The current computer goes: the first row becomes current, and the
        // removed computer's folders answer no more for it.
        bed.manager->treeWidget()->setCurrentItem(bed.manager->treeWidget()->topLevelItem(1));
        bed.removeWorkspace(QStringLiteral("/ws/empty"), QString());
        QCOMPARE(bed.manager->treeWidget()->currentItem(), bed.manager->treeWidget()->topLevelItem(0));
        bed.updateFolder(QStringLiteral("/f/root"), QStringLiteral("a/b %1 %2"), {0, true, false, false, {"/ws/here", "/ws/empty"}});
        // The update still lists /ws/empty, which no longer exists, and that mapping must be
        // passed over. What remains is this computer, its root folder and the two sub-folders.
        QCOMPARE(bed.rows().size(), 4);
    }

    // A populated tree for a reader, kept as a test artifact.
    void screenshotOfAPopulatedTree()
    {
        QOvTreeTestBed bed;
        bed.populate(4, 3);
        QOvFolderTreeWidget* tree = bed.manager->treeWidget();
        tree->resize(320, 420);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree));
        // Called after the window is up and before the picture is taken, as collapsed folders
        // would be missing from it.
        tree->expandAll();
        // An empty result means that no picture was saved, and the test fails then.
        QVERIFY(!ov1SaveScreenshot(tree, QStringLiteral("files_folder_tree")).isEmpty());
    }
};

// The moc include has to follow the class: Q_OBJECT is used in a .cpp file here, so the generated
// code needs the full definition above it and is built as part of this source.
OV1_GUI_TEST(QOvFolderTreeManagerTest)
#include "QOvFolderTreeManagerTest.moc"
