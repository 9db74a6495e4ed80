// The Files commands over the fake core: the details test bed's account
// (this computer "Here" with Documents, Deleted Files) grown by a second
// computer "There" sharing the sync folder Pictures with Here, a Carrystash
// held by no computer and a Deepstore; the tree and the list side by side
// in one window, so that a test gives either the focus; a commands object
// on that window; the folder dialogs answered from the test.
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "../details/QOvDetailsWidgetTestBed.h"
#include "QOvFilesCommands.h"
#include "QOvFolderSelection.h"
#include "QOvFolderTreeWidget.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeWorkspace.h"
#include "QOvTask.h"

class QOvCommandsTestBed : public QOvDetailsWidgetTestBed
{
public:
    static QString pics() { return QStringLiteral("/f/pics"); }
    static QString carry() { return QStringLiteral("/f/carry"); }
    static QString deep() { return QStringLiteral("/f/deep"); }
    static QString there() { return QStringLiteral("/ws/there"); }

    using Rows = QList<QPair<QString, QOvDetailsRowSpec>>;
    // What most cases list: two files, a and b, and a folder F.
    static Rows listing()
    {
        QOvDetailsRowSpec folder;
        folder.folder = true;
        return {{QStringLiteral("a"), {}}, {QStringLiteral("F"), folder}, {QStringLiteral("b"), {}}};
    }

    QOvCommandsTestBed()
    {
        QOvFakeRecord& other = module->addWorkspace(ovWString(there()), L"There");
        other.members.push_back(ovWString(pics()));
        module->record(ovWString(here()))->members.push_back(ovWString(pics()));
        QOvFakeRecord& web = module->addWorkspace(L"/ws/web", L"Web");
        web.web = true;
        announce([&] {
            module->announceWorkspace(files.workspacesView(), ovWString(there()), OV::OvFolderListener::ADDED);
            module->announceWorkspace(files.workspacesView(), L"/ws/web", OV::OvFolderListener::ADDED);
        });
        QOvFakeRecord& pictures = module->addFolder(ovWString(pics()), L"Pictures");
        pictures.root = true;
        pictures.mappings.emplace_back(ovWString(here()), L"/home/u/pics");
        pictures.mappings.emplace_back(ovWString(there()), L"/home/t/pics");
        QOvFakeRecord& carrystash = module->addFolder(ovWString(carry()), L"Carrystash");
        carrystash.root = true;
        carrystash.folderType = 3;
        QOvFakeRecord& deepstore = module->addFolder(ovWString(deep()), L"Deepstore");
        deepstore.root = true;
        deepstore.folderType = 2;
        announce([&] {
            module->announceFolder(tree->foldersView(), ovWString(pics()), OV::OvFolderListener::ADDED);
            module->announceFolder(tree->foldersView(), ovWString(carry()), OV::OvFolderListener::ADDED);
            if (tree->deepstoreView())
                module->announceFolder(tree->deepstoreView(), ovWString(deep()), OV::OvFolderListener::ADDED);
        });

        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(tree->treeWidget());
        layout->addWidget(widget, 1);
        window.resize(1000, 460);
        window.show();
        window.activateWindow();
        commands = std::make_unique<QOvFilesCommands>(files.manager(), &window, nullptr);
        QOvFilesCommands::setDirectoryChooser([this](QWidget*, const QString& caption, const QString&) {
            prompts << caption;
            return chosenFolder;
        });
        QOvFilesCommands::setFilesChooser([this](QWidget*, const QString& caption, const QString&) {
            prompts << caption;
            return chosenFiles;
        });
    }
    ~QOvCommandsTestBed()
    {
        QOvFilesCommands::setDirectoryChooser({});
        QOvFilesCommands::setFilesChooser({});
        commands.reset();
        // The tree and the list belong to the Files manager, not to this
        // window.
        tree->treeWidget()->setParent(nullptr);
        widget->setParent(nullptr);
    }

    // A computer's row made current, as a click does: the list shows its
    // sync folders.
    void openComputer(const QString& id)
    {
        QOvInternalTreeWorkspace* computer = tree->workspaceById(id);
        QVERIFY2(computer && computer->computerItem(), qPrintable(id));
        // The first computer is current from the start, before the list
        // followed the tree: a folder first, so that the computer's row
        // becomes current anew.
        open(docs());
        tree->treeWidget()->setCurrentItem(computer->computerItem());
        QVERIFY(model() && model()->currentId() == id);
        announce([&] {
            for (const std::wstring& root : module->record(ovWString(id))->members)
                module->announceFolder(model()->rootFoldersView(), root, OV::OvFolderListener::ADDED);
            module->announceComplete(model()->rootFoldersView());
        });
        QApplication::processEvents();
    }
    bool waitActive() { return QTest::qWaitForWindowActive(&window); }
    // Every task the shell was given has ended.
    bool tasksEnded() const
    {
        for (QOvTask* task : files.shell.tasks) {
            const int state = task->statusSnapshot().state;
            if (state != QOvTask::Completed && state != QOvTask::Failed && state != QOvTask::Cancelled)
                return false;
        }
        return true;
    }
    // The list has the focus, with the rows named selected.
    void focusList(const QStringList& names)
    {
        select(names);
        view()->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() == view());
    }
    void focusTree()
    {
        tree->treeWidget()->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() == tree->treeWidget());
    }
    // Runs the command; once its modal dialog shows, check looks at it, and
    // the dialog is closed with its OK button (rejected when it has none).
    // False when no dialog came.
    static bool runModal(const std::function<void()>& command, const std::function<void(QDialog*)>& check)
    {
        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            seen = true;
            check(dialog);
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
            if (ok)
                ok->click();
            else
                dialog->reject();
        });
        poll.start();
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        giveUp.start(20000);
        command();
        return seen;
    }

    QOvFilesActionState state() { return files.manager()->selectionManager()->computeActionState(); }
    // The log lines the shell got that start with the text.
    QStringList logged(const QString& start)
    {
        QStringList lines;
        for (const QString& line : files.shell.loggedLines()) {
            if (line.startsWith(start))
                lines << line;
        }
        return lines;
    }

    QWidget window;
    std::unique_ptr<QOvFilesCommands> commands;
    QString chosenFolder;
    QStringList chosenFiles;
    QStringList prompts;
};
