/*
 * Plays a plug-in module whose answers come from public fields the test sets, and notes the
 * shell's option and action calls as text. The test collects those notes with takeCalls.
 */
#include "QOvFakeShellModule.h"

#include <QAction>
#include <QLabel>

QOvFakeShellModule::QOvFakeShellModule(const QString& moduleName, bool switchVisible)
    : moduleName(moduleName), switchVisible(switchVisible)
{
}

QOvFakeShellModule::~QOvFakeShellModule() = default;

QWidget* QOvFakeShellModule::createNavigationWidget()
{
    // The label has no parent, so the caller has to take ownership of it.
    return new QLabel(moduleName + QStringLiteral(" navigation"));
}

QWidget* QOvFakeShellModule::createContentWidget()
{
    return new QLabel(moduleName + QStringLiteral(" content"));
}

void QOvFakeShellModule::initSwitchAction(QAction* action)
{
    action->setText(moduleName);
    action->setObjectName(moduleName);
    action->setVisible(switchVisible);
}

QString QOvFakeShellModule::name()
{
    return moduleName;
}

QWidget* QOvFakeShellModule::createOptionsPage()
{
    calls << QStringLiteral("createOptionsPage");
    // The call is recorded even when no page is offered.
    return optionsPage ? optionsPage() : nullptr;
}

void QOvFakeShellModule::applyOptions()
{
    calls << QStringLiteral("applyOptions");
}

void QOvFakeShellModule::optionsDialogClosed()
{
    calls << QStringLiteral("optionsDialogClosed");
}

bool QOvFakeShellModule::isStandardActionEnabled(int type)
{
    return takes.contains(type);
}

void QOvFakeShellModule::triggerStandardAction(int type)
{
    // Type 2 is recorded as "triggerStandardAction:2".
    calls << QStringLiteral("triggerStandardAction:%1").arg(type);
}

QStringList QOvFakeShellModule::takeCalls()
{
    QStringList taken;
    // Swapping with an empty list hands over the calls and clears the record together, so a second
    // take straight after returns nothing.
    taken.swap(calls);
    return taken;
}
