#pragma once

#include "QOvUrlActivator.h"

class QOvShellManager;

// Runs the shell's command URLs, "command=activateModule,module=<name>,..."
// (the items after the first two become the module's arguments) and
// "command=gotoWeb". Child of the shell manager; GUI thread.
class QOvShellUrlActivator : public QOvUrlActivator
{
    Q_OBJECT
public:
    explicit QOvShellUrlActivator(QOvShellManager* shellManager);

    bool activate(const QUrl& url) override;
    bool canActivate(const QUrl& url) override;
    bool hasModule(const QString& name) override;

private:
    bool run(const QUrl& url, bool test);

    QOvShellManager* m_shellManager;
};
