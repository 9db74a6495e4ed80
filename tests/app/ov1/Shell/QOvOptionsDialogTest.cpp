#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "QOvCutTexts.h"
#include "QOvGuiTest.h"
#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvOptionsDialog.h"
#include "QOvProxySettings.h"
#include "QOvProxyTestRecords.h"
#include "QOvShellManager.h"
#include "QOvShellTestBed.h"
#include "QOvUiUtil.h"

namespace {

QPushButton* optionsButton(QOvOptionsDialog& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>(QStringLiteral("m_pButtonBox"))->button(which);
}

void clickOptions(QOvOptionsDialog& dialog, const char* name)
{
    auto* button = dialog.findChild<QAbstractButton*>(QLatin1String(name));
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

QLineEdit* optionsPortEdit(QOvOptionsDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("lineEditPort"));
}

QStringList boxTitles(const QOvScriptedBoxSeam& boxes)
{
    QStringList titles;
    for (const QOvScriptedBoxSeam::Box& box : boxes.boxes())
        titles << box.title;
    return titles;
}

// Whether anything of the proxy record reached the settings file.
bool proxyGroupStored()
{
    QSettings settings;
    settings.sync();
    return settings.childGroups().contains(QStringLiteral("HttpProxy"));
}

bool throttleKeyStored()
{
    return QSettings().contains(QStringLiteral("Connection/Throttle"));
}

QStringList tabTitles(QOvOptionsDialog& dialog)
{
    auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("m_pTabWidget"));
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

// A click reaches only a control of the page on show.
void showOptionsPage(QOvOptionsDialog& dialog, const QString& title)
{
    dialog.findChild<QTabWidget*>(QStringLiteral("m_pTabWidget"))->setCurrentIndex(tabTitles(dialog).indexOf(title));
}

QObject* optionsModuleObject(QOvModuleProxy* proxy)
{
    return dynamic_cast<QObject*>(proxy->module());
}

int applyCallsOf(QOvModuleProxy* proxy)
{
    return optionsModuleObject(proxy)->property("calls").toStringList().count(QStringLiteral("applyOptions"));
}

// A module's options as createOptionsPage hands them over: a tab widget of
// named pages, the first with an icon and a tooltip.
std::unique_ptr<QTabWidget> modulePages(const QStringList& titles)
{
    auto pages = std::make_unique<QTabWidget>();
    for (const QString& title : titles) {
        auto* page = new QLabel(title + QStringLiteral(" options"));
        page->setObjectName(title);
        pages->addTab(page, title);
    }
    pages->setTabIcon(0, QIcon(QStringLiteral(":/images/systray.png")));
    pages->setTabToolTip(0, titles.first() + QStringLiteral(" tip"));
    return pages;
}

} // namespace

class QOvOptionsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensOnWhatIsStored();
    void throttleTextNamesTheLimitApplied_data();
    void throttleTextNamesTheLimitApplied();
    void proxyChoices_data();
    void proxyChoices();
    void proxyThatCannotBeSavedKeepsTheDialogOpen();
    void throttleSwitchReachesTheCoreOnce();
    void launchAtStartupWritesOurEntry();
    void modulePagesComeFirstAndApplyReachesEveryModule();
    void everyPageFitsTheDialog();

private:
    // A started shell over the two test modules, its session in, the
    // modules' records and the core's calls cleared.
    void startShell(const QHash<QString, QString>& extraArguments = {});

    QOvShellTestBed m_bed;
    std::unique_ptr<QOvShellManager> m_manager;
};

void QOvOptionsDialogTest::init()
{
    QVERIFY(m_bed.setUp());
    // A folder a test put where the password's file belongs goes too.
    QDir(proxyPasswordFilePath()).removeRecursively();
    QFile::remove(proxyPasswordFilePath());
    setRunAtLogin(false);
}

void QOvOptionsDialogTest::cleanup()
{
    m_manager.reset();
    m_bed.tearDown();
}

