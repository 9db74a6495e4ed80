/*
 * Builds single rows in a chosen state, puts them in a test list that records the calls made to
 * it, and drives each row's editor by invoking its slots by name. Results are read back from the
 * item, from the editor's visible elements, from the list's recorded calls and from scripted
 * message boxes. The folder chooser is a static hook of the editor class, replaced by a lambda
 * that returns a fixed path, so no real file dialog opens. The last test goes further and operates
 * the real customize dialog while it is modal.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include "QOvGuiTest.h"
#include "QOvRootFolderEditor.h"
#include "QOvRootFolderItem.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSyncFoldersTestBed.h"

// The manage list's rows: what each row's editor shows, its links, and the
// folder it accepts as a new local destination.
class QOvRootFolderEditorTest : public QObject
{
    Q_OBJECT

    static QVariantList entry(const QString& id, const QString& name, const QString& path)
    {
        // The order is computer id, computer name, a number and the local path, the same for the
        // local entry and for each mapping.
        return QVariantList{id, name, 1, path};
    }

    // A row "Docs" of this computer ("here"), held also by the computers
    // named in others.
    static QOvRootFolderItem* row(const QString& path, bool checked, const QStringList& others, bool local,
                                  bool isNew)
    {
        auto* item = new QOvRootFolderItem;
        item->setName("Docs");
        item->setLocalEntry(entry("here", "This PC", path));
        QVariantMap mappings;
        // The local entry is set on every row, but this computer joins the mappings only when the
        // row is checked. A checked row with {"Laptop"} therefore has the keys "here" and
        // "ws-Laptop", while an unchecked one has just "ws-Laptop" and counts as held elsewhere.
        if (checked)
            mappings.insert("here", entry("here", "This PC", path));
        for (const QString& other : others)
            mappings.insert("ws-" + other, entry("ws-" + other, other, "/elsewhere/" + other));
        item->setMappings(mappings);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        item->setLocal(local);
        item->setNew(isNew);
        return item;
    }

    // Lists the names of the elements the editor has not hidden, in enum order, with "computers"
    // last. The test tables rely on that order, since they compare whole lists.
    static QStringList shown(QOvRootFolderEditor* editor)
    {
        // Indexed by the editor's Element values, so the order must match that enum. Title and
        // size keep their places here although the loop starts at Path; without them each name
        // would be off by two.
        static const char* const names[] = {"title", "size", "path", "replicate", "willReplicate",
                                            "beingReplicated", "stopReplicating", "stopBackup", "dontBackUp",
                                            "changeFolder", "exclude"};
        QStringList out;
        for (int e = QOvRootFolderEditor::Path; e < QOvRootFolderEditor::ElementCount; ++e) {
            // isHidden() reports the widget's own hidden state, so the answer does not depend on
            // whether its parents are on screen.
            if (!editor->element(QOvRootFolderEditor::Element(e))->isHidden())
                out << names[e];
        }
        if (!editor->workspaceList()->isHidden())
            out << "computers";
        return out;
    }

    // Compares against the label's full text, so a title shortened to fit a narrow row still
    // matches.
    static QString title(QOvRootFolderEditor* editor)
    {
        return static_cast<QOvRootFolderElidedLabel*>(editor->element(QOvRootFolderEditor::Title))->fullText();
    }

private slots:
    // QtTest calls this after each test function. The choosers set below capture local variables
    // by reference, and the hook is static, so one left in place would outlive what it refers to.
    void cleanup() { QOvRootFolderEditor::setDirectoryChooser(nullptr); }

    // The current row shows the details and links its state calls for;
    // any other row only its title line.
    void elementsFollowTheRowsState()
    {
        // The title depends on the check mark and the other computers: unchecked gives "remote
        // folder", checked alone "local folder", checked with others "present on multiple
        // computers". A new row offers dontBackUp in place of stopBackup, changeFolder appears for
        // the checked row that is not local yet, and exclude appears on the checked rows.
        const struct {
            const char* name;
            bool checked;
            QStringList others;
            bool local;
            bool isNew;
            const char* title;
            QStringList shown;
        } cases[] = {
            {"synced here only", true, {}, true, false, "Docs  (local folder)", {"path", "stopBackup", "exclude"}},
            {"new here", true, {}, true, true, "Docs  (local folder)", {"path", "dontBackUp", "exclude"}},
            {"synced on two", true, {"Laptop"}, true, false, "Docs  (present on multiple computers)",
             {"beingReplicated", "stopReplicating", "exclude", "computers"}},
            {"to be replicated here", true, {"Laptop"}, false, false, "Docs  (present on multiple computers)",
             {"willReplicate", "stopReplicating", "changeFolder", "exclude", "computers"}},
            {"held elsewhere", false, {"Laptop"}, false, false, "Docs  (remote folder)", {"replicate", "computers"}},
            {"held on two elsewhere", false, {"Laptop", "Tower"}, false, false, "Docs  (remote folder)",
             {"replicate", "computers"}},
        };
        for (const auto& c : cases) {
            QOvTestRootFolderList list;
            QOvRootFolderItem* item = list.add(row("/home/u/Docs", c.checked, c.others, c.local, c.isNew));
            list.view.show();
            QOvRootFolderEditor* editor = list.editor(item);
            QVERIFY2(editor, c.name);
            // The row is not current yet, so no detail may show, but the title must already be
            // right.
            QCOMPARE(shown(editor), QStringList());
            QCOMPARE(title(editor), QString(c.title));
            list.setCurrentItem(item);
            QCOMPARE(shown(editor), c.shown);
            // The count includes this computer when the row is checked: "synced on two" gives 1 +
            // 1 = 2, and "held on two elsewhere" gives 2 + 0 = 2. It also holds for the rows
            // synced here only, where the computer list itself stays hidden.
            QCOMPARE(editor->workspaceList()->computerCount(), c.others.size() + (c.checked ? 1 : 0));
        }
    }

    // A press on a collapsed row makes it the current one and marks it
    // touched; the stop link unchecks it.
    void clickAndStopLink()
    {
        QOvTestRootFolderList list;
        QOvRootFolderItem* first = list.add(row("/home/u/A", true, {}, true, false));
        QOvRootFolderItem* second = list.add(row("/home/u/B", true, {}, true, false));
        list.view.show();
        // The click is sent to a real widget, so the view has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        QTest::mouseClick(list.editor(second), Qt::LeftButton);
        QVERIFY(second->isCurrent());
        QVERIFY(second->isTouched());
        QVERIFY(!first->isCurrent());
        QVERIFY(!first->isTouched());
        // Both rows are named "Docs", so this entry only proves that the list was asked exactly
        // once; the isCurrent() checks above tell which row was meant.
        QCOMPARE(list.calls, QStringList{"setCurrentItem Docs"});
        QMetaObject::invokeMethod(list.editor(second), "slot_stopSync");
        QCOMPARE(second->checkState(), Qt::Unchecked);
        // With the check mark gone and no other computer in the mappings, the title moves from
        // "local folder" to "remote folder".
        QCOMPARE(title(list.editor(second)), QString("Docs  (remote folder)"));
    }

    // The chooser's caption names the other computers that hold the folder.
    void mergeCaptionNamesTheOtherComputers()
    {
        // One case for each form of the sentence: no computer named, one, two joined by "and", and
        // three with a comma before the final "and".
        const struct {
            QStringList others;
            const char* caption;
        } cases[] = {
            {{}, "The contents of the 'Docs' folder will be merged and kept in sync with the contents of the folder "
                 "you select below."},
            {{"Alpha"}, "The contents of the 'Docs' folder from computer 'Alpha' will be merged and kept in sync "
                        "with the contents of the folder you select below."},
            {{"Alpha", "Beta"}, "The contents of the 'Docs' folder from computers 'Alpha' and 'Beta' will be merged "
                                "and kept in sync with the contents of the folder you select below."},
            {{"Alpha", "Beta", "Gamma"},
             "The contents of the 'Docs' folder from computers 'Alpha', 'Beta' and 'Gamma' will be merged and kept "
             "in sync with the contents of the folder you select below."},
        };
        for (const auto& c : cases) {
            QOvTestRootFolderList list;
            QOvRootFolderItem* item = list.add(row(QString(), false, c.others, false, false));
            QString caption;
            QString start;
            // An empty result stands for a cancelled choice. The caption has been captured by
            // then, and the row must keep its empty path.
            QOvRootFolderEditor::setDirectoryChooser([&](QWidget*, const QString& text, const QString& from) {
                caption = text;
                start = from;
                return QString();
            });
            QMetaObject::invokeMethod(list.editor(item), "slot_changeFolder");
            QCOMPARE(caption, QString(c.caption));
            QCOMPARE(item->path(), QString());
        }
    }

    // Every new local destination passes one test: a fixed disk, not a
    // mount point's root, no system, program or data folder; picked or
    // proposed from another computer alike.
    void destinationsAreTestedOnce()
    {
        QTemporaryDir home;
        QTemporaryDir data;
        QVERIFY(makeFolders(home.path(), {"Docs"}));
        QOvFakeDrives drives;
        // The %1 in these texts stays open in the table and is filled with the case's path at the
        // comparison, so "/media/usb" appears in the expected message in its place.
        const QString fixedOnly = "Cannot sync to the specified path (%1)\n\nBrimwater can only sync to fixed drives on your computer.";
        const QString rootText = "You cannot sync '%1' since it may contain important system files.  Please choose a subfolder instead.";
        const QString protectedText = "Brimwater cannot sync to the specified path (%1) because it is a protected system folder.";
        const struct {
            const char* name;
            QString path;
            QString title;
            QString text;
        } cases[] = {
            {"drive root", "/", "Cannot sync /", rootText},
            {"mount root", "/media/data", "Cannot sync /media/data", rootText},
            {"system folder", "/usr/share", "Cannot Sync to Path", protectedText},
            {"data folder", data.path() + "/sub", "Cannot Sync to Path", protectedText},
            {"usb mount", "/media/usb", "Cannot Sync to Path", fixedOnly},
            {"network share", "/mnt/nfs/x", "Cannot Sync to Path", fixedOnly},
            {"home sub-folder", home.path() + "/Docs", QString(), QString()},
        };
        for (const auto& c : cases) {
            // Each path is tried by two routes. When proposed, it is already the row's local path
            // and slot_startFullSync has to accept it; otherwise the row starts with no path and
            // slot_changeFolder gets it from the chooser.
            for (bool proposed : {false, true}) {
                QOvTestRootFolderList list;
                list.drives = drives.sources;
                // The "data folder" case asks for "/sub" below this path, so protection must reach
                // below the folder named here. That sub-folder is never created, so the refusal
                // cannot depend on its existence.
                list.protectedFolders = QStringList{data.path()};
                QOvRootFolderItem* item =
                    list.add(row(proposed ? c.path : QString(), false, {"Laptop"}, false, false));
                QOvRootFolderEditor::setDirectoryChooser(
                    [&](QWidget*, const QString&, const QString&) { return c.path; });
                // Made anew for each attempt, so the box count starts at zero and a refusal must
                // add exactly one.
                QOvScriptedBoxSeam boxes;
                QMetaObject::invokeMethod(list.editor(item), proposed ? "slot_startFullSync" : "slot_changeFolder");
                const bool accepted = c.title.isEmpty();
                QVERIFY2(boxes.boxes().size() == (accepted ? 0 : 1), c.name);
                if (!accepted) {
                    QCOMPARE(boxes.boxes().first().title, c.title);
                    QCOMPARE(boxes.boxes().first().text, c.text.arg(c.path));
                    QCOMPARE(item->checkState(), Qt::Unchecked);
                    // A refusal leaves the path as it was: still the proposed one, or still empty
                    // when it came from the chooser.
                    QCOMPARE(item->path(), proposed ? c.path : QString());
                    // Refused before the list is consulted, so neither the monitored question nor
                    // a size request may have been recorded.
                    QVERIFY2(list.calls.isEmpty(), c.name);
                } else if (proposed) {
                    QCOMPARE(item->checkState(), Qt::Checked);
                    QVERIFY(item->isTouched());
                } else {
                    QCOMPARE(item->path(), c.path);
                    QVERIFY(item->isTouched());
                    // The order matters: the list is first asked whether the folder is already
                    // covered, and only then is the row queued for measuring.
                    QCOMPARE(list.calls, (QStringList{"isAlreadyMonitored " + c.path, "queueSizeTasks Docs 1"}));
                }
            }
        }
        // A folder already covered by a checked row is the list's to refuse.
        QOvTestRootFolderList list;
        // Makes the test list answer that the folder is already covered. The path chosen below is
        // the one accepted in the table above, so this answer alone causes the refusal.
        list.monitored = true;
        QOvRootFolderItem* item = list.add(row(QString(), false, {"Laptop"}, false, false));
        QOvRootFolderEditor::setDirectoryChooser([&](QWidget*, const QString&, const QString&) { return home.path() + "/Docs"; });
        QMetaObject::invokeMethod(list.editor(item), "slot_changeFolder");
        QCOMPARE(item->path(), QString());
    }

    // Exclude subfolders: a folder without any says so; one held by several
    // computers asks first (the link shows on the current row).
    void excludeSubfoldersAsksFirst()
    {
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"empty", "full/sub"}));
        QOvTestRootFolderList list;
        QOvRootFolderItem* empty = list.add(row(dir.path() + "/empty", true, {}, true, false));
        QOvRootFolderItem* shared = list.add(row(dir.path() + "/full", true, {"Laptop"}, true, false));
        list.setCurrentItem(shared);
        // Making the row current is itself recorded by the list, so the log is emptied for the
        // final check that nothing was called.
        list.calls.clear();
        QOvScriptedBoxSeam boxes;
        QMetaObject::invokeMethod(list.editor(empty), "slot_chooseExclusions");
        // Queued after the first slot has run, so the No is there for the question about the
        // shared folder and not for the message about the empty one.
        boxes.answer(QMessageBox::No);
        QMetaObject::invokeMethod(list.editor(shared), "slot_chooseExclusions");
        QCOMPARE(boxes.boxes().size(), 2);
        QCOMPARE(boxes.boxes().at(0).title, QString("Exclude subfolders"));
        QCOMPARE(boxes.boxes().at(0).text, QString("The 'Docs' folder does not have any subfolders."));
        QCOMPARE(boxes.boxes().at(1).kind, QOvBoxSeam::Question);
        QVERIFY(boxes.boxes().at(1).text.startsWith("The \"Docs\" folder is present on multiple computers."));
        // Answering No must end the matter: the list hears of no change.
        QVERIFY(list.calls.isEmpty());
    }

    // Both boxes name the folder as typed: markup stays text and "%1" in
    // the name is not filled.
    void excludeSubfoldersBoxesShowTheNameAsTyped()
    {
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"empty", "full/sub"}));
        QOvTestRootFolderList list;
        // One name with every hazard: the tag and "&" would be altered if the box took them as
        // markup, and "%1" would be replaced if the name went through another arg() call after
        // being inserted.
        const QString name = QStringLiteral("<b>%1</b> & co");
        QOvRootFolderItem* empty = list.add(row(dir.path() + "/empty", true, {}, true, false));
        QOvRootFolderItem* shared = list.add(row(dir.path() + "/full", true, {"Laptop"}, true, false));
        empty->setName(name);
        shared->setName(name);
        list.setCurrentItem(shared);
        QOvScriptedBoxSeam boxes;
        QMetaObject::invokeMethod(list.editor(empty), "slot_chooseExclusions");
        boxes.answer(QMessageBox::No);
        QMetaObject::invokeMethod(list.editor(shared), "slot_chooseExclusions");
        QCOMPARE(boxes.boxes().size(), 2);
        // Compared through shownText(), that is, as the user would read it, because the raw text
        // may hold the name in escaped form.
        QCOMPARE(QOvScriptedBoxSeam::shownText(boxes.boxes().at(0).text),
                 QStringLiteral("The '<b>%1</b> & co' folder does not have any subfolders."));
        QVERIFY(QOvScriptedBoxSeam::shownText(boxes.boxes().at(1).text)
                    .startsWith(QStringLiteral("The \"<b>%1</b> & co\" folder is present on multiple computers.")));
    }

    // The link opens the customize dialog on the row's folder: the rows
    // inside it are kept out of its tree, and what the user unticks comes
    // back to the list as the root's Added exclusion.
    void excludeSubfoldersCustomizesTheRoot()
    {
        QTemporaryDir dir;
        // Of these four only "drafts" should be offered: "own" and "hidden" are rows of the list
        // themselves, and "data" is a protected folder.
        QVERIFY(makeFolders(dir.path(), {"Docs/drafts", "Docs/own", "Docs/hidden", "Docs/data"}));
        QOvFakeDrives drives;
        QOvTestRootFolderList list;
        list.drives = drives.sources;
        list.protectedFolders = QStringList{dir.path() + "/Docs/data"};
        QOvRootFolderItem* docs = list.add(row(dir.path() + "/Docs", true, {}, true, false));
        QOvRootFolderItem* own = list.add(row(dir.path() + "/Docs/own", true, {}, true, false));
        QOvRootFolderItem* hidden = list.add(row(dir.path() + "/Docs/hidden", true, {}, true, false));
        // A hidden row must keep its folder out of the tree just as a visible one does.
        hidden->setHidden(true);
        Q_UNUSED(own);
        list.setCurrentItem(docs);
        QStringList listed;
        QString title;
        // Scheduled before the slot is invoked, because the slot blocks in the modal dialog until
        // it closes. The timer fires inside the dialog's own event loop, where the dialog can be
        // found as the active modal widget.
        QTimer::singleShot(0, [&]() {
            auto* dialog = qobject_cast<QOvAddRootFolderDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            title = dialog->windowTitle();
            QTreeWidgetItem* root = dialog->tree()->topLevelItem(0);
            dialog->tree()->expandItem(root);
            // The tree lists folders asynchronously, so the child has to be waited for before the
            // names are read or a box is changed.
            QTRY_VERIFY(childNamed(root, "drafts"));
            listed = childNames(root);
            childNamed(root, "drafts")->setCheckState(0, Qt::Unchecked);
            // Ends the modal loop, which lets the slot invoked below return and hand the choice to
            // the list.
            dialog->accept();
        });
        QMetaObject::invokeMethod(list.editor(docs), "slot_chooseExclusions");
        QCOMPARE(title, QString("Customize Your Sync Folders"));
        QCOMPARE(listed.join(","), QString("drafts"));
        // One change for the root, with its exclusions in braces: unticking "drafts" gives
        // "<root>/drafts:1", where 1 is the value for Added.
        QCOMPARE(list.changes, QStringList{"0 " + dir.path() + "/Docs {" + dir.path() + "/Docs/drafts:1}"});
    }
};

OV1_GUI_TEST(QOvRootFolderEditorTest)
#include "QOvRootFolderEditorTest.moc"
