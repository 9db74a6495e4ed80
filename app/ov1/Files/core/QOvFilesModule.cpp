/*
 * Connects the shell's module contract to the Files manager by forwarding calls to the manager's
 * helpers, and keeps no state beyond the pointer to that manager. The manager is made in the
 * constructor and lives until the destructor, so it is used without a null check. Its action
 * manager is treated as optional: wherever it is needed it is fetched afresh, and that part is
 * skipped while it is null. Widgets come from the manager too, and status events go to the details
 * list's model.
 */
#include "QOvFilesModule.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLayout>
#include <QWidget>

#include "QOvFilesActionManager.h"
#include "QOvFilesCommands.h"
#include "QOvFilesManager.h"
#include "QOvFolderDetailsModel.h"
#include "QOvFolderDetailsWidget.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSetup.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidget.h"
#include "QOvFrame.h"
#include "QOvWunderBarButton.h"

namespace {

constexpr int kStandardAbout = 3;

} // namespace

QOvFilesModule::QOvFilesModule() : m_filesManager(new QOvFilesManager(this)) {}

QOvFilesModule::~QOvFilesModule()
{
    delete m_filesManager;
}

void QOvFilesModule::activate(const QStringList&)
{
    if (QOvFilesActionManager* actions = m_filesManager->actionManager())
        actions->updateForCurrentItem();
}

void QOvFilesModule::deactivate()
{
    if (QOvFilesActionManager* actions = m_filesManager->actionManager())
        actions->updateForCurrentItem();
}

void QOvFilesModule::focusChanged()
{
    // focusWidget() is null when no widget of this application has the keyboard focus, so null can
    // be passed on here.
    if (QOvFilesActionManager* actions = m_filesManager->actionManager())
        actions->focusChanged(QApplication::focusWidget());
}

QWidget* QOvFilesModule::createNavigationWidget()
{
    // The web rows join the folder tree in here. The shell's window owns
    // the frame and so the tree widget; the tree manager follows the
    // widget through a guarded pointer.
    auto* frame = new QOvFrame(nullptr, Qt::Vertical, QStringLiteral("FilesNavigation"));
    frame->layout()->addWidget(m_filesManager->treeManager()->treeWidget());
    // Below the tree, one row each for the account's web pages.
    if (QOvFilesActionManager* actions = m_filesManager->actionManager()) {
        for (QOvFilesActionManager::Act act : {QOvFilesActionManager::ActGoToWebHome,
                                               QOvFilesActionManager::ActGoToWebGallery,
                                               QOvFilesActionManager::ActViewSharedAlbums}) {
            // Each button gets a frame of its own. The parent chain from button to row to
            // navigation frame means that deleting the outer frame frees them all.
            auto* row = new QOvFrame(frame, Qt::Vertical);
            row->layout()->addWidget(new QOvWunderBarButton(actions->action(act), row));
            frame->layout()->addWidget(row);
        }
    }
    return frame;
}

QWidget* QOvFilesModule::createContentWidget()
{
    return m_filesManager->detailsWidget();
}

QList<OV::OvModule*> QOvFilesModule::sdkModules()
{
    return m_filesManager->sdkManager()->createSdkModules();
}

void QOvFilesModule::initSwitchAction(QAction* action)
{
    action->setText(tr("&File Manager"));
    action->setToolTip(tr("Launch the File Manager"));
    action->setIcon(QIcon(QStringLiteral(":/images/wunderbar_vault.png")));
}

QString QOvFilesModule::name()
{
    // A fixed string without tr(), unlike the switch action's text, so it stays the same in every
    // language.
    return QStringLiteral("Files");
}

bool QOvFilesModule::handleSdkEvent(int event)
{
    return m_filesManager->setup()->handleSdkEvent(event);
}

void QOvFilesModule::statusEvent(const OV::OvStatusEvent* event)
{
    // An event that arrives while there is no details widget, or while the widget has no model, is
    // dropped; nothing is queued for later.
    QOvFolderDetailsWidget* details = m_filesManager->existingDetailsWidget();
    if (details && details->model())
        details->model()->updateTransfers(event);
}

void QOvFilesModule::initialize()
{
    m_filesManager->initialize();
}

void QOvFilesModule::setupUi()
{
    if (QOvFilesActionManager* actions = m_filesManager->actionManager())
        actions->mergeIntoShell(shell);
}

bool QOvFilesModule::isStandardActionEnabled(int type)
{
    // About is answered before the action manager is looked up, so type 3 is enabled even while
    // that manager is null, when another type such as 4 gets false.
    if (type == kStandardAbout)
        return true;
    QOvFilesActionManager* actions = m_filesManager->actionManager();
    return actions && actions->isStandardActionEnabled(type);
}

void QOvFilesModule::triggerStandardAction(int type)
{
    QOvFilesCommands::clearTextFocus();
    if (QOvFilesActionManager* actions = m_filesManager->actionManager())
        actions->triggerStandardAction(type);
}