void QOvOptionsDialogTest::startShell(const QHash<QString, QString>& extraArguments)
{
    QList<QObject*> modules;
    for (const char* name : {"libgoodone.so", "libgoodtwo.so"}) {
        QObject* module = QPluginLoader(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins/") + QLatin1String(name)).instance();
        QVERIFY2(module, name);
        qobject_cast<QOvModuleInterface*>(module)->shell = nullptr;
        module->setProperty("calls", QStringList());
        modules << module;
    }
    QHash<QString, QString> arguments{{QStringLiteral("modules"), QStringLiteral("goodone,goodtwo")},
                                      {QStringLiteral("startInTray"), QString()}};
    arguments.insert(extraArguments);
    m_manager = std::make_unique<QOvShellManager>(nullptr, arguments, m_bed.shellDataDirectory());
    QVERIFY(m_manager->start());
    QTRY_VERIFY_WITH_TIMEOUT(modules.first()->property("calls").toStringList().contains(QStringLiteral("sessionCreated")), 10000);
    for (QObject* module : modules)
        module->setProperty("calls", QStringList());
    m_bed.core->calls.clear();
}

// Every opening shows the stored choices; nothing is pending yet.
void QOvOptionsDialogTest::opensOnWhatIsStored()
{
    startShell();
    writeThrottleSetting(false);
    QVERIFY(setRunAtLogin(true));
    const QOvProxySettings stored = ov1ManualProxyRecord(QStringLiteral("stored-pw"));
    QVERIFY(writeProxySettings(stored));

    QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Preferences"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(tabTitles(dialog), (QStringList{QStringLiteral("General"), QStringLiteral("Connection")}));
    auto* launch = dialog.findChild<QCheckBox*>(QStringLiteral("generalCheckBoxLaunchAtStartup"));
    QCOMPARE(launch->text(), QStringLiteral("Auto start Brimwater Manager when my computer starts up."));
    QVERIFY(launch->isChecked());
    QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("generalCheckBoxEnableThrottle"))->isChecked());
    QVERIFY(dialog.findChild<QRadioButton*>(QStringLiteral("radioManualProxy"))->isChecked());
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("lineEditAddress"))->text(), QStringLiteral("stored.example.net"));
    QCOMPARE(optionsPortEdit(dialog)->text(), QStringLiteral("3128"));
    QVERIFY(optionsPortEdit(dialog)->isEnabled());
    QVERIFY(!optionsButton(dialog, QDialogButtonBox::Apply)->isEnabled());

    // Cancel writes nothing, even after edits.
    QTest::mouseClick(dialog.findChild<QCheckBox*>(QStringLiteral("generalCheckBoxEnableThrottle")), Qt::LeftButton);
    QTest::keyClicks(optionsPortEdit(dialog), QStringLiteral("9"));
    QVERIFY(optionsButton(dialog, QDialogButtonBox::Apply)->isEnabled());
    QTest::mouseClick(optionsButton(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(readProxySettings(), stored);
    QVERIFY(!readThrottleSetting());
    QVERIFY(m_bed.core->calls.callsTo(QStringLiteral("setThrottleEnabled")).isEmpty());
    QVERIFY(m_bed.boxes->boxes().isEmpty());
}

void QOvOptionsDialogTest::throttleTextNamesTheLimitApplied_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("percent");

    QTest::newRow("no argument") << QString() << 75;
    QTest::newRow("50") << QStringLiteral("50") << 50;
    QTest::newRow("100") << QStringLiteral("100") << 100;
    QTest::newRow("0 is ignored") << QStringLiteral("0") << 75;
    QTest::newRow("101 is ignored") << QStringLiteral("101") << 75;
    QTest::newRow("no number") << QStringLiteral("half") << 75;
}

// The text names the share the core was given at its start, the same
// number the core hears as its bandwidth limit.
void QOvOptionsDialogTest::throttleTextNamesTheLimitApplied()
{
    QFETCH(QString, argument);
    QFETCH(int, percent);

    QHash<QString, QString> arguments;
    if (!argument.isNull())
        arguments.insert(QStringLiteral("throttle"), argument);
    startShell(arguments);
    // The start's own calls were cleared; the core's limit is set once more
    // by a fresh start of the settings.
    m_manager->sdkManager()->applySettings();
    QCOMPARE(m_bed.core->calls.callsTo(QStringLiteral("setBandwidthLimit")),
             QStringList{QStringLiteral("setBandwidthLimit(%1)").arg(percent)});

    QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
    QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("generalCheckBoxEnableThrottle"))->text(),
             QStringLiteral("Limit network usage to %1% of available bandwidth.").arg(percent));
}

