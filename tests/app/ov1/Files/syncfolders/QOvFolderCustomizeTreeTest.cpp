#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include "QOvAddRootFolderDialog.h"
#include "QOvFolderCustomizeTree.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSyncFoldersTestBed.h"
#include "QOvUiUtil.h"

// The add dialog's picker: what ticking and unticking folders makes of the
// roots and exclusions that existed before, read back as the change list.
class QOvFolderCustomizeTreeTest : public QObject
{
    Q_OBJECT

    struct Root {
        const char* path;
        bool checked;
        QVariantMap exclusions;
    };
    struct Tick {
        const char* path;
        bool on;
    };

    // The folders a/x/deep, a/y, "a b" and b under one temporary top-level entry
    // (or, in customize mode, under the root being customized).
    struct Bed {
        QTemporaryDir dir;
        QOvFakeDrives drives;
        QOvAddRootFolderDialog dialog;
        QOvCrawlWaiter waiter{dialog.tree()};

        explicit Bed(bool customize = false) : dialog(nullptr, customize)
        {
            makeFolders(dir.path(), {"a/x/deep", "a/y", "a b", "b"});
            dialog.tree()->setDriveSources(drives.sources);
        }
        QString abs(const QString& rel) const { return rel.isEmpty() ? dir.path() : dir.path() + "/" + rel; }
        QString rel(const QString& abs) const { return abs == dir.path() ? QString(".") : abs.mid(dir.path().size() + 1); }
        QVariantMap absolute(const QVariantMap& exclusions) const
        {
            QVariantMap out;
            for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it)
                out.insert(abs(it.key()), it.value());
            return out;
        }
        // The item of a folder, its ancestors expanded and listed.
        QTreeWidgetItem* item(const QString& relPath)
        {
            const QString target = abs(relPath);
            QTreeWidgetItem* at = nullptr;
            for (int i = 0; i < dialog.tree()->topLevelItemCount() && !at; ++i) {
                QTreeWidgetItem* top = dialog.tree()->topLevelItem(i);
                if (isPathWithin(target, QOvFolderSelectionTree::itemPath(top)))
                    at = top;
            }
            while (at && QOvFolderSelectionTree::itemPath(at) != target) {
                dialog.tree()->expandItem(at);
                if (!waiter.settle())
                    return nullptr;
                QTreeWidgetItem* next = nullptr;
                for (int i = 0; i < at->childCount() && !next; ++i) {
                    if (isPathWithin(target, QOvFolderSelectionTree::itemPath(at->child(i))))
                        next = at->child(i);
                }
                at = next;
            }
            return at;
        }
        // "+p{e:s}" inserted, "=p{...}" kept, "-p{}" erased, in that order.
        QString changes()
        {
            QStringList out;
            QOvFolderSelectionTree::ChangeList* list = dialog.changeList();
            const struct {
                int kind;
                const char* sign;
            } kinds[] = {{1, "+"}, {0, "="}, {2, "-"}};
            for (const auto& k : kinds) {
                QString path;
                QVariantMap exclusions;
                while (list->next(k.kind, path, exclusions)) {
                    QStringList ex;
                    for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it)
                        ex << QStringLiteral("%1:%2").arg(rel(it.key())).arg(it.value().toInt());
                    out << QStringLiteral("%1%2{%3}").arg(k.sign, rel(path), ex.join(','));
                }
            }
            return out.join(' ');
        }
    };

