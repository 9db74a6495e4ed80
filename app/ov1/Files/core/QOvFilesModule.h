#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "QOvModuleInterface.h"

class QOvFilesManager;

// The Files plug-in's module: the object the shell finds in libov1_files.so
// and talks to through the module contract. It gives the shell the module's
// name, switch action, widgets and core modules, answers core events, and
// hands everything else to the Files manager it makes. Made once when the
// plug-in loads and kept for the run. GUI thread only.
class QOvFilesModule : public QObject, public QOvModuleInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QOvModuleInterface_iid)
    Q_INTERFACES(QOvModuleInterface)

public:
    QOvFilesModule();
    ~QOvFilesModule() override;

    QOvFilesManager* filesManager() const { return m_filesManager; }

    // The Files actions re-read the tree, the selection and the focus.
    void activate(const QStringList& args) override;
    void deactivate() override;
    void focusChanged() override;
    QWidget* createNavigationWidget() override;
    QWidget* createContentWidget() override;
    QList<OV::OvModule*> sdkModules() override;
    void initSwitchAction(QAction* action) override;
    QString name() override;
    // Every event while the set-up wizard is open; sign-in (7) when the
    // arguments hold the credentials; nothing else.
    bool handleSdkEvent(int event) override;
    // The details list's transfer states follow every status event.
    void statusEvent(const OV::OvStatusEvent* event) override;
    void initialize() override;
    // The Files menus and tool bar join the shell's.
    void setupUi() override;
    // About is always ours; the rest as the Files actions answer.
    bool isStandardActionEnabled(int type) override;
    // An edit in progress ends first: a focused line or text edit loses the
    // focus; then the Files actions carry the action out.
    void triggerStandardAction(int type) override;

private:
    QOvFilesManager* m_filesManager;
};
