/*
 * Testing a command URL and running it share one parser, told apart by a flag, so both accept the
 * same URLs; the work itself goes to the shell manager.
 */
#include "QOvShellUrlActivator.h"

#include <QStringList>

#include "QOvShellManager.h"
#include "QOvWebUtil.h"

QOvShellUrlActivator::QOvShellUrlActivator(QOvShellManager* shellManager)
    : QOvUrlActivator(shellManager), m_shellManager(shellManager)
{
}

bool QOvShellUrlActivator::activate(const QUrl& url)
{
    return run(url, false);
}

bool QOvShellUrlActivator::canActivate(const QUrl& url)
{
    return run(url, true);
}

bool QOvShellUrlActivator::hasModule(const QString& name)
{
    return m_shellManager->hasModule(name);
}

bool QOvShellUrlActivator::run(const QUrl& url, bool test)
{
    QStringList items = url.toString().split(QLatin1Char(','));
    if (items.isEmpty())
        return false;
    const QStringList command = items.first().split(QLatin1Char('='));
    // Exactly one "=" is allowed: "command=a=b" splits into three parts and is refused.
    if (command.size() != 2 || command[0] != QLatin1String("command"))
        return false;
    if (command[1] == QLatin1String("activateModule")) {
        if (items.size() < 2)
            return false;
        const QStringList module = items[1].split(QLatin1Char('='));
        if (module.size() != 2 || module[0] != QLatin1String("module") || !m_shellManager->hasModule(module[1]))
            return false;
        if (!test) {
            // "command=activateModule,module=x,a,b" leaves "a" and "b" as arguments.
            items.erase(items.begin(), items.begin() + 2);
            m_shellManager->activateModule(m_shellManager->module(module[1]), items);
        }
        // True means the command was understood; the active module's canDeactivate() may still
        // have refused the switch.
        return true;
    }
    if (command[1] == QLatin1String("gotoWeb")) {
        // The web helper is null until the end of the manager's start().
        if (!test && m_shellManager->webUtil())
            m_shellManager->webUtil()->gotoWeb(nullptr, QStringLiteral("files"));
        return true;
    }
    return false;
}
