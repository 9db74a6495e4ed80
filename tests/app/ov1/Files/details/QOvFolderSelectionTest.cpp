/*
 * Checks how the selection manager turns the tree's current row and the details list's selection
 * into flags, record pairs and an action state. Each test starts from a fresh Bed, where a tree
 * test bed and a plain item model feed one manager; a test makes a tree row current, selects list
 * rows by number and then reads the manager's answers. The list rows carry record, parent pair and
 * server state as item data, so a details model is set only where photos matter. Later tests also
 * swap and delete selection models, and move keyboard focus inside a shown window.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "../tree/QOvTreeTestBed.h"
#include "QOvDetailsTestBed.h"
#include "QOvFolderSelection.h"
#include "QOvGuiTest.h"

// Lets the record type travel in a QVariant, which is how QSignalSpy keeps signal arguments. It
// has to stand at global scope, before the type's first use as a metatype.
Q_DECLARE_METATYPE(QOvSdkTypedRecord::QOvSdkRecordType)

// The selection flags and the action state from the tree's current row and
// the details list's selection; the relayed signals; focus.
class QOvFolderSelectionTest : public QObject
{
    Q_OBJECT

    // This computer with a sync folder and a sub-folder, another computer,
    // Deleted Files; and a list standing in for the details list, its rows
    // carrying the roles the manager reads.
    struct Bed {
        // The member order matters: the selection is built on the list and the manager on the
        // tree, so each must be declared after what it uses. Destruction runs backwards, so the
        // manager goes first, while the tree and the selection still exist.
        QOvTreeTestBed tree;
        QStandardItemModel list;
        QItemSelectionModel selection{&list};
        QOvFolderSelectionManager manager{tree.manager.get(), &tree.host};

        Bed()
        {
            tree.workspace(QStringLiteral("/ws/here"), QStringLiteral("Here"), {true});
            tree.workspace(QStringLiteral("/ws/lap"), QStringLiteral("Laptop"));
            tree.workspace(QStringLiteral("/ws/bin"), QStringLiteral("Recycle"), {false, 0, true});
            // The folder names /ws/here among its computers, so its row is looked up under that
            // computer. The sub-folder gets its place through the member() link to this folder,
            // which also makes /f/docs the parent in its record pair.
            tree.folder(QStringLiteral("/f/docs"), QStringLiteral("Documents"),
                        {0, true, false, false, {QStringLiteral("/ws/here")}});
            tree.folder(QStringLiteral("/f/docs/sub"), QStringLiteral("Sub"));
            tree.member(QStringLiteral("/f/docs"), QStringLiteral("/f/docs/sub"));
            tree.folder(QStringLiteral("/f/bin"), QStringLiteral("Deleted Files"), {1, true, false, false, {}});
            // The album is only added to the module and gets no tree row here. It exists so that
            // the list's third row, which holds just its id, can be recognised as a photo album.
            tree.module.addFolder(L"/f/album", L"Album").photoAlbum = true;
            // 0 deleted file on the server, 1 live file not on it, 2 photo
            // album, 3 a live file on the server whose pair text is damaged.
            addRow(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, QStringLiteral("/f/docs/sub/a"), true), true);
            addRow(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, QStringLiteral("/f/docs/sub/b")), false);
            addRow(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, QStringLiteral("/f/album")), false);
            addRow(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, QStringLiteral("/f/docs/sub/c")), true,
                   QStringLiteral("not a pair"));
            manager.setSelectionModel(&selection);
        }
        // Each record becomes one single-column item, so column 0 of a row holds all three roles.
        // Every row gets /f/docs/sub as its parent, the album too, whichever tree row a test makes
        // current.
        void addRow(const QOvSdkTypedRecord& record, bool onServer, const QString& pair = QString())
        {
            auto* name = new QStandardItem(record.id);
            name->setData(record.toString(), QOvFolderDetailsModel::RecordRole);
            const QOvSdkTypedRecord parent(QOvSdkTypedRecord::OvFolder, QStringLiteral("/f/docs/sub"), record.deleted);
            // A null pair, the default, means one is built from the record and its parent; any
            // other text is stored as it stands. Row 3 passes "not a pair" this way, so its record
            // is readable but its pair is not.
            name->setData(pair.isNull() ? QOvSdkRecordParentPair(record, parent).toString() : pair,
                          QOvFolderDetailsModel::RecordParentPairRole);
            name->setData(onServer, QOvFolderDetailsModel::OnServerRole);
            list.appendRow(name);
        }
        // The id must be one of the workspaces added by the constructor, since the looked-up
        // workspace is used without a check.
        QTreeWidgetItem* computer(const QString& id) const
        {
            return tree.manager->workspaceById(id)->computerItem();
        }
        void makeCurrent(QTreeWidgetItem* item) { tree.manager->treeWidget()->setCurrentItem(item); }
        void select(const QList<int>& rows)
        {
            // Select only adds to what is selected, so the old selection is cleared first; after
            // that the rows pile up. An empty list leaves nothing selected.
            selection.clearSelection();
            for (int r : rows)
                selection.select(list.index(r, 0), QItemSelectionModel::Select);
        }
    };

private slots:
    // Runs once before the first test, so the type is known by name at run time before any spy is
    // made.
    void initTestCase() { qRegisterMetaType<QOvSdkTypedRecord::QOvSdkRecordType>(); }

    // Table-driven: each case gives a current tree row and list rows, then the exact flags and
    // state expected from the two together.
    void flagsAndStateByCase()
    {
        using namespace QOvSelectionFlags;
        enum Current { Sub, Root, HereComputer, OtherComputer, DeletedFiles, NothingCurrent };
        // The pair count can be smaller than the row count. With rows 1 and 3 the flags still say
        // several files are selected, and row 3 still adds OnServerSelected, but its damaged text
        // yields no pair, so one is expected. PhotoAlbumSelected needs the album to be the only
        // selected row: {2} sets it, {1, 2} does not. Rows 0 and 1 together set both halves of the
        // live/deleted and on/not-on-server flags. Only the sub-folder counts as not top level;
        // having nothing current counts as top level.
        const struct {
            const char* name;
            Current current;
            QList<int> rows;
            unsigned flags;
            int pairs;
            bool topLevel;
            bool special;
            bool local;
            bool inDeleted;
        } cases[] = {
            {"nothing selected", Sub, {}, FolderItemCurrent | OnThisComputer, 0, false, false, true, false},
            {"one deleted file on the server", Sub, {0},
             OneSelected | FileSelected | DeletedSelected | OnServerSelected | FolderItemCurrent | OnThisComputer, 1,
             false, false, true, false},
            {"live and deleted", Sub, {0, 1},
             SeveralSelected | FileSelected | LiveSelected | DeletedSelected | OnServerSelected | NotOnServerSelected |
                 FolderItemCurrent | OnThisComputer,
             2, false, false, true, false},
            {"one photo album", Root, {2},
             OneSelected | FolderSelected | PhotoAlbumSelected | LiveSelected | NotOnServerSelected |
                 FolderItemCurrent | OnThisComputer,
             1, true, false, true, false},
            {"photo album among others", Root, {1, 2},
             SeveralSelected | FileSelected | FolderSelected | LiveSelected | NotOnServerSelected | FolderItemCurrent |
                 OnThisComputer,
             2, true, false, true, false},
            {"unreadable pair", Sub, {1, 3},
             SeveralSelected | FileSelected | LiveSelected | OnServerSelected | NotOnServerSelected |
                 FolderItemCurrent | OnThisComputer,
             1, false, false, true, false},
            {"this computer current", HereComputer, {}, ComputerItemCurrent | OnThisComputer, 0, true, false, true,
             false},
            {"another computer current", OtherComputer, {}, ComputerItemCurrent, 0, true, false, false, false},
            {"Deleted Files current", DeletedFiles, {}, FolderItemCurrent, 0, true, true, false, true},
            {"nothing current", NothingCurrent, {}, 0, 0, true, false, false, false},
        };
        for (const auto& c : cases) {
            // A new bed for each case, so no current row or selection carries over from the case
            // before.
            Bed bed;
            switch (c.current) {
            case Sub:
                bed.makeCurrent(bed.tree.row(QStringLiteral("/f/docs/sub"), QStringLiteral("/ws/here")));
                break;
            case Root:
                bed.makeCurrent(bed.tree.row(QStringLiteral("/f/docs"), QStringLiteral("/ws/here")));
                break;
            case HereComputer:
                bed.makeCurrent(bed.computer(QStringLiteral("/ws/here")));
                break;
            case OtherComputer:
                bed.makeCurrent(bed.computer(QStringLiteral("/ws/lap")));
                break;
            case DeletedFiles:
                // Deleted Files sits under no computer, so its row is looked up without a
                // workspace id.
                bed.makeCurrent(bed.tree.row(QStringLiteral("/f/bin"), QString()));
                break;
            case NothingCurrent:
                bed.makeCurrent(nullptr);
                break;
            }
            bed.select(c.rows);
            const unsigned flags = bed.manager.selectionFlags();
            // The whole mask is compared, so a flag too many fails just like a missing one. The
            // message shows the case name and the flags actually read, in hex.
            QVERIFY2(flags == c.flags, qPrintable(QStringLiteral("%1: 0x%2").arg(QLatin1String(c.name)).arg(flags, 0, 16)));
            QVERIFY2(bed.manager.selectedRecordPairs().size() == c.pairs, c.name);
            const QOvFilesActionState state = bed.manager.computeActionState();
            // Decoded from the expected flags, not from those just read, so the state is checked
            // independently of selectionFlags().
            const QOvFilesActionState fromFlags = QOvFilesActionState::fromFlags(c.flags);
            // These three follow from the number of rows alone: none, exactly one, or more than
            // one. The row with the damaged pair still counts.
            QVERIFY2(state.anySelected == !c.rows.isEmpty() && state.oneSelected == (c.rows.size() == 1) &&
                         state.severalSelected == (c.rows.size() > 1),
                     c.name);
            QVERIFY2(state.folderItemCurrent == fromFlags.folderItemCurrent &&
                         state.computerItemCurrent == fromFlags.computerItemCurrent &&
                         state.photoAlbumSelected == fromFlags.photoAlbumSelected &&
                         state.deletedSelected == fromFlags.deletedSelected,
                     c.name);
            QVERIFY2(state.topLevelCurrent == c.topLevel, c.name);
            QVERIFY2(state.specialFolderCurrent == c.special, c.name);
            QVERIFY2(state.currentIsLocal == c.local, c.name);
            QVERIFY2(state.inDeletedFiles == c.inDeleted, c.name);
            QVERIFY2(state.valid, c.name);
            // No details model is set in this test, so there is nothing to report photos from.
            QVERIFY2(!state.folderHasPhotos, c.name);
        }
    }

    // The current row as records, views and computer ids.
    void currentItemAnswers()
    {
        Bed bed;
        // With no row made current yet, the pair compares equal to one made of a default record
        // and an Invalid parent, and it is not valid.
        QCOMPARE(bed.manager.currentRecordPair(),
                 QOvSdkRecordParentPair(QOvSdkTypedRecord(), QOvSdkTypedRecord(QOvSdkTypedRecord::Invalid, QString())));
        QVERIFY(!bed.manager.currentRecordPair().isValid());
        bed.makeCurrent(bed.tree.row(QStringLiteral("/f/docs/sub"), QStringLiteral("/ws/here")));
        QCOMPARE(bed.manager.currentItemId(), QStringLiteral("/f/docs/sub"));
        QCOMPARE(bed.manager.currentRecordPair(),
                 QOvSdkRecordParentPair(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, QStringLiteral("/f/docs/sub")),
                                        QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, QStringLiteral("/f/docs"))));
        QCOMPARE(bed.manager.currentComputerId(), QStringLiteral("/ws/here"));
        // QCOMPARE wants both sides to have the same type, so the concrete view is cast to the
        // base that the manager returns.
        QCOMPARE(bed.manager.currentFolderView(), static_cast<OV::OvView*>(bed.tree.manager->foldersView()));
        QCOMPARE(bed.manager.workspaceNameById(QStringLiteral("/ws/lap")), QStringLiteral("Laptop"));
        bed.makeCurrent(bed.tree.row(QStringLiteral("/f/bin"), QString()));
        QCOMPARE(bed.manager.currentFolderView(), static_cast<OV::OvView*>(bed.tree.manager->recycleBinView()));
        QCOMPARE(bed.manager.currentComputerId(), QString());
        bed.makeCurrent(bed.computer(QStringLiteral("/ws/lap")));
        // A computer row has no folder view behind it, yet it still answers with its own computer
        // id.
        QVERIFY(!bed.manager.currentFolderView());
        QCOMPARE(bed.manager.currentComputerId(), QStringLiteral("/ws/lap"));
        // The laptop's row stays current from here on, so the answer can only come from the list:
        // row 2 is the only folder record, and rows 0, 1 and 3 are file groups.
        bed.select({2});
        QVERIFY(bed.manager.selectionHasFolder());
        bed.select({0, 1, 3});
        QVERIFY(!bed.manager.selectionHasFolder());
    }

    // Signals relayed from the tree and the details model; a new selection
    // model announced after the old one's replacement; a selection model
    // that goes reads as none.
    void relaysAndSelectionModels()
    {
        Bed bed;
        // The spies are made after the bed's constructor has set its selection model, so that
        // first setting is not in their counts.
        QSignalSpy current(&bed.manager, &QOvFolderSelectionManager::sig_newCurrentItem);
        QSignalSpy replacing(&bed.manager, &QOvFolderSelectionManager::sig_replacingSelectionModel);
        QSignalSpy fresh(&bed.manager, &QOvFolderSelectionManager::sig_newSelectionModel);
        QSignalSpy attributes(&bed.manager, &QOvFolderSelectionManager::sig_folderAttributesChanged);
        bed.makeCurrent(bed.tree.row(QStringLiteral("/f/docs"), QStringLiteral("/ws/here")));
        QCOMPARE(current.count(), 1);
        QCOMPARE(current.at(0).at(0).toString(), QStringLiteral("/f/docs"));

        QOvDetailsTestBed details;
        details.listed(1);
        // Connected by hand, because the manager is given this model only further down. Adding the
        // photo file must then reach the spy as exactly one signal.
        connect(details.model.get(), &QOvFolderDetailsModel::sig_folderAttributesChanged, &bed.manager,
                &QOvFolderSelectionManager::slot_folderAttributesChanged);
        QOvDetailsFileSpec photo;
        photo.photo = true;
        details.file(QStringLiteral("/f/docs/p"), QStringLiteral("p.jpg"), photo);
        details.add({QStringLiteral("/f/docs/p")});
        QCOMPARE(attributes.count(), 1);
        bed.manager.setDetailsModel(details.model.get());
        QVERIFY(bed.manager.computeActionState().folderHasPhotos);

        // Each signal notes its number as it arrives, so the list shows the order as well as the
        // count: 1 for replacing, then 2 for new.
        QList<int> order;
        connect(&bed.manager, &QOvFolderSelectionManager::sig_replacingSelectionModel, [&order] { order << 1; });
        connect(&bed.manager, &QOvFolderSelectionManager::sig_newSelectionModel, [&order] { order << 2; });
        auto* other = new QItemSelectionModel(&bed.list);
        bed.manager.setSelectionModel(other);
        QCOMPARE(order, (QList<int>{1, 2}));
        other->select(bed.list.index(0, 0), QItemSelectionModel::Select);
        QCOMPARE(bed.manager.selectedIndexes().size(), 1);
        // The manager must not keep using the deleted model: it has to answer as if nothing were
        // selected.
        delete other;
        QVERIFY(bed.manager.selectedIndexes().isEmpty());
        // Only the two count flags are looked at, since the folder made current earlier still sets
        // flags of its own.
        QCOMPARE(bed.manager.selectionFlags() & (QOvSelectionFlags::OneSelected | QOvSelectionFlags::SeveralSelected),
                 0u);
        bed.manager.setSelectionModel(&bed.selection);
        // The first swap gives one replacing and one new signal. At the second the old model is
        // already deleted, so nothing is announced as replaced and only the new signal comes: one
        // against two.
        QCOMPARE(replacing.count(), 1);
        QCOMPARE(fresh.count(), 2);
    }

    // Focus in the details widget, else in the tree.
    void focusInListOrTree()
    {
        Bed bed;
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(bed.tree.manager->treeWidget());
        auto* details = new QWidget;
        // The editor is a child of the details widget, so the test covers focus somewhere inside
        // it and not just on the widget itself.
        auto* editor = new QLineEdit(details);
        layout->addWidget(details);
        auto* elsewhere = new QLineEdit;
        layout->addWidget(elsewhere);
        bed.manager.setDetailsWidget(details);
        window.show();
        window.activateWindow();
        // An inactive window does not hold the application's focus, so the checks below would have
        // nothing to find.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const struct {
            QWidget* focus;
            bool detail;
            bool tree;
        } cases[] = {{editor, true, false}, {bed.tree.manager->treeWidget(), false, true}, {elsewhere, false, false}};
        for (const auto& c : cases) {
            c.focus->setFocus();
            // Waits until the focus has really moved before the state is computed from it.
            QTRY_COMPARE(QApplication::focusWidget(), c.focus);
            const QOvFilesActionState state = bed.manager.computeActionState();
            QCOMPARE(state.detailFocus, c.detail);
            QCOMPARE(state.treeFocus, c.tree);
        }
        // The window is destroyed before the bed and deletes the widgets it holds, so the bed's
        // tree widget is taken out first and outlives it.
        layout->removeWidget(bed.tree.manager->treeWidget());
        bed.tree.manager->treeWidget()->setParent(nullptr);
    }
};

// The test class has Q_OBJECT inside a .cpp, so the .moc include has to follow the class
// definition.
OV1_GUI_TEST(QOvFolderSelectionTest)
#include "QOvFolderSelectionTest.moc"
