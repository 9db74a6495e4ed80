// A module for the shell's tests. It records every call the shell makes, in
// order, in the property "calls", and notes in "shellFirst" whether its shell
// was set before each of them. The test steers it through dynamic properties:
// "refuseDeactivate" (bool) and "acceptEvents" (list of event codes).
//
// Started with the "user" and "password" arguments, as an unattended first
// start is, it drives the real program for the end-to-end tests: it answers
// the sign-in dialog through its widgets as a person would, and writes the
// status bar's texts to standard output (a pipe to the test) whenever they
// change, one line "status bar: <texts>".
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVariant>

#include "QOvModuleInterface.h"
#include "QOvShellInterface.h"

class QOvTestModule : public QObject, public QOvModuleInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QOvModuleInterface_iid)
    Q_INTERFACES(QOvModuleInterface)
    Q_PROPERTY(QStringList calls MEMBER m_calls)
    Q_PROPERTY(bool shellFirst MEMBER m_shellFirst)

public:
    QOvTestModule() { setObjectName(QStringLiteral(OV_TEST_MODULE_NAME)); }

    void activate(const QStringList& args) override { record(QStringLiteral("activate:") + args.join(QLatin1Char('|'))); }
    bool canDeactivate() override
    {
        record(QStringLiteral("canDeactivate"));
        return !property("refuseDeactivate").toBool();
    }
    void deactivate() override { record(QStringLiteral("deactivate")); }
    QWidget* createNavigationWidget() override
    {
        record(QStringLiteral("createNavigationWidget"));
        return label(QStringLiteral("Navigation"));
    }
    QWidget* createContentWidget() override
    {
        record(QStringLiteral("createContentWidget"));
        return label(QStringLiteral("Content"));
    }
    void initSwitchAction(QAction* action) override
    {
        record(QStringLiteral("initSwitchAction"));
        action->setText(QStringLiteral(OV_TEST_MODULE_TEXT));
    }
    QString name() override
    {
        record(QStringLiteral("name"));
        return QStringLiteral(OV_TEST_MODULE_NAME);
    }
    bool handleSdkEvent(int event) override
    {
        record(QStringLiteral("handleSdkEvent:%1").arg(event));
        return property("acceptEvents").toList().contains(event);
    }
    void initialize() override
    {
        record(QStringLiteral("initialize"));
        if (shell->hasArgument(QStringLiteral("user")) && shell->hasArgument(QStringLiteral("password")))
            driveTheProgram();
    }
    void setupUi() override { record(QStringLiteral("setupUi")); }
    void sessionCreated() override { record(QStringLiteral("sessionCreated")); }
    void trayMessageClicked() override { record(QStringLiteral("trayMessageClicked")); }
    void applyOptions() override { record(QStringLiteral("applyOptions")); }

private:
    // Polled from the GUI thread's loop: the dialog runs its own loop, which
    // serves the timer too.
    void driveTheProgram()
    {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [this] {
            answerSignInDialog();
            reportStatusBar();
        });
        timer->start();
    }

    void answerSignInDialog()
    {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog == m_answeredDialog || !dialog->isVisible())
            return;
        auto* email = dialog->findChild<QLineEdit*>(QStringLiteral("loginEmailEdit"));
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("loginPasswordEdit"));
        if (!email || !password)
            return;
        m_answeredDialog = dialog;
        std::printf("sign-in dialog answered\n");
        std::fflush(stdout);
        email->clear();
        QTest::keyClicks(email, shell->argument(QStringLiteral("user")));
        password->clear();
        QTest::keyClicks(password, shell->argument(QStringLiteral("password")));
        QTest::keyClick(password, Qt::Key_Return);
    }

    void reportStatusBar()
    {
        QMainWindow* window = shell->mainWindow();
        QStatusBar* bar = window ? window->findChild<QStatusBar*>(QStringLiteral("statusBar")) : nullptr;
        if (!bar || !bar->isVisible())
            return;
        QStringList texts;
        for (const QLabel* label : bar->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        }
        const QString line = texts.join(QStringLiteral(" | "));
        if (line == m_reportedStatus)
            return;
        m_reportedStatus = line;
        std::printf("status bar: %s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

    void record(const QString& call)
    {
        m_shellFirst = m_shellFirst && shell != nullptr;
        m_calls << call;
    }

    QLabel* label(const QString& part)
    {
        auto* widget = new QLabel(QStringLiteral(OV_TEST_MODULE_NAME) + part);
        widget->setObjectName(QStringLiteral(OV_TEST_MODULE_NAME) + part);
        return widget;
    }

    QStringList m_calls;
    bool m_shellFirst = true;
    // A dialog is answered once; a later one (asked again) anew.
    QPointer<QWidget> m_answeredDialog;
    QString m_reportedStatus;
};

#include "QOvTestModule.moc"