void QOvOptionsDialogTest::proxyChoices_data()
{
    // The port is typed at the keyboard with "Manually" chosen; then the
    // final mode is clicked and the button pressed.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("closed");
    // Stored afterwards (-1: nothing of the proxy stored).
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<int>("port");

    const QString manual = QStringLiteral("radioManualProxy");
    const QString error = QStringLiteral("Proxy Settings Error");
    const QString saved = QStringLiteral("Proxy Settings Saved");
    const int ok = QDialogButtonBox::Ok;
    const int apply = QDialogButtonBox::Apply;
    QTest::newRow("manual 0, OK") << manual << QStringLiteral("0") << QStringLiteral("0") << ok << QStringList{error} << false << false << false << -1;
    QTest::newRow("manual 70000, Apply") << manual << QStringLiteral("70000") << QStringLiteral("70000") << apply << QStringList{error} << false << false << false << -1;
    QTest::newRow("a sixth digit is refused while typing")
        << manual << QStringLiteral("700000") << QStringLiteral("70000") << ok << QStringList{error} << false << false << false << -1;
    QTest::newRow("no proxy keeps 70000 unchecked")
        << QStringLiteral("radioNoProxy") << QStringLiteral("70000") << QStringLiteral("70000") << ok << QStringList{saved} << true << false << false << 70000;
    QTest::newRow("manual 8081, Apply") << manual << QStringLiteral("8081") << QStringLiteral("8081") << apply << QStringList{} << false << true << false << 8081;
    QTest::newRow("manual 8081, OK") << manual << QStringLiteral("8081") << QStringLiteral("8081") << ok << QStringList{saved} << true << true << false << 8081;
    QTest::newRow("automatic, OK")
        << QStringLiteral("radioAutoProxy") << QString() << QStringLiteral("8080") << ok << QStringList{saved} << true << true << true << 8080;
    QTest::newRow("manual 8081, Cancel") << manual << QStringLiteral("8081") << QStringLiteral("8081") << int(QDialogButtonBox::Cancel) << QStringList{} << true
                                         << false << false << -1;
}

void QOvOptionsDialogTest::proxyChoices()
{
    QFETCH(QString, mode);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, button);
    QFETCH(QStringList, boxes);
    QFETCH(bool, closed);
    QFETCH(bool, enabled);
    QFETCH(bool, automatic);
    QFETCH(int, port);

    startShell();
    QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    showOptionsPage(dialog, QStringLiteral("Connection"));

    QLineEdit* portEdit = optionsPortEdit(dialog);
    if (!typed.isNull()) {
        clickOptions(dialog, "radioManualProxy");
        portEdit->clear();
        QTest::keyClicks(portEdit, typed);
    }
    clickOptions(dialog, mode.toLatin1().constData());
    QCOMPARE(portEdit->text(), shown);
    QVERIFY(optionsButton(dialog, QDialogButtonBox::Apply)->isEnabled());
    QTest::mouseClick(optionsButton(dialog, QDialogButtonBox::StandardButton(button)), Qt::LeftButton);

    QCOMPARE(boxTitles(*m_bed.boxes), boxes);
    QCOMPARE(!dialog.isVisible(), closed);
    if (boxes.contains(QStringLiteral("Proxy Settings Error"))) {
        QCOMPARE(m_bed.boxes->boxes().first().kind, QOvBoxSeam::Critical);
        QCOMPARE(m_bed.boxes->boxes().first().text, QStringLiteral("'%1' is not a valid input value.").arg(shown));
        QCOMPARE(portEdit->selectedText(), shown);
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(portEdit));
    }
    if (boxes.contains(QStringLiteral("Proxy Settings Saved"))) {
        QCOMPARE(m_bed.boxes->boxes().first().kind, QOvBoxSeam::Information);
        QCOMPARE(m_bed.boxes->boxes().first().text,
                 QStringLiteral("Your new settings will take effect the next time Brimwater Manager is restarted."));
    }
    QCOMPARE(proxyGroupStored(), port != -1);
    if (port != -1) {
        const QOvProxySettings stored = readProxySettings();
        QCOMPARE(stored.enabled, enabled);
        QCOMPARE(stored.automatic, automatic);
        QCOMPARE(stored.port, port);
        QVERIFY(!optionsButton(dialog, QDialogButtonBox::Apply)->isEnabled());
    }
    // The General page was not touched: neither the setting nor the core
    // hears of the network limit.
    QVERIFY(!throttleKeyStored());
    QVERIFY(m_bed.core->calls.callsTo(QStringLiteral("setThrottleEnabled")).isEmpty());
}

