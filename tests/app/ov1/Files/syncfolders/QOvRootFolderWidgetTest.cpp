#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "QOvAddRootFolderDialog.h"
#include "QOvFolderCustomizeTree.h"
#include "QOvGuiTest.h"
#include "OvRootFolderSyncCompleteListener.h"
#include "QOvManageListTestBed.h"
#include "QOvQuotaManagementWidget.h"
#include "QOvRootFolderItem.h"
#include "QOvRootFolderWidget.h"

// The manage-sync-folders list: its rows, the nesting of the user's folders,
// the monitored-path test, and what Ok writes to the core (and in which
// order) or refuses.
class QOvRootFolderWidgetTest : public QObject
{
    Q_OBJECT

    static QMap<QString, QString> userFolders()
    {
        return {{"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}, {"PICTURES", "Documents/Pictures"},
                {"MUSIC", "Music"},     {"VIDEOS", "Videos"}};
    }

    // The list with one folder "Recipes" that another computer syncs at
    // otherPath.
    static QOvRootFolderItem* foreignRow(QOvManageListTestBed& bed, const QString& otherPath)
    {
        bed.addRoot("/root/recipes", "Recipes", 0, {{"/ws/other", otherPath}});
        bed.makeList();
        bed.announce("/root/recipes");
        return bed.row("Recipes");
    }

private slots:
    // The placeholders and the account's folders sort by kind: Documents,
    // Pictures, Music, Videos, Desktop, mobile photos, Carrystash, then
    // ordinary folders. Pictures inside Documents becomes an exclusion of
    // Documents to add, so it is not backed up twice.
    void rowsInOrderAndNestedUserFolders()
    {
        QOvManageListTestBed bed(userFolders());
        bed.addRoot("/root/projects", "Projects", 0, {{"/ws/here", bed.path("Projects")}});
        bed.addRoot("/root/stash", "Carrystash", 3, {{"/ws/here", bed.path("Documents/Carrystash")}});
        bed.addRoot("/root/photos", "Mobile Photos", 4, {});
        bed.makeList();
        for (const QString id : {"/root/projects", "/root/stash", "/root/photos"})
            bed.announce(id);

        QCOMPARE(bed.list->rootFolderItems().size(), 8);
        QList<int> types;
        for (QOvRootFolderItem* row : bed.list->rootFolderItems())
            types << row->folderType();
        QCOMPARE(types, (QList<int>{9, 8, 7, 6, 5, 4, 3, 0}));

        QOvRootFolderItem* documents = bed.list->rootFolderItems().first();
        QCOMPARE(documents->path(), bed.path("Documents"));
        // The mobile photos folder, which the core maps by itself inside
        // Pictures, is left out of both.
        const QString photos = bed.path("Documents/Pictures/Mobile Photos");
        QCOMPARE(documents->exclusions(), (QVariantMap{{bed.path("Documents/Pictures"), int(QOvRootFolderItem::Added)},
                                                       {photos, int(QOvRootFolderItem::Added)}}));
        QCOMPARE(bed.row("Pictures")->exclusions(), (QVariantMap{{photos, int(QOvRootFolderItem::Added)}}));
        QVERIFY(documents->isHidden());
        QVERIFY(documents->isNew());
        QCOMPARE(documents->checkState(), Qt::Unchecked);
        // Only the ordinary folder synced here is shown; the hint goes.
        QVERIFY(!bed.row("Projects")->isHidden());
        QVERIFY(bed.list->emptyHint()->isHidden());
    }

    // The web-documents and mobile-photos folders are proposed under their
    // display name, which any computer of the account may set: as a local
    // name directly in Documents or Pictures, and nowhere when that place
    // would be reached through a link.
    void specialFolderProposedInsideTheUsersFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("relative");  // below this home; "-" for no proposal
        QTest::newRow("plain") << "Carrystash" << 3 << "Documents/Carrystash";
        QTest::newRow("climbs to autostart") << "../.config/autostart" << 3 << "Documents/.._.config_autostart";
        QTest::newRow("parent") << ".." << 4 << "Documents/Pictures/__";
        QTest::newRow("absolute") << "/etc/cron.d" << 4 << "Documents/Pictures/_etc_cron.d";
        QTest::newRow("empty") << "" << 3 << "Documents/_";
        QTest::newRow("a link stands there") << "Linked" << 3 << "-";
    }
    void specialFolderProposedInsideTheUsersFolder()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QString, relative);
        QOvManageListTestBed bed(userFolders());
        QVERIFY(QDir().mkpath(bed.path(".config/autostart")));
        QVERIFY(QFile::link(bed.path(".config/autostart"), bed.path("Documents/Linked")));
        bed.addRoot("/root/special", name, type, {});
        bed.makeList();
        bed.announce("/root/special");
        QOvRootFolderItem* row = nullptr;
        for (QOvRootFolderItem* item : bed.list->rootFolderItems()) {
            if (item->folderId() == "/root/special")
                row = item;
        }
        QVERIFY(row);
        QCOMPARE(row->path(), relative == "-" ? QString() : bed.path(relative));
    }

    void translateForeignPath_data()
    {
        QTest::addColumn<QString>("foreign");
        QTest::addColumn<QString>("relative");  // below this home; "-" for no proposal
        QTest::newRow("windows home") << "C:\\Users\\bob\\Documents\\Taxes" << "Documents/Taxes";
        QTest::newRow("old windows home") << "D:\\Documents and Settings\\bob\\Music" << "Music";
        QTest::newRow("unix home") << "/home/bob/Pictures/2020" << "Pictures/2020";
        QTest::newRow("the home itself") << "/home/bob" << "";
        QTest::newRow("another drive") << "D:\\Data\\x" << "-";
        QTest::newRow("outside homes") << "/srv/share" << "-";
        QTest::newRow("climbs out of the home") << "C:\\Users\\bob\\..\\..\\Windows" << "-";
        QTest::newRow("climbs into another home") << "/home/bob/../alice/x" << "-";
        QTest::newRow("empty") << "" << "-";
    }
    void translateForeignPath()
    {
        QFETCH(QString, foreign);
        QFETCH(QString, relative);
        QOvManageListTestBed bed;
        const QString expected =
            relative == "-" ? QString()
                            : QDir::toNativeSeparators(QDir::cleanPath(bed.home.path() + "/" + relative));
        QCOMPARE(QOvRootFolderWidget::translateForeignPath(foreign), expected);
    }

    // A folder of another computer not yet synced here is proposed at the
    // same place in this user's home, and the row shows as a remote one.
    void foreignFolderIsProposedInThisHome()
    {
        QOvManageListTestBed bed;
        QOvRootFolderItem* row = foreignRow(bed, "C:\\Users\\bob\\Recipes");
        QVERIFY(row);
        QCOMPARE(row->path(), bed.path("Recipes"));
        QCOMPARE(row->checkState(), Qt::Unchecked);
        QVERIFY(!row->isLocal());
        QCOMPARE(row->mappings().keys(), QStringList{"/ws/other"});
        QCOMPARE(row->mappings().value("/ws/other").toList().value(1).toString(), QString("Laptop"));
    }

    void isAlreadyMonitored_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ignore");
        QTest::addColumn<bool>("monitored");
        QTest::addColumn<QString>("detail");  // in the warning; "" for none
        QTest::newRow("the root itself") << "A" << "" << true << "'%1/A'";
        QTest::newRow("inside a root") << "A/sub/deeper" << "" << true
                                       << "Folder '%1/A/sub/deeper' is being monitored by the root folder '%1/A'.";
        QTest::newRow("inside an exclusion") << "A/skip/sub" << "" << false << "";
        QTest::newRow("inside a dropped exclusion") << "A/back/sub" << "" << true
                                                    << "Folder '%1/A/back/sub' is being monitored by the root folder '%1/A'.";
        QTest::newRow("a root inside the path") << "" << "" << false << "";
        QTest::newRow("unrelated") << "B" << "" << false << "";
        QTest::newRow("the root being moved") << "A/sub" << "A" << false << "";
        QTest::newRow("an unchecked root") << "U/sub" << "" << false << "";
    }
    // Only the path and its ancestors count; an exclusion on the way up
    // ends the walk. The warning unchecks the row it was asked for.
    void isAlreadyMonitored()
    {
        QFETCH(QString, path);
        QFETCH(QString, ignore);
        QFETCH(bool, monitored);
        QFETCH(QString, detail);
        QOvManageListTestBed bed;
        const QString a = bed.path("A");
        QOvFakeRecord& root = bed.addRoot("/root/a", "A", 0, {{"/ws/here", a}});
        root.exclusions = {L"skip"};
        bed.addRoot("/root/u", "U", 0, {{"/ws/other", bed.path("U")}});
        bed.makeList();
        bed.announce("/root/a");
        bed.announce("/root/u");
        QOvRootFolderItem* rowA = bed.row("A");
        QVariantMap exclusions = rowA->exclusions();
        QCOMPARE(exclusions.value(a + "/skip").toInt(), int(QOvRootFolderItem::Unchanged));
        exclusions.insert(a + "/back", int(QOvRootFolderItem::Removed));
        rowA->setExclusions(exclusions);

        const QString full = path.isEmpty() ? bed.home.path() : bed.path(path);
        const QString ignorePath = ignore.isEmpty() ? QString() : bed.path(ignore);
        QCOMPARE(bed.list->isAlreadyMonitored(full, ignorePath, nullptr, false), monitored);
        QVERIFY(bed.boxes.boxes().isEmpty());

        // Asked with the message for a checked row of its own.
        auto* probe = new QOvRootFolderItem;
        probe->setName("probe");
        probe->setLocalEntry({"/ws/here", "This PC", 1, full});
        probe->setFolderType(0);
        probe->setHidden(true);
        bed.list->rowModel()->appendRow(probe);
        QCOMPARE(bed.list->isAlreadyMonitored(full, ignorePath, probe, true), monitored);
        QCOMPARE(probe->checkState(), monitored ? Qt::Unchecked : Qt::Checked);
        if (monitored) {
            QCOMPARE(bed.boxes.boxes().size(), 1);
            QCOMPARE(bed.boxes.boxes().first().title, QString("Cannot Sync to Path"));
            QVERIFY2(bed.boxes.boxes().first().text.contains(detail.arg(bed.home.path())),
                     qPrintable(bed.boxes.boxes().first().text));
        } else {
            QVERIFY(bed.boxes.boxes().isEmpty());
        }
    }

    // Ok removes, then adds, then changes: an unticked synced folder is
    // unsynced once; a ticked placeholder becomes a new sync folder with
    // only its exclusions to add; a folder of another computer ticked here
    // is added at its proposed place; an untouched folder is not saved.
    void acceptRemovesAddsAndChangesInOrder()
    {
        QOvManageListTestBed bed(userFolders());
        QDir().mkpath(bed.path("Old"));
        QDir().mkpath(bed.path("Kept"));
        bed.addRoot("/root/old", "Old", 0, {{"/ws/here", bed.path("Old")}});
        bed.addRoot("/root/kept", "Kept", 0, {{"/ws/here", bed.path("Kept")}});
        bed.addRoot("/root/recipes", "Recipes", 0, {{"/ws/other", "/home/bob/Recipes"}});
        bed.makeList();
        for (const QString id : {"/root/old", "/root/kept", "/root/recipes"})
            bed.announce(id);
        bed.complete();

        bed.boxes.answer(QMessageBox::Yes);
        bed.row("Old")->setCheckStateTracked(Qt::Unchecked);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().title, QString("Stop Backing Up Folder?"));
        QVERIFY(bed.boxes.boxes().first().text.contains("'Old'"));
        QVERIFY(bed.row("Old")->isHidden());

        QOvRootFolderItem* documents = bed.row("Documents");
        QVariantMap exclusions = documents->exclusions();
        exclusions.insert(bed.path("Documents/Unchanged"), int(QOvRootFolderItem::Unchanged));
        exclusions.insert(bed.path("Documents/Dropped"), int(QOvRootFolderItem::Removed));
        documents->setExclusions(exclusions);
        documents->setCheckStateTracked(Qt::Checked);

        QOvRootFolderItem* recipes = bed.row("Recipes");
        recipes->setTouched(true);
        recipes->setCheckStateTracked(Qt::Checked);
        QCOMPARE(bed.boxes.boxes().size(), 1);

        QVERIFY(bed.writes().isEmpty());
        bed.list->slot_accept();
        QCOMPARE(bed.writes().join('\n'),
                 (QStringList{QStringLiteral("unsyncFolder(%1,/root/old)").arg(bed.path("Old")),
                              "newRootFolder(/ws/here)", "setExcluded(/new/1,Pictures,1)",
                              QStringLiteral("addRootFolder(/ws/here,/new/1,%1)").arg(bed.path("Documents")),
                              "saveRecord(/new/1)",
                              QStringLiteral("addRootFolder(/ws/here,/root/recipes,%1)").arg(bed.path("Recipes")),
                              "saveRecord(/root/recipes)"}).join('\n'));
        QCOMPARE(bed.folders().record(L"/new/1")->displayName, std::wstring(L"Documents"));
        QCOMPARE(bed.folders().record(L"/new/1")->folderType, 9);
        QVERIFY(bed.boxes.boxes().size() == 1);
    }

    // The question names the folder as typed: markup stays text, and "%1"
    // in the name is not filled.
    void stopBackingUpShowsTheNameAsTyped()
    {
        QOvManageListTestBed bed(userFolders());
        const QString name = QStringLiteral("<b>%1</b> & co");
        bed.addRoot("/root/odd", name, 0, {{"/ws/here", bed.path("Odd")}});
        bed.makeList();
        bed.announce("/root/odd");
        bed.boxes.answer(QMessageBox::No);
        bed.row(name)->setCheckStateTracked(Qt::Unchecked);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(QOvScriptedBoxSeam::shownText(bed.boxes.boxes().first().text),
                 QStringLiteral("Do you want to stop backing up folder '<b>%1</b> & co' from this computer?\n"
                                "(This will not delete any files from your computer)"));
    }

    // No to "Stop Backing Up Folder?" ticks the row again; nothing is
    // written on Ok. Unticking a row that is not synced yet asks nothing.
    void answeringNoKeepsTheFolder()
    {
        QOvManageListTestBed bed(userFolders());
        bed.addRoot("/root/old", "Old", 0, {{"/ws/here", bed.path("Old")}});
        bed.makeList();
        bed.announce("/root/old");
        bed.boxes.answer(QMessageBox::No);
        bed.row("Old")->setCheckStateTracked(Qt::Unchecked);
        QCOMPARE(bed.row("Old")->checkState(), Qt::Checked);
        QVERIFY(!bed.row("Old")->isHidden());

        bed.row("Music")->setCheckStateTracked(Qt::Checked);
        bed.row("Music")->setCheckStateTracked(Qt::Unchecked);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        bed.list->slot_accept();
        QVERIFY2(bed.writes().isEmpty(), qPrintable(bed.writes().join('\n')));
    }

    // A folder the core refuses is named in one "Cannot Sync to Path" box
    // with the reason, is not saved, and the other folders still go in.
    void refusedFolderIsReportedAndTheOthersApplied()
    {
        QOvManageListTestBed bed(userFolders());
        bed.addRoot("/root/kept", "Kept", 0, {{"/ws/here", bed.path("Kept")}});
        bed.makeList();
        bed.announce("/root/kept");
        bed.folders().record(L"/ws/here")->addRootStatus = 7;

        bed.row("Music")->setCheckStateTracked(Qt::Checked);
        QOvRootFolderItem* keptRow = bed.row("Kept");
        keptRow->setExclusions({{bed.path("Kept/Cache"), int(QOvRootFolderItem::Added)}});
        keptRow->setTouched(true);
        bed.list->slot_accept();

        QCOMPARE(bed.writes().join('\n'),
                 (QStringList{"newRootFolder(/ws/here)",
                              QStringLiteral("addRootFolder(/ws/here,/new/1,%1)").arg(bed.path("Music")),
                              "setExcluded(/root/kept,Cache,1)",
                              QStringLiteral("excludeFolder(%1)").arg(bed.path("Kept/Cache")),
                              "saveRecord(/root/kept)"}).join('\n'));
        QCOMPARE(bed.boxes.boxes().size(), 1);
        const QOvScriptedBoxSeam::Box box = bed.boxes.boxes().first();
        QCOMPARE(box.title, QString("Cannot Sync to Path"));
        QVERIFY2(box.text.contains(bed.path("Music")) && box.text.contains("status 7"), qPrintable(box.text));
        QVERIFY(!box.text.contains(bed.path("Kept")));
    }

    // A folder ticked in the picker becomes a new, ticked, current row; the
    // placeholders it covers go.
    void pickedFolderReplacesCoveredPlaceholders()
    {
        QOvManageListTestBed bed({{"DOCUMENTS", "Documents"}, {"MUSIC", "Music"}});
        QDir().mkpath(bed.path("Other"));
        bed.addRoot("/root/other", "Other", 0, {{"/ws/here", bed.path("Other")}});
        bed.makeList();
        bed.announce("/root/other");
        QOvAddRootFolderDialog dialog(nullptr, false);
        dialog.tree()->setDriveSources(bed.drives.sources);
        dialog.tree()->addRoot(bed.home.path(), QString())->setCheckState(0, Qt::Checked);
        QVERIFY(bed.boxes.boxes().isEmpty());
        bed.list->handleTreeChange(&dialog);

        const QString name = QDir(bed.home.path()).dirName();
        QCOMPARE(bed.rowNames(), (QStringList{"Other", name}));
        QOvRootFolderItem* row = bed.row(name);
        QVERIFY(row->isNew() && row->isLocal() && row->isCurrent() && !row->isHidden());
        QCOMPARE(row->checkState(), Qt::Checked);
        QCOMPARE(row->path(), bed.home.path());
    }

    // A list made before this computer had its workspace (the set-up
    // wizard's) adds its folders to the workspace made meanwhile; with still
    // none, Ok says so instead of dropping the folder silently.
    void localWorkspaceMadeAfterTheList()
    {
        QOvManageListTestBed bed({{"MUSIC", "Music"}});
        bed.folders().record(L"/ws/here")->local = false;
        bed.makeList();
        bed.row("Music")->setCheckStateTracked(Qt::Checked);
        bed.list->slot_accept();
        QVERIFY(bed.writes().isEmpty());
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QVERIFY(bed.boxes.boxes().first().text.contains(bed.path("Music")));

        bed.folders().record(L"/ws/here")->local = true;
        bed.list->slot_accept();
        QCOMPARE(bed.writes().filter("addRootFolder(").join('\n'),
                 QStringLiteral("addRootFolder(/ws/here,/new/1,%1)").arg(bed.path("Music")));
    }

    // A kept root of the picker that no row holds is logged and skipped;
    // the entries after it are still applied.
    void keptRootWithoutRowIsSkipped()
    {
        QOvManageListTestBed bed;
        const QString zed = bed.path("Zed");
        QDir().mkpath(zed);
        bed.addRoot("/root/zed", "Zed", 0, {{"/ws/here", zed}});
        bed.makeList();
        bed.announce("/root/zed");
        QOvRootFolderItem* row = bed.row("Zed");
        // A row the user changed and that is out of sight: applying its
        // entry shows it again.
        row->setTouched(true);
        row->setHidden(true);

        QOvAddRootFolderDialog dialog(nullptr, true);
        // Sorted before Zed, so the walk meets it first.
        dialog.tree()->addExistingRoot(bed.path("Gone"), {}, true);
        dialog.tree()->addExistingRoot(zed, {}, true);
        bed.list->handleTreeChange(&dialog);

        QVERIFY(!row->isHidden());
        QVERIFY(row->isCurrent());
        bool logged = false;
        for (const QString& line : bed.files->shell.loggedLines())
            logged = logged || line.contains(QStringLiteral("failed to find matching root for \"%1\"").arg(bed.path("Gone")));
        QVERIFY(logged);
    }
    // A folder that reaches Ok at a place no sync folder may be (here the
    // data folder) is refused there too, whatever path led to it.
    void destinationIsCheckedAtOk()
    {
        QOvManageListTestBed bed;
        QOvRootFolderItem* recipes = foreignRow(bed, "/home/bob/Recipes");
        recipes->setPath(bed.files->shell.dataDir + "/Recipes");
        recipes->setTouched(true);
        recipes->setCheckStateTracked(Qt::Checked);
        bed.list->slot_accept();
        QVERIFY2(bed.writes().isEmpty(), qPrintable(bed.writes().join('\n')));
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QVERIFY(bed.boxes.boxes().first().text.contains("protected system folder"));
    }

    // The wizard's list (flags 5) hears once whether the account had sync
    // folders: "none", or the first folder of another computer; only its
    // own registration is dropped when it goes.
    void userRootSignals()
    {
        QOvManageListTestBed bed;
        bed.addRoot("/root/laptop", "Laptop Stuff", 0, {{"/ws/other", "/home/bob/Stuff"}});
        auto* quota = new QOvQuotaManagementWidget(nullptr, &bed.files->shell, 5);
        bed.prepare(quota->rootFolderWidget(), true);
        QSignalSpy none(quota, &QOvQuotaManagementWidget::sig_receivedNoUserRoots);
        QSignalSpy some(quota, &QOvQuotaManagementWidget::sig_receivedUserRoot);
        OV::OvRootFolderSyncCompleteListener* listener = bed.folders().rootFolderSyncListener();
        QVERIFY(listener);

        listener->rootFolderSyncComplete(false);
        QVERIFY(none.wait(5000));
        bed.folders().announceFolder(bed.rootView, L"/root/laptop", 0);
        bed.folders().drain();
        QCOMPARE(some.size(), 1);
        listener->rootFolderSyncComplete(true);
        QCoreApplication::processEvents();
        QCOMPARE(some.size(), 1);

        // The dialog's list (flags 11) leaves the wizard's registration.
        bed.makeList(11, false);
        bed.list.reset();
        QCOMPARE(bed.log().callsTo("unregisterForRootFolderSyncCompletion").size(), 0);
        delete quota;
        QCOMPARE(bed.log().callsTo("unregisterForRootFolderSyncCompletion").size(), 1);
    }
};

OV1_GUI_TEST(QOvRootFolderWidgetTest)
#include "QOvRootFolderWidgetTest.moc"
