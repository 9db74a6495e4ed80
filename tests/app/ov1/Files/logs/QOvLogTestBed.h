#pragma once

#include <memory>

#include <QByteArray>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSettings>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <minizip/unzip.h>

#include "OvTestCertificate.h"
#include "QOvFakeCore.h"
#include "QOvFakeFolders.h"
#include "QOvFakeShell.h"
#include "QOvFilesCoreFactory.h"
#include "QOvFilesManager.h"
#include "QOvFilesModule.h"
#include "QOvFilesSdkManager.h"
#include "QOvLogSender.h"
#include "QOvOpenedUrls.h"
#include "QOvProxySettings.h"
#include "QOvTestWebSite.h"
#include "QOvUiUtil.h"

// The fake core's modules as the Files plug-in makes them, reached here.
class QOvLogFakeCore : public QOvFilesCoreFactory
{
public:
    QOvLogFakeCore() { QOvFilesCoreFactory::install(this); }
    ~QOvLogFakeCore() override { QOvFilesCoreFactory::install(nullptr); }

    OV::OvFileModule* createFileModule() override { return new QOvFakeFileModule(&log); }
    OV::OvFolderModule* createFolderModule() override { return folders = new QOvFakeFolderModule(&log); }
    OV::OvFsSyncModule* createFsSyncModule() override { return new QOvFakeFsSyncModule(&log); }
    OV::OvLogRequestModule* createLogRequestModule() override
    {
        return logRequest = new QOvFakeLogRequestModule(&log);
    }

    QOvFakeCallLog log;
    QOvFakeFolderModule* folders = nullptr;
    QOvFakeLogRequestModule* logRequest = nullptr;
};

// The sender's answers as the GUI thread hears them (queued).
struct QOvLogSenderAnswers : public QObject {
    QStringList errors;
    int userSent = 0;
    QList<QPair<QString, QString>> serverSent;
    QList<bool> auditDialog;

    void listen(QOvLogSender* sender)
    {
        connect(sender, &QOvLogSender::sig_logSendError, this, [this](const QString& text) { errors << text; });
        connect(sender, qOverload<>(&QOvLogSender::sig_logSent), this, [this]() { ++userSent; });
        connect(sender, qOverload<QString, QString>(&QOvLogSender::sig_logSent), this,
                [this](const QString& record, const QString& workspace) { serverSent << qMakePair(record, workspace); });
        connect(sender, &QOvLogSender::sig_showAuditDialog, this, [this](bool up) { auditDialog << up; });
    }
};

// The Files plug-in's core side over the fake core, signed in (user 42,
// "Dana"), its data directory a fresh folder and its admin host a loopback
// site over TLS whose certificate the process trusts; the admin scheme is
// the default (https). One per test; the GUI thread.
struct QOvLogTestBed {
    QTemporaryDir dataDir;
    QOvTestWebSite site;
    QOvLogFakeCore core;
    QOvFakeShell shell;
    QOvFakeSession session{&core.log, L"dana@example.com", L"Dana", 42};
    std::unique_ptr<QOvFilesModule> module = std::make_unique<QOvFilesModule>();
    QOvLogSenderAnswers answers;
    // Local files opened (the audit folder) land here too.
    QOvOpenedUrls opened;

    ~QOvLogTestBed()
    {
        module.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // adminHost replaces the site's address (a closed port, say).
    bool start(const QString& organization, const QString& adminHost = QString())
    {
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(QStringLiteral("Brimwater"));
        QSettings().clear();
        QFile::remove(proxyPasswordFilePath());
        writeProxySettings(QOvProxySettings());
        const OvTestCertificate& certificate = OvTestCertificate::instance();
        const QString certificateFile = QString::fromStdString(certificate.certificateFile());
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        if (!trusted.addCaCertificates(certificateFile))
            return false;
        QSslConfiguration::setDefaultConfiguration(trusted);
        if (!dataDir.isValid() ||
            !site.startTls(certificateFile, QString::fromStdString(certificate.privateKeyFile())))
            return false;
        shell.adminHost = adminHost.isEmpty() ? site.host() : adminHost;
        shell.dataDir = dataDir.path();
        shell.appDir = dataDir.path();
        shell.fakeSession = &session;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        module->shell = &shell;
        module->sdkModules();
        if (!sender())
            return false;
        answers.listen(sender());
        return true;
    }
    // Ends the plug-in and with it the sender's thread: what it logged can
    // be read after.
    void stop() { module.reset(); }

    QOvFilesSdkManager* sdkManager() { return module->filesManager()->sdkManager(); }
    QOvLogSender* sender() { return sdkManager()->logSender(); }
    // Runs on the sender's thread once what was queued there before ran.
    void barrier() { QMetaObject::invokeMethod(sender(), []() {}, Qt::BlockingQueuedConnection); }
    // The sender ended n requests (its "done" trace).
    int requestsEnded() { return shell.loggedLines().count(QStringLiteral("QOvLogSender::done")); }
    QString path(const QString& name) const { return QDir(dataDir.path()).absoluteFilePath(name); }
    bool writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
};

// A zip's entries in order, each with its bytes, read back with minizip;
// empty when it is not a readable archive.
inline QList<QPair<QString, QByteArray>> ov1ReadZipEntries(const QString& zipPath)
{
    QList<QPair<QString, QByteArray>> entries;
    unzFile zip = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!zip)
        return entries;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        QByteArray bytes;
        char chunk[65536];
        int got = 0;
        while ((got = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, got);
        const bool crcOk = unzCloseCurrentFile(zip) == UNZ_OK;
        if (got < 0 || !crcOk)
            break;
        entries << qMakePair(QString::fromLatin1(name), bytes);
    }
    unzClose(zip);
    return entries;
}