// A record the disk refuses is not reported as saved: the user is told,
// and the dialog stays open for another try or Cancel.
void QOvOptionsDialogTest::proxyThatCannotBeSavedKeepsTheDialogOpen()
{
    startShell();
    // A folder where the password's file belongs can be neither replaced
    // nor removed.
    QVERIFY(QDir().mkpath(proxyPasswordFilePath() + QStringLiteral("/held")));
    QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    showOptionsPage(dialog, QStringLiteral("Connection"));
    clickOptions(dialog, "radioAutoProxy");
    QTest::mouseClick(optionsButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);

    QCOMPARE(boxTitles(*m_bed.boxes), QStringList{QStringLiteral("Proxy Settings Error")});
    QCOMPARE(m_bed.boxes->boxes().first().text, QStringLiteral("The proxy settings could not be saved."));
    QVERIFY(dialog.isVisible());
    QVERIFY(optionsButton(dialog, QDialogButtonBox::Apply)->isEnabled());
}

// The network limit acts at once: the core hears each change once, and an
// Apply without a change of the limit does not call it again.
void QOvOptionsDialogTest::throttleSwitchReachesTheCoreOnce()
{
    startShell();
    QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
    auto* throttle = dialog.findChild<QCheckBox*>(QStringLiteral("generalCheckBoxEnableThrottle"));
    QPushButton* applyButton = optionsButton(dialog, QDialogButtonBox::Apply);
    QVERIFY(throttle->isChecked());

    QTest::mouseClick(throttle, Qt::LeftButton);
    QVERIFY(applyButton->isEnabled());
    QTest::mouseClick(applyButton, Qt::LeftButton);
    const QStringList once{QStringLiteral("setThrottleEnabled(false)")};
    QCOMPARE(m_bed.core->calls.callsTo(QStringLiteral("setThrottleEnabled")), once);
    QVERIFY(!readThrottleSetting());
    QVERIFY(!applyButton->isEnabled());

    // Apply again (a module asked for it), then off and on and off again.
    dialog.setApplyEnabled(true);
    QTest::mouseClick(applyButton, Qt::LeftButton);
    QTest::mouseClick(throttle, Qt::LeftButton);
    QTest::mouseClick(throttle, Qt::LeftButton);
    QTest::mouseClick(applyButton, Qt::LeftButton);
    QCOMPARE(m_bed.core->calls.callsTo(QStringLiteral("setThrottleEnabled")), once);

    QTest::mouseClick(throttle, Qt::LeftButton);
    QTest::mouseClick(optionsButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(m_bed.core->calls.callsTo(QStringLiteral("setThrottleEnabled")),
             (QStringList{QStringLiteral("setThrottleEnabled(false)"), QStringLiteral("setThrottleEnabled(true)")}));
    QVERIFY(readThrottleSetting());
    // Only the General page changed: no restart notice, no proxy written.
    QVERIFY(m_bed.boxes->boxes().isEmpty());
    QVERIFY(!proxyGroupStored());
}

// Start at login: our entry under the user's configuration folder, written
// on OK and removed on Apply after unticking.
void QOvOptionsDialogTest::launchAtStartupWritesOurEntry()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = config.path() + QStringLiteral("/autostart/Brimwater.desktop");

    startShell();
    {
        QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
        auto* launch = dialog.findChild<QCheckBox*>(QStringLiteral("generalCheckBoxLaunchAtStartup"));
        QVERIFY(!launch->isChecked());
        QTest::mouseClick(launch, Qt::LeftButton);
        QTest::mouseClick(optionsButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(QFile::exists(entry));
    }
    {
        QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
        auto* launch = dialog.findChild<QCheckBox*>(QStringLiteral("generalCheckBoxLaunchAtStartup"));
        QVERIFY(launch->isChecked());
        QTest::mouseClick(launch, Qt::LeftButton);
        QTest::mouseClick(optionsButton(dialog, QDialogButtonBox::Apply), Qt::LeftButton);
        QVERIFY(!QFile::exists(entry));
    }
    QVERIFY(m_bed.core->calls.callsTo(QStringLiteral("setThrottleEnabled")).isEmpty());
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

// Module pages sit before General and Connection in the modules' order,
// keeping title, icon and tooltip; a module without pages adds nothing. A
// module asking for Apply enables it, and Apply reaches every module.
void QOvOptionsDialogTest::modulePagesComeFirstAndApplyReachesEveryModule()
{
    startShell();
    QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
    std::unique_ptr<QTabWidget> first = modulePages({QStringLiteral("One"), QStringLiteral("One More")});
    std::unique_ptr<QTabWidget> second = modulePages({QStringLiteral("Two")});
    dialog.addOptionsPages(first.get());
    dialog.addOptionsPages(nullptr);
    dialog.addOptionsPages(second.get());

    QCOMPARE(tabTitles(dialog), (QStringList{QStringLiteral("One"), QStringLiteral("One More"), QStringLiteral("Two"),
                                             QStringLiteral("General"), QStringLiteral("Connection")}));
    auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("m_pTabWidget"));
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("One tip"));
    QVERIFY(!tabs->tabIcon(0).isNull());
    QCOMPARE(tabs->tabToolTip(2), QStringLiteral("Two tip"));
    QVERIFY(tabs->tabToolTip(1).isEmpty());
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("One More"));
    QCOMPARE(first->count(), 0);
    QCOMPARE(second->count(), 0);

    QPushButton* applyButton = optionsButton(dialog, QDialogButtonBox::Apply);
    QVERIFY(!applyButton->isEnabled());
    dialog.setApplyEnabled(true);
    QVERIFY(applyButton->isEnabled());
    QTest::mouseClick(applyButton, Qt::LeftButton);
    for (QOvModuleProxy* proxy : m_manager->modules())
        QCOMPARE(applyCallsOf(proxy), 1);
    QVERIFY(!applyButton->isEnabled());
    // The shell's own pages were untouched: none of their settings written.
    QVERIFY(!proxyGroupStored());
    QVERIFY(!throttleKeyStored());
    QVERIFY(m_bed.core->calls.callsTo(QStringLiteral("setThrottleEnabled")).isEmpty());

    // OK with Apply off applies nothing more.
    QTest::mouseClick(optionsButton(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    for (QOvModuleProxy* proxy : m_manager->modules())
        QCOMPARE(applyCallsOf(proxy), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void QOvOptionsDialogTest::everyPageFitsTheDialog()
{
    startShell();
    QVERIFY(writeProxySettings(ov1ManualProxyRecord(QStringLiteral("stored-pw"))));

    QOvOptionsDialog dialog(m_manager->mainWindow(), m_manager.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const QString& name : {QStringLiteral("General"), QStringLiteral("Connection")}) {
        showOptionsPage(dialog, name);
        QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("QOvOptionsDialogTest_") + name).isEmpty());
        // Every text whole (or elided with an ellipsis).
        const QStringList cut = ov1CutTexts(&dialog);
        QVERIFY2(cut.isEmpty(), qPrintable(name + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));
    }
    // The page names the field as the rest of the program does; the proxy
    // dialog keeps its own label.
    auto* user = dialog.findChild<QLabel*>(QStringLiteral("labelUser"));
    QVERIFY(user);
    QCOMPARE(user->text(), QStringLiteral("User name:"));
    // At least the form's size, and never so small that a text is cut or an
    // edit squeezed below its minimum, whatever the font.
    const QSize needed = dialog.layout()->minimumSize();
    QVERIFY(dialog.width() >= 450 && dialog.height() >= 385);
    QVERIFY2(needed.width() <= dialog.width() && needed.height() <= dialog.height(),
             qPrintable(QStringLiteral("%1x%2").arg(needed.width()).arg(needed.height())));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    // A module's page larger than the form grows it too.
    std::unique_ptr<QTabWidget> large = modulePages({QStringLiteral("Large")});
    large->widget(0)->setMinimumSize(520, 430);
    dialog.addOptionsPages(large.get());
    QVERIFY(dialog.width() > 520 && dialog.height() > 430);
    QVERIFY(dialog.layout()->minimumSize().height() <= dialog.height());
}

OV1_GUI_TEST(QOvOptionsDialogTest)
#include "QOvOptionsDialogTest.moc"
