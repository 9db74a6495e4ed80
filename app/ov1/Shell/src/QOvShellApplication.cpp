#include "QOvShellApplication.h"

#include <QHash>
#include <QStandardPaths>

#include "QOvShellManager.h"

QOvShellApplication::QOvShellApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    m_shellManager = new QOvShellManager(
        this, QHash<QString, QString>(),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Brimwater"));
}

QOvShellApplication::~QOvShellApplication() = default;
