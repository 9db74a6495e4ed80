// The Files actions over the details list's bed (the module started on the
// fake core, a small account in the tree, the list shown), with helpers to
// put the keyboard focus where the rules look for it; and a shell whose
// menu bar is built and filled as the shell program builds and fills its
// own, so that merged menus can be read back.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include "../details/QOvDetailsWidgetTestBed.h"
#include "QOvFakeShell.h"
#include "QOvFilesActionManager.h"
#include "QOvFilesManager.h"
#include "QOvFolderDetailsView.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeWorkspace.h"

using Act = QOvFilesActionManager::Act;

struct QOvActionsTestBed : QOvDetailsWidgetTestBed {
    QOvActionsTestBed()
    {
        files.shell.mainWindowActive = true;
        actions = files.manager()->actionManager();
        // The tree beside the list in one window, as the shell shows them.
        QTreeWidget* treeWidget = tree->treeWidget();
        treeWidget->resize(260, 420);
        treeWidget->show();
        QTest::qWaitForWindowExposed(treeWidget);
    }

    QAction* action(Act which) const { return actions->action(which); }

    // Focus in the list, in the tree, or in neither (a window of its own).
    void focusList()
    {
        focusOn(view());
    }
    void focusTree() { focusOn(tree->treeWidget()); }
    void focusNowhere()
    {
        elsewhere.show();
        focusOn(&elsewhere);
    }
    static void focusOn(QWidget* widget)
    {
        widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(widget->window()));
        widget->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), widget);
    }

    // From a folder, so that the change reaches the list even when the
    // computer was current before.
    void makeComputerCurrent()
    {
        open(docs());
        tree->treeWidget()->setCurrentItem(tree->workspaceById(here())->computerItem());
        QTRY_VERIFY(model() && model()->currentId() == here());
    }

    QOvFilesActionManager* actions = nullptr;
    QLineEdit elsewhere;
};

// The bed's list inside a main window, as the shell shows it; the list goes
// back to the bed, its owner, before the window goes.
struct QOvListInMainWindow {
    explicit QOvListInMainWindow(QWidget* list) : list(list) { window.setCentralWidget(list); }
    ~QOvListInMainWindow() { list->setParent(nullptr); }
    QOvListInMainWindow(const QOvListInMainWindow&) = delete;
    QOvListInMainWindow& operator=(const QOvListInMainWindow&) = delete;

    QMainWindow window;
    QWidget* list;
};

// A shell whose main window has the shell program's menu skeleton (File
// with separatorPreExit and Exit, Edit, View, Tools, Help with About) and
// whose menu insertion follows the shell's rules: mode 0 before the anchor
// named last in the path, 2 at the top of the container, 3 appended.
class QOvMenuShell : public QOvFakeShell
{
public:
    QOvMenuShell()
    {
        window = &mainWindow;
        QMenuBar* bar = mainWindow.menuBar();
        auto menu = [bar](const QString& title, const char* name) {
            QMenu* m = bar->addMenu(title);
            m->setObjectName(QString::fromLatin1(name));
            return m;
        };
        QMenu* file = menu(QStringLiteral("&File"), "File");
        file->addSeparator()->setObjectName(QStringLiteral("separatorPreExit"));
        file->addAction(QStringLiteral("E&xit"));
        QMenu* edit = menu(QStringLiteral("&Edit"), "Edit");
        edit->addSeparator()->setObjectName(QStringLiteral("separatorPreCut"));
        edit->addAction(QStringLiteral("Cu&t"));
        menu(QStringLiteral("&View"), "View")->addSeparator()->setObjectName(QStringLiteral("separatorViewEnd"));
        menu(QStringLiteral("&Tools"), "Tools")->addAction(QStringLiteral("&Preferences..."));
        menu(QStringLiteral("&Help"), "Help")->addAction(QStringLiteral("&About"));
    }

    bool addAction(QAction* action, QString path, int mode, bool hideWhenInactive) override
    {
        QStringList elements = path.split(QLatin1Char('/'));
        QString anchor;
        if (mode == 0 || mode == 1)
            anchor = elements.takeLast();
        QWidget* container = mainWindow.menuBar();
        for (const QString& name : elements) {
            container = container->findChild<QWidget*>(name);
            if (!container)
                return false;
        }
        const QList<QAction*> present = container->actions();
        QAction* before = nullptr;
        if (mode == 2) {
            before = present.value(0);
        } else if (!anchor.isEmpty()) {
            int index = -1;
            for (int i = 0; i < present.size(); ++i)
                if (present[i]->objectName() == anchor)
                    index = i;
            if (index < 0)
                return false;
            before = present.value(mode == 1 ? index + 1 : index);
        }
        container->insertAction(before, action);
        calls << QStringLiteral("addAction(%1,%2,%3,%4)").arg(action->text(), path).arg(mode).arg(hideWhenInactive);
        return true;
    }
    bool addSeparator(QString path, int mode, bool hideWhenInactive) override
    {
        auto* separator = new QAction(&mainWindow);
        separator->setSeparator(true);
        return addAction(separator, path, mode, hideWhenInactive);
    }
    bool addToolBar(QToolBar* toolBar, bool) override
    {
        mainWindow.addToolBar(toolBar);
        return true;
    }

    // A menu's entries as texts, "|" for a separator.
    QStringList entries(const char* menuName) const
    {
        QStringList texts;
        auto* menu = mainWindow.menuBar()->findChild<QMenu*>(QString::fromLatin1(menuName));
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("|") + a->objectName() : a->text());
        return texts;
    }

    QMainWindow mainWindow;
};