private slots:
    // Every pairing of a path's state before the dialog and after it, as
    // the user gets there by ticking.
    void changeListClassifiesEveryTransition()
    {
        const struct {
            const char* name;
            QList<Root> roots;
            QList<Tick> ticks;
            const char* changes;
        } cases[] = {
            {"unset to monitored", {}, {{"a", true}}, "+a{}"},
            {"unset to excluded", {}, {{"a", true}, {"a/x", false}}, "+a{a/x:1}"},
            {"unset to unset", {}, {{"a", true}, {"a/x", false}, {"a/x", true}}, "+a{}"},
            {"monitored to unset", {{"a", true, {}}}, {{"a", false}}, "-a{}"},
            {"monitored kept", {{"a", true, {}}}, {}, "=a{}"},
            {"monitored to excluded", {{"a", true, {}}, {"a/x", true, {}}}, {{"a/x", false}}, "=a{a/x:1} -a/x{}"},
            {"excluded to unset", {{"a", true, {{"a/x", 0}}}}, {{"a/x", true}}, "=a{a/x:2}"},
            {"excluded to monitored", {{"a", true, {{"a/x", 0}}}}, {{"a", false}, {"a/x", true}}, "+a/x{} -a{}"},
            {"excluded kept", {{"a", true, {{"a/x", 0}, {"b", 2}}}}, {}, "=a{a/x:0}"},
            {"a new root holding an old one keeps it", {{"a/x", true, {}}}, {{"a", true}}, "+a{} =a/x{}"},
            // "a b" sorts between "a" and "a/x": the new root still takes in
            // the one ticked inside it before.
            {"a new root takes in a newer one", {{"a b", true, {}}}, {{"a/x", true}, {"a", true}}, "+a{} =a b{}"},
        };
        for (const auto& c : cases) {
            Bed bed;
            for (const Root& r : c.roots)
                bed.dialog.tree()->addExistingRoot(bed.abs(r.path), bed.absolute(r.exclusions), r.checked);
            bed.dialog.tree()->addRoot(bed.dir.path(), QString());
            QOvScriptedBoxSeam boxes;
            for (const Tick& t : c.ticks) {
                QTreeWidgetItem* item = bed.item(t.path);
                QVERIFY2(item, t.path);
                item->setCheckState(0, t.on ? Qt::Checked : Qt::Unchecked);
            }
            QVERIFY2(boxes.boxes().isEmpty(), c.name);
            QVERIFY2(bed.dialog.tree()->changed() == !c.ticks.isEmpty(), c.name);
            QCOMPARE(bed.changes(), QString(c.changes));
        }
    }

    // A folder unticked and ticked again leaves nothing behind; listed
    // folders show the state of their nearest registered parent.
    void retickLeavesNoTraceAndChildrenFollowTheirRoot()
    {
        Bed bed;
        bed.dialog.tree()->addExistingRoot(bed.abs("a"), bed.absolute({{"a/y", 0}}), true);
        bed.dialog.tree()->addRoot(bed.dir.path(), QString());
        QCOMPARE(bed.item("a")->checkState(0), Qt::Checked);
        QCOMPARE(bed.item("a/x/deep")->checkState(0), Qt::Checked);
        QCOMPARE(bed.item("a/y")->checkState(0), Qt::Unchecked);
        QCOMPARE(bed.item("b")->checkState(0), Qt::Unchecked);
        const auto before = bed.dialog.tree()->entries().keys();
        bed.item("a/x")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(bed.item("a/x/deep")->checkState(0), Qt::Unchecked);
        bed.item("a/x")->setCheckState(0, Qt::Checked);
        QCOMPARE(bed.dialog.tree()->entries().keys(), before);
        QCOMPARE(bed.changes(), QString("=a{a/y:0}"));
    }

    // Customize mode: the root is the one top-level entry, checked; an
    // unticked sub-folder becomes its Added exclusion, a re-ticked old one
    // Removed.
    void customizeModeEditsOneRoot()
    {
        Bed bed(true);
        QCOMPARE(bed.dialog.windowTitle(), QString("Customize Your Sync Folders"));
        bed.dialog.addCustomizedRoot(bed.abs("a"), bed.absolute({{"a/y", 0}}));
        QCOMPARE(bed.dialog.tree()->topLevelItemCount(), 1);
        QCOMPARE(bed.dialog.tree()->topLevelItem(0)->checkState(0), Qt::Checked);
        bed.item("a/x")->setCheckState(0, Qt::Unchecked);
        bed.item("a/y")->setCheckState(0, Qt::Checked);
        QCOMPARE(bed.changes(), QString("=a{a/x:1,a/y:2}"));
    }

    // The add dialog: a well-known folder once at top level under its
    // known name, not again below the drive; the fixed drives of the mount
    // table; the texts and size.
    void addDialogShowsDefaultFoldersOnceAndFixedDrives()
    {
        QOvFakeDrives drives;
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"Docs/letters", "Documents", "other"}));
        QOvAddRootFolderDialog dialog(nullptr, false);
        QCOMPARE(dialog.windowTitle(), QString("Add New Sync Folders"));
        QCOMPARE(dialog.minimumSize(), QSize(400, 420));
        QVERIFY(dialog.findChild<QLabel*>()->text() == "Select the folders you want to back up.");
        QOvCrawlWaiter waiter(dialog.tree());
        dialog.addDefaultFolder(9, dir.path() + "/Docs", QVariantMap());
        dialog.addDefaultFolder(8, dir.path() + "/Documents", QVariantMap());
        dialog.addFixedDrives(drives.sources);
        QTreeWidgetItem* home = dialog.tree()->addRoot(dir.path(), QString());
        dialog.show();
        QVERIFY(waiter.settle());
        QStringList tops;
        for (int i = 0; i < dialog.tree()->topLevelItemCount(); ++i)
            tops << dialog.tree()->topLevelItem(i)->text(0);
        QCOMPARE(tops, (QStringList{"Documents  (\"Docs\" folder)", "Pictures  (\"Documents\" folder)", "/", "data",
                                    QDir(dir.path()).dirName()}));
        QCOMPARE(dialog.tree()->topLevelItem(0)->childCount(), 1);
        dialog.tree()->expandItem(home);
        QVERIFY(waiter.settle());
        QCOMPARE(childNames(home), QStringList{"other"});
        QVERIFY(!ov1SaveScreenshot(&dialog, "add_sync_folders_dialog").isEmpty());
        QVERIFY(!dialog.tree()->changed());
    }
};

OV1_GUI_TEST(QOvFolderCustomizeTreeTest)
#include "QOvFolderCustomizeTreeTest.moc"
