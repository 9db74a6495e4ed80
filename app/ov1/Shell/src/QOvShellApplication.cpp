#include "QOvShellApplication.h"

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QDockWidget>
#include <QMetaType>
#include <QStandardPaths>
#include <QTime>

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFsSyncMigrationProgressListener.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvBoxSeam.h"
#include "QOvShellManager.h"
#include "QOvSingleInstance.h"
#include "QOvStylesDialog.h"
#include "QOvUiUtil.h"

void ov1RegisterShellMetaTypes()
{
    qRegisterMetaType<QDockWidget*>("QDockWidget*");
    qRegisterMetaType<OV::OvThreadNotificationPolicy*>("OV::OvThreadNotificationPolicy*");
    qRegisterMetaType<OV::OvFileGroup*>("OV::OvFileGroup*");
    qRegisterMetaType<OV::OvFolder*>("OV::OvFolder*");
    qRegisterMetaType<OV::OvFsSyncMigrationProgressListener::Progress>(
        "OV::OvFsSyncMigrationProgressListener::Progress");
    qRegisterMetaType<qint64>("ov_int64");
}

const char* const QOvShellApplication::kApplicationTitle = "Brimwater Manager";
const char* const QOvShellApplication::kProductName = "Brimwater";
const char* const QOvShellApplication::kOrganizationName = "Orvantide";
const char* const QOvShellApplication::kActivateMessage = "ActivateMainWidget";
const char* const QOvShellApplication::kCloseMessage = "CloseMainWidget";

QOvShellApplication::QOvShellApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Listening starts before anything slow, so that a second start finds
    // the first answering as early as it can.
    m_singleInstance = new QOvSingleInstance(QString::fromLatin1(kProductName), this);
    switch (m_singleInstance->startOrSend(QString::fromLatin1(kActivateMessage), kActivateTimeoutMs)) {
    case QOvSingleInstance::First:
        break;
    case QOvSingleInstance::Delivered:
        // The first instance shows its window; this one shows nothing.
        QOvBoxSeam::current().endProcess(0);
        break;
    case QOvSingleInstance::Failed:
        // A second instance on the same data would corrupt it: end instead.
        std::fprintf(stderr, "%s: cannot start: %s\n", kProductName, qPrintable(m_singleInstance->errorText()));
        QOvBoxSeam::current().endProcess(1);
        break;
    }
    connect(m_singleInstance, &QOvSingleInstance::messageReceived, this,
            &QOvShellApplication::slot_handleSingleAppMessages);

    parseCommandLine(argc, argv);

    setApplicationName(QString::fromLatin1(kProductName));
    setOrganizationName(QString::fromLatin1(kOrganizationName));
    // With its window closed the program lives on in the tray.
    setQuitOnLastWindowClosed(false);

    m_shellManager = new QOvShellManager(this, m_arguments.table(), shellDataDirectory());

    // The styles dialog's first opening, without the dialog: the process's
    // style choice and its sheet; the widget style stays as it is.
    QOvStylesDialog::applyStartUpChoice(shellDataDirectory());

    std::srand(static_cast<unsigned>(QTime(0, 0).secsTo(QTime::currentTime())));

    // An entry left by an earlier installation names where the program was
    // then; it is pointed at this one. No entry stays no entry: the user's
    // choice is not made for them.
    if (isRunAtLogin())
        writeRunAtLogin();
}

QOvShellApplication::~QOvShellApplication()
{
    // Widgets go before QApplication's own teardown, not after it with the
    // children of QObject.
    delete m_shellManager;
    m_shellManager = nullptr;
}

QOvShellApplication* QOvShellApplication::instance()
{
    return qobject_cast<QOvShellApplication*>(QCoreApplication::instance());
}

void QOvShellApplication::parseCommandLine(int argc, char** argv)
{
    QStringList items;
    for (int i = 0; i < argc; ++i)
        items.append(QString::fromLocal8Bit(argv[i]));
    m_arguments.parseCommandLine(items);
}

QString QOvShellApplication::shellDataDirectory()
{
    static const QString suffix = QStringLiteral("/%1%2").arg(QString::fromLatin1(kProductName), QString());
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QStringLiteral(".");
    return QDir::toNativeSeparators(QDir(base + suffix).absolutePath());
}

void QOvShellApplication::slot_handleSingleAppMessages(const QString& message)
{
    if (message == QLatin1String(kActivateMessage))
        m_shellManager->showMainWindow();
    else if (message == QLatin1String(kCloseMessage))
        m_shellManager->quit();
}
