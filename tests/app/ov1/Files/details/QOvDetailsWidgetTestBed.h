// The details widget in the Files module over the fake core: the module
// started as the shell starts it, a small account announced to its folder
// tree (this computer with Documents and a sub-folder, and Deleted Files
// with a folder inside), the widget shown, and helpers that list files in
// the folder shown through the view the list opened, as the core does.
#pragma once

#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QTest>

#include "../core/QOvFilesTestBed.h"
#include "OvFolderListener.h"
#include "OvFolderViews.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderDetailsView.h"
#include "QOvFolderDetailsWidget.h"
#include "QOvFolderTreeManager.h"
#include "QOvInternalTreeFolder.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"

// What a listed row says of itself.
struct QOvDetailsRowSpec {
    bool folder = false;
    bool localCopy = true;
    bool onServer = true;
    bool bundle = false;
    int priority = 4;
    qint64 size = 2048;
    qint64 deleted = 0;
};

class QOvDetailsWidgetTestBed
{
public:
    static QString docs() { return QStringLiteral("/f/docs"); }
    static QString sub() { return QStringLiteral("/f/docs/sub"); }
    static QString bin() { return QStringLiteral("/f/bin"); }
    static QString binOld() { return QStringLiteral("/f/bin/old"); }
    static QString here() { return QStringLiteral("/ws/here"); }

    QOvDetailsWidgetTestBed()
    {
        files.core.prepareFolders = [](QOvFakeFolderModule& module) { module.setRecycleBinFolderId(L"/f/bin"); };
        files.start();
        tree = files.manager()->treeManager();
        module = files.core.folders;
        QOvFakeRecord& computer = module->addWorkspace(ovWString(here()), L"Here", true);
        computer.members.push_back(ovWString(docs()));
        QOvFakeRecord& recycle = module->addWorkspace(L"/ws/bin", L"Recycle");
        recycle.recycleBin = true;
        recycle.members.push_back(ovWString(bin()));
        announce([&] {
            module->announceWorkspace(files.workspacesView(), ovWString(here()), OV::OvFolderListener::ADDED);
            module->announceWorkspace(files.workspacesView(), L"/ws/bin", OV::OvFolderListener::ADDED);
        });
        QOvFakeRecord& documents = module->addFolder(ovWString(docs()), L"Documents");
        documents.root = true;
        documents.mappings.emplace_back(ovWString(here()), L"/home/u/docs");
        module->addFolder(ovWString(sub()), L"Sub");
        QOvFakeRecord& deleted = module->addFolder(ovWString(bin()), L"Deleted Files");
        deleted.root = true;
        deleted.folderType = 1;
        module->addFolder(ovWString(binOld()), L"Old");
        announce([&] {
            module->announceFolder(tree->foldersView(), ovWString(docs()), OV::OvFolderListener::ADDED);
            module->announceFolder(tree->foldersView(), ovWString(sub()), OV::OvFolderListener::ADDED);
            module->announceMembership(tree->foldersView(), ovWString(docs()), ovWString(sub()),
                                       OV::OvFolderListener::MEMBER_ADDED);
            module->announceFolder(tree->recycleBinView(), ovWString(bin()), OV::OvFolderListener::ADDED);
            module->announceFolder(tree->recycleBinView(), ovWString(binOld()), OV::OvFolderListener::ADDED);
            module->announceMembership(tree->recycleBinView(), ovWString(bin()), ovWString(binOld()),
                                       OV::OvFolderListener::MEMBER_ADDED);
        });
        widget = files.manager()->detailsWidget();
        widget->resize(760, 420);
        widget->show();
        QTest::qWaitForWindowExposed(widget);
    }
    QOvDetailsWidgetTestBed(const QOvDetailsWidgetTestBed&) = delete;
    QOvDetailsWidgetTestBed& operator=(const QOvDetailsWidgetTestBed&) = delete;

    // The folder made current in the tree, as a click does; its listing
    // complete with the rows given (ids under the folder, "name" each).
    void open(const QString& folderId, const QList<QPair<QString, QOvDetailsRowSpec>>& rows = {})
    {
        QOvInternalTreeFolder* folder = tree->folderItemById(folderId);
        QVERIFY2(folder, qPrintable(folderId));
        tree->selectFolderItem(folder);
        QVERIFY(model() && model()->currentId() == folderId);
        add(rows);
        announce([&] { module->announceComplete(model()->filesView()); });
        // The view a layout took shows on the next turn of the loop.
        QApplication::processEvents();
    }
    void add(const QList<QPair<QString, QOvDetailsRowSpec>>& rows)
    {
        const std::wstring parent = ovWString(model()->currentId());
        for (const auto& row : rows)
            describe(model()->currentId() + QLatin1Char('/') + row.first, row.first, row.second);
        announce([&] {
            for (const auto& row : rows)
                module->announceMembership(model()->filesView(), parent,
                                           ovWString(model()->currentId() + QLatin1Char('/') + row.first),
                                           OV::OvFolderListener::MEMBER_ADDED);
        });
        // Rows after the first listing come in a batch.
        QTRY_VERIFY_WITH_TIMEOUT(!model()->batchPending(), 10000);
    }
    QOvFakeRecord& describe(const QString& id, const QString& name, const QOvDetailsRowSpec& spec)
    {
        const std::wstring path = ovWString(id);
        QOvFakeRecord* record = module->record(path);
        if (!record)
            record = spec.folder ? &module->addFolder(path, ovWString(name)) : &module->addFile(path, ovWString(name));
        record->displayName = ovWString(name);
        record->bundle = spec.bundle;
        record->dateDeleted = spec.deleted;
        if (!spec.folder) {
            record->versions.clear();
            QOvFakeVersion version;
            version.key = L"v1";
            version.totalSize = spec.size;
            version.lastModified = 1700000000;
            version.localCopy = spec.localCopy;
            version.presentOnServer = spec.onServer;
            version.uploadPriority = spec.priority;
            record->versions.push_back(version);
        }
        return *record;
    }

    QOvFolderDetailsModel* model() const { return widget->model(); }
    QOvFolderDetailsView* view() const { return widget->view(); }
    // The view's row (column 0) of the record with that name.
    QModelIndex row(const QString& name) const
    {
        QAbstractItemModel* shown = view()->model();
        for (int r = 0; r < shown->rowCount(); ++r) {
            if (shown->index(r, 0).data().toString() == name)
                return shown->index(r, 0);
        }
        return QModelIndex();
    }
    void select(const QStringList& names)
    {
        view()->selectionModel()->clearSelection();
        for (const QString& name : names)
            view()->selectionModel()->select(row(name), QItemSelectionModel::Select);
    }

    // Queued callbacks run now.
    template <typename F>
    void announce(F&& queue)
    {
        queue();
        module->drain();
    }

    QOvScriptedBoxSeam boxes;
    QOvFilesTestBed files;
    QOvFolderTreeManager* tree = nullptr;
    QOvFakeFolderModule* module = nullptr;
    QOvFolderDetailsWidget* widget = nullptr;
};
