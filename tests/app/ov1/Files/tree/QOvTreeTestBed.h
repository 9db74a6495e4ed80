// The folder tree manager over the fake core, for the tree's tests and its
// benchmark: a host answering from the fake core and the test's own
// scripts, the scripted box seam, and helpers that raise the core's
// callbacks through the tree's folder listener the way the views do.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include <QApplication>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidgetItem>

#include "OvExportedFolder.h"
#include "OvExportedWorkspace.h"
#include "QOvFakeCore.h"
#include "QOvFakeFolders.h"
#include "QOvFakeShell.h"
#include "QOvFilesAdaptors.h"
#include "QOvFolderTreeHost.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidget.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeFolder.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"

// What a folder record says of itself.
struct QOvTreeFolderSpec {
    // Picks the view that folder() announces through: 1 the recycle bin's, 2 the deepstore's, any
    // other value the folders view.
    int type = 0;
    bool root = false;
    bool canShare = false;
    bool bundle = false;
    QStringList mappings;
};

// What a workspace record says of itself.
struct QOvTreeWorkspaceSpec {
    bool local = false;
    int icon = 0;
    bool recycleBin = false;
    bool web = false;
    bool deletedMark = false;
};

// The session: saves recorded by the name they store, refused on demand.
class QOvTreeTestSession : public QOvFakeSession
{
public:
    explicit QOvTreeTestSession(QOvFakeCallLog* log) : QOvFakeSession(log, L"user", L"User", 1) {}
    bool saveRecord(OV::OvRecord* record) override
    {
        // The name is noted before the answer is given, so a refused save is recorded too.
        savedNames.append(ovQString(record->getDisplayName()));
        return acceptSaves;
    }
    QStringList savedNames;
    bool acceptSaves = true;
};

// Answers the tree's questions from plain fields. The bed fills in the three pointers; a test sets
// the paths and the two messages to script a refusal or a lock.
class QOvTreeTestHost : public QOvFolderTreeHost
{
public:
    QOvShellInterface* shell() override { return shellInterface; }
    OV::OvFolderModule* folderModule() override { return module; }
    OV::OvSession* session() override { return sessionObject; }
    // An id with no entry gives an empty path.
    QString mappedFsPath(const QString& recordId) override { return localPaths.value(recordId); }
    bool canonicalFileName(const QString& path, QString* canonical) override
    {
        *canonical = path;
        return true;
    }
    bool validateName(const QString&, const QString& name, QString* repaired, QString* message) override
    {
        // A non-empty refusal rejects every name with that message and leaves the repaired name
        // unwritten. Otherwise the name comes back unchanged and the message is left alone.
        if (!refusal.isEmpty()) {
            *message = refusal;
            return false;
        }
        *repaired = name;
        return true;
    }
    // One text serves as both answers: the message is written either way, and the result is true
    // exactly when it is not empty.
    bool hasLockedLocalFiles(const QString&, QString* message) override
    {
        *message = locked;
        return !locked.isEmpty();
    }

    // Borrowed pointers into the bed, null until its constructor sets them.
    QOvShellInterface* shellInterface = nullptr;
    OV::OvFolderModule* module = nullptr;
    OV::OvSession* sessionObject = nullptr;
    QHash<QString, QString> localPaths;
    QString refusal;
    QString locked;
};

// Each helper first writes the fake module's record, then announces the change and drains the
// module before returning, so a test can look at the rows straight after the call.
class QOvTreeTestBed
{
public:
    explicit QOvTreeTestBed(int logLevel = 8)
    {
        // The order matters: the host is filled before the manager gets it, the workspaces view
        // needs the manager's listener, and the manager is told of that view last.
        shell.level = logLevel;
        host.shellInterface = &shell;
        host.module = &module;
        host.sessionObject = &session;
        manager = std::make_unique<QOvFolderTreeManager>(&host);
        workspacesView = module.createWorkspacesView(manager->folderListener(), nullptr);
        manager->setWorkspacesView(workspacesView);
    }
    // The manager goes first, while the views map, the host and the fakes it was built over still
    // exist.
    ~QOvTreeTestBed() { manager.reset(); }
    QOvTreeTestBed(const QOvTreeTestBed&) = delete;
    QOvTreeTestBed& operator=(const QOvTreeTestBed&) = delete;

