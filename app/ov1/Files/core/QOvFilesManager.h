#pragma once

#include <memory>

#include <QObject>
#include <QPointer>

class QOvFilesActionManager;
class QOvFilesMimeManager;
class QOvFilesModule;
class QOvFilesTreeHost;
class QOvFolderDetailsWidget;
class QOvFolderSelectionManager;
class QOvFolderTreeManager;
class QOvFilesSdkManager;
class QOvFilesSdkUtil;
class QOvFilesSetup;
class QOvFilesTaskManager;
class QOvFolderListener;
class QOvShellInterface;

namespace OV {
class OvWorkspacesView;
}

// The root of the Files plug-in's objects: made by the module when the
// plug-in loads, it makes the SDK manager, the SDK utility and the start-up
// decision then, and at the shell's initialize the rest: the application's
// title and icon, the folder tree and the workspaces view, kept for the
// whole run. One per
// process, reached through instance(). GUI thread only.
class QOvFilesManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvFilesManager(QOvFilesModule* module);
    ~QOvFilesManager() override;

    // The one manager; null before it is made and after it went.
    static QOvFilesManager* instance();

    // The shell's initialize, once, after the core started.
    void initialize();

    QOvFilesModule* module() const { return m_module; }
    // The module's shell; null before the shell set it.
    QOvShellInterface* shell() const;
    QOvFilesSdkManager* sdkManager() const { return m_sdkManager; }
    QOvFilesSdkUtil* sdkUtil() const { return m_sdkUtil; }
    QOvFilesSetup* setup() const { return m_setup; }
    // The account's computers, open from initialize on; null before. Its
    // listener is the tree's: it tells the tree of each computer and asks
    // for this computer's set-up when it has none.
    OV::OvWorkspacesView* workspacesView() const { return m_workspacesView; }
    QOvFolderListener* workspacesListener() const;
    // The folder tree, made at initialize or when the shell first asks for
    // the navigation widget, whichever comes first.
    QOvFolderTreeManager* treeManager();
    // Where tasks start, made on first use.
    QOvFilesTaskManager* taskManager();
    // Drops, pastes and the records cut to the clipboard, made on first
    // use.
    QOvFilesMimeManager* mimeManager();
    // What is current in the tree and selected in the list, made with the
    // tree.
    QOvFolderSelectionManager* selectionManager();
    // The details list beside the tree, made on the first call; the shell's
    // window owns it once shown there. Null only after it went.
    QOvFolderDetailsWidget* detailsWidget();
    // Without making it.
    QOvFolderDetailsWidget* existingDetailsWidget() const;
    // Every Files action, their rules and menus; made at initialize, null
    // before.
    QOvFilesActionManager* actionManager() const { return m_actionManager; }

private:
    QOvFilesModule* m_module;
    QOvFilesSdkManager* m_sdkManager = nullptr;
    QOvFilesSdkUtil* m_sdkUtil = nullptr;
    QOvFilesSetup* m_setup = nullptr;
    // The tree's host outlives the tree, which keeps a pointer to it.
    std::unique_ptr<QOvFilesTreeHost> m_treeHost;
    QOvFolderTreeManager* m_treeManager = nullptr;
    QOvFilesTaskManager* m_taskManager = nullptr;
    QOvFilesMimeManager* m_mimeManager = nullptr;
    QOvFolderSelectionManager* m_selectionManager = nullptr;
    QOvFilesActionManager* m_actionManager = nullptr;
    OV::OvWorkspacesView* m_workspacesView = nullptr;
    QPointer<QOvFolderDetailsWidget> m_detailsWidget;
    bool m_detailsWidgetMade = false;
};
