// The generic plug-in's entry: Qt creates the driver while the application
// starts, when QT_QPA_GENERIC_PLUGINS names "ovguidriver"; the application
// deletes it at its end.
#include <QByteArray>
#include <QGenericPlugin>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "QOvGuiDriver.h"

class QOvGuiDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ovguidriver.json")

public:
    QObject* create(const QString& key, const QString&) override
    {
        const QByteArray path = qgetenv("OV_GUI_DRIVER_SOCKET");
        if (key.compare(QLatin1String("ovguidriver"), Qt::CaseInsensitive) != 0 || path.isEmpty())
            return nullptr;
        return new QOvGuiDriver(QString::fromLocal8Bit(path));
    }
};

#include "QOvGuiDriverPlugin.moc"