    void workspace(const QString& id, const QString& name, const QOvTreeWorkspaceSpec& spec = {})
    {
        QOvFakeRecord& record = workspaceRecord(id, name);
        record.local = spec.local;
        record.icon = spec.icon;
        record.recycleBin = spec.recycleBin;
        record.web = spec.web;
        // The mark is only ever added: announcing the same id again without it leaves an earlier
        // mark on the record, while the other fields are overwritten.
        if (spec.deletedMark)
            record.userData["DELETED"] = L"1";
        announceWorkspace(id, OV::OvFolderListener::ADDED);
    }
    void removeWorkspace(const QString& id, const QString& name)
    {
        // Makes the record if there is none, so a computer that was never announced can be removed
        // as well.
        workspaceRecord(id, name);
        announceWorkspace(id, OV::OvFolderListener::REMOVED);
    }

    void folder(const QString& id, const QString& name, const QOvTreeFolderSpec& spec = {})
    {
        // The record must be complete before the announcement, and the view must be in the map by
        // then, because announceFolder() looks it up there.
        describe(id, name, spec);
        OV::OvView* view = spec.type == 1 ? static_cast<OV::OvView*>(manager->recycleBinView())
                           : spec.type == 2 ? static_cast<OV::OvView*>(manager->deepstoreView())
                                            : static_cast<OV::OvView*>(manager->foldersView());
        m_views.insert(id, view);
        announceFolder(id, OV::OvFolderListener::ADDED);
    }
    void updateFolder(const QString& id, const QString& name, const QOvTreeFolderSpec& spec = {})
    {
        // The update goes through the view the folder first came in, even when the spec now gives
        // another type.
        describe(id, name, spec);
        announceFolder(id, OV::OvFolderListener::UPDATED);
    }
    void removeFolder(const QString& id, const QString& name, const QOvTreeFolderSpec& spec = {})
    {
        // The view stays remembered after the removal, so a later call for this id still uses it.
        describe(id, name, spec);
        announceFolder(id, OV::OvFolderListener::REMOVED);
    }
    // The link of child to parent, in the view the parent came in (the
    // folders view for a parent never announced).
    void member(const QString& parent, const QString& child)
    {
        const std::wstring parentPath = ovWString(parent);
        QOvFakeRecord* parentRecord = module.record(parentPath);
        // A parent without a record gets one named after its own path, so a link can arrive before
        // its parent does.
        if (!parentRecord)
            parentRecord = &module.addFolder(parentPath, parentPath);
        // Nothing checks for duplicates here: linking the same pair twice lists the child twice.
        parentRecord->members.push_back(ovWString(child));
        OV::OvView* view = m_views.value(parent, manager->foldersView());
        module.announceMembership(view, parentPath, ovWString(child), OV::OvFolderListener::MEMBER_ADDED);
        module.drain();
    }

    // Callbacks about a folders view the tree did not open, though with its
    // listener; and callbacks with null records.
    void foreignViewCallbacks()
    {
        OV::OvFoldersView* foreign = nullptr;
        module.createFoldersView(manager->folderListener(), &session, foreign);
        // The first computer the module knows, or an empty id when there is none, in which case
        // the removal below is left out.
        const QString here = module.workspacePaths().empty() ? QString() : ovQString(module.workspacePaths().front());
        // The root is mapped to a computer the tree may already show, so a tree that took these
        // callbacks for its own could be seen to change.
        describe(QStringLiteral("/foreign/root"), QStringLiteral("Foreign"), {0, true, false, false, {here}});
        describe(QStringLiteral("/foreign/child"), QStringLiteral("Child"), {});
        module.announceFolder(foreign, L"/foreign/root", OV::OvFolderListener::ADDED);
        module.announceFolder(foreign, L"/foreign/child", OV::OvFolderListener::ADDED);
        module.announceMembership(foreign, L"/foreign/root", L"/foreign/child", OV::OvFolderListener::MEMBER_ADDED);
        module.announceComplete(foreign);
        if (!here.isEmpty())
            module.announceWorkspace(foreign, ovWString(here), OV::OvFolderListener::REMOVED);
        // Drained while the foreign view still exists, since the announcements above name it.
        module.drain();
        module.removeFoldersView(foreign);
    }
    void nullCallbacks()
    {
        // The slots are called directly, not through the listener. The view is a real one where a
        // record is null, so the missing record is the only thing out of order in those calls.
        OV::OvView* folders = manager->foldersView();
        manager->slot_folderAdded(nullptr, nullptr, folders);
        manager->slot_folderRemoved(nullptr, nullptr, folders);
        manager->slot_folderUpdated(nullptr, folders);
        manager->slot_workspaceAdded(nullptr, workspacesView);
        manager->slot_workspaceRemoved(nullptr, workspacesView);
        manager->slot_workspaceUpdated(nullptr, workspacesView);
        manager->slot_updatesComplete(nullptr);
        manager->slot_itemExpanded(nullptr);
        manager->slot_itemCollapsed(nullptr);
        manager->slot_editItem(nullptr);
        manager->slot_currentItemChanged(nullptr, nullptr);
        manager->slot_textChanged(QModelIndex());
        manager->slot_clipboardCutRecordsChanged({QStringLiteral("/nowhere")}, false);
    }

