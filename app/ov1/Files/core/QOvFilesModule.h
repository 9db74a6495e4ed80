#pragma once

#include <QObject>
#include <QString>

#include "QOvModuleInterface.h"

// The Files plug-in's module: the object the shell finds in libov1_files.so
// and talks to through the module contract. Everything else of the plug-in
// hangs off the Files manager it creates. GUI thread only.
class QOvFilesModule : public QObject, public QOvModuleInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QOvModuleInterface_iid)
    Q_INTERFACES(QOvModuleInterface)

public:
    QOvFilesModule();
    ~QOvFilesModule() override;

    QWidget* createNavigationWidget() override;
    QWidget* createContentWidget() override;
    QString name() override;
};
