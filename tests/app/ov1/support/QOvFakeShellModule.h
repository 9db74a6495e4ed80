#pragma once

#include <functional>

#include <QSet>
#include <QString>
#include <QStringList>

#include "QOvModuleInterface.h"

// A shell plug-in module built into a test program, added to the shell manager before its
// start: its switch action's text and visibility, the standard actions it
// takes, the options page it offers, and the shell's calls it records in
// order (the actions it is asked about are left out, as the shell asks
// about them on every focus change). Outlives the shell manager.
class QOvFakeShellModule : public QOvModuleInterface
{
public:
    explicit QOvFakeShellModule(const QString& moduleName, bool switchVisible = true);
    ~QOvFakeShellModule() override;

    QWidget* createNavigationWidget() override;
    QWidget* createContentWidget() override;
    void initSwitchAction(QAction* action) override;
    QString name() override;
    QWidget* createOptionsPage() override;
    void applyOptions() override;
    void optionsDialogClosed() override;
    bool isStandardActionEnabled(int type) override;
    void triggerStandardAction(int type) override;

    // The calls since the last take.
    QStringList takeCalls();

    QString moduleName;
    bool switchVisible;
    // The standard action numbers the module answers true for.
    QSet<int> takes;
    // What createOptionsPage returns (null when unset).
    std::function<QWidget*()> optionsPage;
    QStringList calls;
};
