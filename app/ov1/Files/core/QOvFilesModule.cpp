#include "QOvFilesModule.h"

#include <QWidget>

QOvFilesModule::QOvFilesModule() = default;

QOvFilesModule::~QOvFilesModule() = default;

QWidget* QOvFilesModule::createNavigationWidget()
{
    return new QWidget;
}

QWidget* QOvFilesModule::createContentWidget()
{
    return new QWidget;
}

QString QOvFilesModule::name()
{
    return QStringLiteral("Files");
}
