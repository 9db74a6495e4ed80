// A module for the shell's tests. It records every call the shell makes, in
// order, in the property "calls", and notes in "shellFirst" whether its shell
// was set before each of them. The test steers it through dynamic properties:
// "refuseDeactivate" (bool) and "acceptEvents" (list of event codes).
#include <QAction>
#include <QLabel>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include "QOvModuleInterface.h"

class QOvTestModule : public QObject, public QOvModuleInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QOvModuleInterface_iid)
    Q_INTERFACES(QOvModuleInterface)
    Q_PROPERTY(QStringList calls MEMBER m_calls)
    Q_PROPERTY(bool shellFirst MEMBER m_shellFirst)

public:
    QOvTestModule() { setObjectName(QStringLiteral(OV_TEST_MODULE_NAME)); }

    void activate(const QStringList& args) override { record(QStringLiteral("activate:") + args.join(QLatin1Char('|'))); }
    bool canDeactivate() override
    {
        record(QStringLiteral("canDeactivate"));
        return !property("refuseDeactivate").toBool();
    }
    void deactivate() override { record(QStringLiteral("deactivate")); }
    QWidget* createNavigationWidget() override
    {
        record(QStringLiteral("createNavigationWidget"));
        return label(QStringLiteral("Navigation"));
    }
    QWidget* createContentWidget() override
    {
        record(QStringLiteral("createContentWidget"));
        return label(QStringLiteral("Content"));
    }
    void initSwitchAction(QAction* action) override
    {
        record(QStringLiteral("initSwitchAction"));
        action->setText(QStringLiteral(OV_TEST_MODULE_TEXT));
    }
    QString name() override
    {
        record(QStringLiteral("name"));
        return QStringLiteral(OV_TEST_MODULE_NAME);
    }
    bool handleSdkEvent(int event) override
    {
        record(QStringLiteral("handleSdkEvent:%1").arg(event));
        return property("acceptEvents").toList().contains(event);
    }
    void initialize() override { record(QStringLiteral("initialize")); }
    void setupUi() override { record(QStringLiteral("setupUi")); }
    void sessionCreated() override { record(QStringLiteral("sessionCreated")); }
    void trayMessageClicked() override { record(QStringLiteral("trayMessageClicked")); }

private:
    void record(const QString& call)
    {
        m_shellFirst = m_shellFirst && shell != nullptr;
        m_calls << call;
    }

    QLabel* label(const QString& part)
    {
        auto* widget = new QLabel(QStringLiteral(OV_TEST_MODULE_NAME) + part);
        widget->setObjectName(QStringLiteral(OV_TEST_MODULE_NAME) + part);
        return widget;
    }

    QStringList m_calls;
    bool m_shellFirst = true;
};

#include "QOvTestModule.moc"