    // The rows, depth-first, each indented two blanks per level.
    QStringList rows() const
    {
        // Walks the items, not what is painted, so the children of collapsed rows are listed as
        // well.
        QStringList lines;
        QOvFolderTreeWidget* tree = manager->treeWidget();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            addRows(tree->topLevelItem(i), 0, lines);
        return lines;
    }
    // Builds the whole list on each call, and so counts rows under collapsed parents too.
    int rowCount() const { return rows().size(); }
    // The folder's row under the computer (null id: a special folder's).
    QTreeWidgetItem* row(const QString& folderId, const QString& workspaceId) const
    {
        QOvInternalTreeFolder* folder = manager->folderItemById(folderId);
        // An id that no computer has also gives null here, so the lookup is then the one for a
        // special folder's row. An unknown folder gives no row at all.
        QOvInternalTreeWorkspace* computer = workspaceId.isEmpty() ? nullptr : manager->workspaceById(workspaceId);
        return folder ? folder->itemForWorkspace(computer) : nullptr;
    }
    // Renames the row as a user does: the editor opened on it, the text
    // typed, Return.
    void typeName(QTreeWidgetItem* row, const QString& text)
    {
        QOvFolderTreeWidget* tree = manager->treeWidget();
        // The tree is shown on the first rename only, since openEditor() accepts just a visible
        // box.
        if (!tree->isVisible()) {
            tree->show();
            QTest::qWaitForWindowExposed(tree);
        }
        tree->setCurrentItem(row);
        manager->renameCurrentItem();
        QTextEdit* editor = openEditor();
        // When the row refuses editing, nothing is typed and nothing is reported: the test has to
        // check the name itself.
        if (!editor)
            return;
        editor->setPlainText(text);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    QTextEdit* openEditor() const
    {
        for (QTextEdit* editor : manager->treeWidget()->findChildren<QTextEdit*>(QStringLiteral("RenameEditBox"))) {
            // Skips hidden boxes, because a closed editor can remain a child of the tree until the
            // event loop deletes it.
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    }

    QStringList expandCalls() const
    {
        QStringList paths;
        // The literal's size counts its closing null, hence the minus one: 18 characters are cut.
        // "expandFoldersView(/f/a)" becomes "/f/a)" and, with the last character chopped, "/f/a".
        for (const QString& call : log.callsTo(QStringLiteral("expandFoldersView")))
            paths.append(call.mid(int(sizeof("expandFoldersView(")) - 1).chopped(1));
        return paths;
    }
    // Empties the core's log only; the two counts below read the shell's own list and keep their
    // values.
    void clearCalls() { log.clear(); }
    int stopSyncCount() const { return shell.calls.count(QStringLiteral("stopSync()")); }
    int quitCount() const { return shell.calls.count(QStringLiteral("quit()")); }

    // An account for a reader: this computer and others with their sync
    // folders a few levels deep, and the special folders.
    void populate(int computers, int depth)
    {
        const QStringList names{QStringLiteral("Workstation"), QStringLiteral("Laptop"), QStringLiteral("Studio"),
                                QStringLiteral("Den PC"), QStringLiteral("Attic")};
        // Names repeat after five computers while the ids stay distinct, so computer 5 is a second
        // "Workstation". Only computer 0 is local, and the icons run 0, 7, 14 and so on.
        for (int c = 0; c < computers; ++c)
            workspace(QStringLiteral("/ws/%1").arg(c), names.value(c % names.size()), {c == 0, c * 7});
        workspace(QStringLiteral("/ws/bin"), QStringLiteral("Recycle"), {false, 0, true});
        workspace(QStringLiteral("/ws/web"), QStringLiteral("Web"), {false, 0, false, true});
        const QStringList roots{QStringLiteral("Documents"), QStringLiteral("Pictures")};
        for (int r = 0; r < roots.size(); ++r) {
            QStringList mappings;
            // Computers alternate between the roots: with three, Documents is mapped to 0 and 2,
            // Pictures to 1. With one computer Pictures is mapped to none.
            for (int c = r; c < computers; c += 2)
                mappings.append(QStringLiteral("/ws/%1").arg(c));
            const QString rootId = QStringLiteral("/f/%1").arg(roots[r]);
            folder(rootId, roots[r], {0, true, false, false, mappings});
            QString parent = rootId;
            // Each level adds two folders and only the first gets children, so a root gains 2 ×
            // depth folders, not a doubling at each level: depth 3 gives six.
            for (int d = 0; d < depth; ++d) {
                for (int k = 0; k < 2; ++k) {
                    const QString id = QStringLiteral("%1/%2").arg(parent).arg(k);
                    // For Documents the first level reads "Doc 1.1" and "Doc 1.2", the second "Doc
                    // 2.1" and "Doc 2.2".
                    folder(id, QStringLiteral("%1 %2.%3").arg(roots[r].left(3)).arg(d + 1).arg(k + 1));
                    member(parent, id);
                }
                parent = QStringLiteral("%1/0").arg(parent);
            }
        }
        folder(QStringLiteral("/f/carry"), QStringLiteral("Carrystash"), {3, true, false, false, {}});
        folder(QStringLiteral("/f/mobile"), QStringLiteral("Mobile Photos"), {4, true, false, false, {}});
        folder(QStringLiteral("/f/deep"), QStringLiteral("Deepstore"), {2, true, false, false, {}});
        folder(QStringLiteral("/f/bin"), QStringLiteral("Deleted Files"), {1, true, false, false, {}});
        // Has type 0 and so arrives in the folders view, while its link to Deleted Files is
        // announced in the parent's view, the recycle bin's.
        folder(QStringLiteral("/f/bin/old"), QStringLiteral("Old Drafts"));
        member(QStringLiteral("/f/bin"), QStringLiteral("/f/bin/old"));
    }

    // Declared first because the module and the session below take its address; both are in turn
    // declared before the manager that uses them.
    QOvFakeCallLog log;
    QOvFakeShell shell;
    QOvFakeFolderModule module{&log};
    QOvTreeTestSession session{&log};
    QOvTreeTestHost host;
    QOvScriptedBoxSeam boxes;
    std::unique_ptr<QOvFolderTreeManager> manager;
    OV::OvWorkspacesView* workspacesView = nullptr;

private:
    QOvFakeRecord& workspaceRecord(const QString& id, const QString& name)
    {
        const std::wstring path = ovWString(id);
        QOvFakeRecord* record = module.record(path);
        if (!record)
            record = &module.addWorkspace(path, ovWString(name));
        // Always rewritten, because describe() may already have made this record with an empty
        // name for a computer that was mapped before it was announced.
        record->displayName = ovWString(name);
        return *record;
    }
    void describe(const QString& id, const QString& name, const QOvTreeFolderSpec& spec)
    {
        const std::wstring path = ovWString(id);
        QOvFakeRecord* record = module.record(path);
        if (!record)
            record = &module.addFolder(path, ovWString(name));
        record->displayName = ovWString(name);
        record->folderType = spec.type;
        record->root = spec.root;
        record->bundle = spec.bundle;
        // The mappings are replaced on each call, but a computer's member list only grows: a
        // folder no longer mapped to a computer stays listed there.
        record->mappings.clear();
        for (const QString& workspaceId : spec.mappings) {
            // The local path is built from the folder's id alone, the same on each computer:
            // "/f/Documents" gives "/home/u/f/Documents".
            record->mappings.emplace_back(ovWString(workspaceId), ovWString(QStringLiteral("/home/u") + id));
            // A computer announced later lists its root folders itself.
            const std::wstring computerPath = ovWString(workspaceId);
            QOvFakeRecord* found = module.record(computerPath);
            QOvFakeRecord& computer = found ? *found : module.addWorkspace(computerPath, std::wstring());
            // An update describes the same folder again, so the check keeps it from being listed
            // twice.
            if (std::find(computer.members.begin(), computer.members.end(), path) == computer.members.end())
                computer.members.push_back(path);
        }
    }
    void announceWorkspace(const QString& id, int change)
    {
        module.announceWorkspace(workspacesView, ovWString(id), change);
        module.drain();
    }
    void announceFolder(const QString& id, int change)
    {
        // A folder that never came through folder() is announced in the folders view.
        module.announceFolder(m_views.value(id, manager->foldersView()), ovWString(id), change);
        module.drain();
    }
    static void addRows(QTreeWidgetItem* item, int depth, QStringList& lines)
    {
        // The row's own line goes in before its children's; a row at depth 2 starts with four
        // blanks.
        lines.append(QString(depth * 2, QLatin1Char(' ')) + item->text(0));
        for (int i = 0; i < item->childCount(); ++i)
            addRows(item->child(i), depth + 1, lines);
    }

    // The view each folder was announced in, so that its updates, removal and links go through the
    // same one. Entries are never taken out.
    QHash<QString, OV::OvView*> m_views;
};
