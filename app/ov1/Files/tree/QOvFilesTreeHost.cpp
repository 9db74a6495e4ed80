/*
 * Answers the folder tree's questions by asking the Files manager afresh at each call, so nothing
 * but the manager's pointer is kept here. A manager part that is not there yet shows up as a null
 * pointer, an empty string or false, and callers have to check for these.
 */
#include "QOvFilesTreeHost.h"

#include "QOvFilesActionManager.h"
#include "QOvFilesCommands.h"
#include "QOvFilesManager.h"
#include "QOvFilesMimeManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"

QOvShellInterface* QOvFilesTreeHost::shell()
{
    return m_filesManager->shell();
}

OV::OvFolderModule* QOvFilesTreeHost::folderModule()
{
    QOvFilesSdkManager* sdk = m_filesManager->sdkManager();
    return sdk ? sdk->folderModule() : nullptr;
}

OV::OvSession* QOvFilesTreeHost::session()
{
    QOvFilesSdkManager* sdk = m_filesManager->sdkManager();
    return sdk ? sdk->session() : nullptr;
}

QString QOvFilesTreeHost::mappedFsPath(const QString& recordId)
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    return util ? util->mappedFsPath(recordId) : QString();
}

bool QOvFilesTreeHost::canonicalFileName(const QString& path, QString* canonical)
{
    // A static function of the utility, so it answers before the manager has one.
    return QOvFilesSdkUtil::canonicalFileName(path, canonical);
}

bool QOvFilesTreeHost::validateName(const QString& recordId, const QString& name, QString* repaired,
                                    QString* message)
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    // Without the utility the name counts as refused, and repaired and message stay as the caller
    // set them.
    return util && util->validateName(recordId, name, repaired, message);
}

bool QOvFilesTreeHost::hasLockedLocalFiles(const QString&, QString* message)
{
    // Cleared so that a caller does not show a text left from an earlier check.
    message->clear();
    return false;
}

QOvFilesMimeManager* QOvFilesTreeHost::mimeManager()
{
    return m_filesManager->mimeManager();
}

bool QOvFilesTreeHost::confirmMoveToDeletedFiles()
{
    QOvFilesActionManager* actions = m_filesManager->actionManager();
    QOvFilesCommands* commands = actions ? actions->commands() : nullptr;
    // Without the commands (before the shell's initialize) nothing is
    // confirmed, so nothing is moved.
    return commands && commands->confirmMoveToDeletedFiles();
}
