#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtPlugin>

class QAction;
class QObject;
class QOvShellInterface;
class QWidget;

namespace OV {
class OvModule;
class OvStatusEvent;
}

// What a plug-in module implements. The shell sets `shell` before it calls
// any operation; before initialize() it asks only for name, initSwitchAction
// and sdkModules. The order of the operations is the contract between
// separately built files; append, never reorder. GUI thread only.
class QOvModuleInterface
{
public:
    QOvShellInterface* shell = nullptr;

    // Each activation, after the module's widgets are placed; args come
    // from a command URL, empty from the switch action.
    virtual void activate(const QStringList& args) {}
    virtual bool canDeactivate() { return true; }
    virtual void deactivate() {}
    virtual QList<QObject*> sharedObjects() { return {}; }
    virtual QWidget* createNavigationWidget() = 0;
    virtual QWidget* createContentWidget() = 0;
    // Not called by this shell; kept so that later operations keep their place.
    virtual void addHomePageItems(QList<QObject*>& items, QWidget* parent) {}
    virtual QList<OV::OvModule*> sdkModules() { return {}; }
    virtual void focusChanged() {}
    virtual void initSwitchAction(QAction* action) {}
    // Not called by this shell; kept so that later operations keep their place.
    virtual QList<QObject*> reservedItems() { return {}; }
    virtual QString name() { return {}; }
    // Core events 0..7; true takes the event and every later one.
    virtual bool handleSdkEvent(int event) { return false; }
    virtual void statusEvent(const OV::OvStatusEvent* event) {}
    virtual QWidget* createOptionsPage() { return nullptr; }
    virtual void applyOptions() {}
    virtual void optionsDialogClosed() {}
    virtual void initialize() {}
    virtual void setupUi() {}
    virtual void sessionCreated() {}
    virtual void trayMessageClicked() {}
    virtual bool isStandardActionEnabled(int type) { return false; }
    virtual void triggerStandardAction(int type) {}

protected:
    // The module object belongs to its plug-in library for the whole run.
    virtual ~QOvModuleInterface() = default;
};

#define QOvModuleInterface_iid "com.orvantide.Interfaces.QOvModuleInterface/1.0"
Q_DECLARE_INTERFACE(QOvModuleInterface, QOvModuleInterface_iid)
