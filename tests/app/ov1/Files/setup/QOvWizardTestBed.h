#pragma once

#include <memory>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimerEvent>

#include "../core/QOvFilesTestBed.h"
#include "QOvFilesSetupWizard.h"
#include "QOvScriptedBoxSeam.h"

// The set-up wizard over the fake core and shell, its boxes answered by the
// scripted seam. modal() makes it the application's active modal widget as
// exec would, without a nested loop, so that a test calls the event and
// timer handlers itself.
struct QOvWizardTestBed {
    QOvFilesTestBed files;
    QOvScriptedBoxSeam boxes;
    std::unique_ptr<QOvFilesSetupWizard> wizard;

    explicit QOvWizardTestBed(int stage = 0, bool preview = false)
    {
        files.start();
        files.core.log.clear();
        files.shell.calls.clear();
        wizard = std::make_unique<QOvFilesSetupWizard>(nullptr, files.manager(), stage, preview);
    }

    bool modal()
    {
        wizard->setWindowModality(Qt::ApplicationModal);
        wizard->show();
        return QTest::qWaitFor([this]() { return QApplication::activeModalWidget() == wizard.get(); }, 10000);
    }
    // Shown, active and with the keyboard focus, for key presses.
    bool active()
    {
        if (!modal())
            return false;
        wizard->activateWindow();
        return QTest::qWaitForWindowActive(wizard.get(), 10000);
    }

    template <typename T = QPushButton>
    T* child(const char* name) const
    {
        return wizard->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* emailEdit() const { return child<QLineEdit>("loginLineEditEmail"); }
    QLineEdit* passwordEdit() const { return child<QLineEdit>("loginLineEditPassword"); }
    QPushButton* signInButton() const
    {
        return child<QDialogButtonBox>("loginButtonBox")->button(QDialogButtonBox::Ok);
    }
    void signIn(const QString& email, const QString& password)
    {
        emailEdit()->setText(email);
        passwordEdit()->setText(password);
        signInButton()->click();
    }
    // What a timer of the wizard does when it fires.
    void fire(int timerId)
    {
        QTimerEvent event(timerId);
        QApplication::sendEvent(wizard.get(), &event);
    }
    QStringList boxTitles() const
    {
        QStringList titles;
        for (const QOvScriptedBoxSeam::Box& box : boxes.boxes())
            titles << box.title;
        return titles;
    }
    // The calls on the workspaces view, the wizard's own changes to the
    // account (the folder list it embeds opens read-only views of its own).
    QStringList workspaceCalls() const
    {
        QStringList calls;
        for (const QString& call : files.core.log.calls()) {
            if (call.startsWith(QLatin1String("workspaces.")))
                calls << call;
        }
        return calls;
    }
    int createdWorkspaces() const
    {
        int count = 0;
        for (const QString& call : files.core.log.calls())
            count += call.startsWith(QLatin1String("workspaces.createLocalWorkspace(")) ? 1 : 0;
        return count;
    }
};
