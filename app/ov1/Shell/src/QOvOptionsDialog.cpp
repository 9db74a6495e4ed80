/*
 * Builds the preferences dialog from stored settings and carries the user's edits back to storage,
 * the core and the modules. Edits only raise a changed flag for their group and enable Apply;
 * nothing is written until apply() runs, either from the Apply button or through accept(). The
 * enabled state of Apply is also what accept() reads to learn whether anything is pending. Module
 * pages are moved in after construction, ahead of the two built-in ones, and the dialog is then
 * sized again.
 */
#include "QOvOptionsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "QOvBoxSeam.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvProxyForm.h"
#include "QOvProxySettings.h"
#include "QOvSdkManager.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvUiUtil.h"

QOvOptionsDialog::QOvOptionsDialog(QWidget* parent, QOvShellManager* shell)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_shell(shell)
{
    setObjectName(QStringLiteral("QOvOptionsDialog"));
    setWindowTitle(tr("Preferences"));
    if (m_shell)
        setWindowIcon(m_shell->windowIcon());

    auto* layout = new QVBoxLayout(this);
    m_pTabWidget = new QTabWidget;
    m_pTabWidget->setObjectName(QStringLiteral("m_pTabWidget"));
    m_pTabWidget->addTab(createGeneralPage(), tr("General"));
    m_pTabWidget->addTab(createConnectionPage(), tr("Connection"));
    layout->addWidget(m_pTabWidget);

    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    m_pButtonBox->setObjectName(QStringLiteral("m_pButtonBox"));
    layout->addWidget(m_pButtonBox);
    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QOvOptionsDialog::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QOvOptionsDialog::reject);
    connect(m_pButtonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &QOvOptionsDialog::slot_apply);
    // The pages have just been filled from storage, so nothing is pending yet. This needs the
    // button box, so it cannot move above its creation.
    setApplyEnabled(false);
    fitSize();
}

// The larger value is taken for each side separately: a minimum hint of 480 by 300 gives a fixed
// size of 480 by 385.
void QOvOptionsDialog::fitSize()
{
    // 450 by 385 holds the pages in the fonts the form was drawn for; a
    // wider or taller font (or a module's larger page) grows the dialog
    // rather than cutting texts and squeezing the edits.
    setFixedSize(QSize(450, 385).expandedTo(minimumSizeHint()));
}

QOvOptionsDialog::~QOvOptionsDialog() = default;

QWidget* QOvOptionsDialog::createGeneralPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabGeneral"));
    auto* layout = new QVBoxLayout(page);

    m_launchAtStartup = new QCheckBox(tr("Auto start %1 when my computer starts up.")
                                          .arg(QLatin1String(QOvShellApplication::kApplicationTitle)));
    m_launchAtStartup->setObjectName(QStringLiteral("generalCheckBoxLaunchAtStartup"));
    m_launchAtStartup->setChecked(isRunAtLogin());
    layout->addWidget(m_launchAtStartup);

    // The text names the share the core is actually given, which the
    // "throttle" argument may change.
    const int limit = QOvSdkManager::bandwidthLimit(m_shell ? m_shell->argument(QStringLiteral("throttle")) : QString());
    m_enableThrottle = new QCheckBox(tr("Limit network usage to %1% of available bandwidth.").arg(limit));
    m_enableThrottle->setObjectName(QStringLiteral("generalCheckBoxEnableThrottle"));
    // The stored value is kept as the baseline that apply() compares the check box with.
    m_throttle = readThrottleSetting();
    m_enableThrottle->setChecked(m_throttle);
    layout->addWidget(m_enableThrottle);
    layout->addStretch();

    // clicked is used because setChecked does not emit it, so filling the boxes from storage does
    // not count as a change by the user.
    connect(m_launchAtStartup, &QCheckBox::clicked, this, &QOvOptionsDialog::slot_generalCheckBoxLaunchAtStartup_clicked);
    connect(m_enableThrottle, &QCheckBox::clicked, this, &QOvOptionsDialog::slot_generalCheckBoxEnableThrottle_clicked);
    return page;
}

QWidget* QOvOptionsDialog::createConnectionPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabConnection"));
    auto* layout = new QVBoxLayout(page);
    m_proxyForm = new QOvProxyForm;
    m_proxyForm->setUserLabelText(tr("User name:"));
    m_proxyForm->setSettings(readProxySettings());
    layout->addWidget(m_proxyForm);
    layout->addStretch();

    connect(m_proxyForm, &QOvProxyForm::modeClicked, this, &QOvOptionsDialog::slot_connectionRadio_clicked);
    connect(m_proxyForm, &QOvProxyForm::textEdited, this, &QOvOptionsDialog::slot_connectionLineEdit_textEdited);
    return page;
}

void QOvOptionsDialog::addOptionsPages(QTabWidget* pages)
{
    if (!pages)
        return;
    // Taking page 0 each time keeps the module's order, since removal moves the next page to the
    // front. With only the two built-in tabs the first page goes in at 2 - 2 = 0, the second at 3
    // - 2 = 1, and so on.
    while (pages->count() > 0) {
        QWidget* page = pages->widget(0);
        const QString title = pages->tabText(0);
        const QIcon icon = pages->tabIcon(0);
        const QString toolTip = pages->tabToolTip(0);
        // removeTab drops the title, icon and tooltip, hence the copies above, but it does not
        // delete the page widget, which insertTab then takes over.
        pages->removeTab(0);
        // General and Connection stay last, after every module's pages.
        const int index = m_pTabWidget->insertTab(m_pTabWidget->count() - 2, page, icon, title);
        if (!toolTip.isEmpty())
            m_pTabWidget->setTabToolTip(index, toolTip);
    }
    m_pTabWidget->setCurrentIndex(0);
    fitSize();
}

void QOvOptionsDialog::setApplyEnabled(bool enabled)
{
    m_pButtonBox->button(QDialogButtonBox::Apply)->setEnabled(enabled);
}

void QOvOptionsDialog::accept()
{
    if (!m_proxyForm->validate())
        return;
    // With Apply disabled nothing is pending and the dialog just closes. A failed apply() has
    // already told the user why, so the dialog stays open without another message.
    if (m_pButtonBox->button(QDialogButtonBox::Apply)->isEnabled() && !apply())
        return;
    if (m_connectionChanged) {
        QOvBoxSeam::show(QOvBoxSeam::Information, this, tr("Proxy Settings Saved"),
                         tr("Your new settings will take effect the next time %1 is restarted.")
                             .arg(QLatin1String(QOvShellApplication::kApplicationTitle)));
    }
    QDialog::accept();
}

void QOvOptionsDialog::slot_apply()
{
    apply();
}

// Checks the port first, then stores the general group, then the proxy, and calls the modules
// last. A proxy record that cannot be stored therefore stops the modules from being called, while
// general settings written before it stay written.
bool QOvOptionsDialog::apply()
{
    if (!m_proxyForm->validate())
        return false;

    if (m_generalChanged) {
        setRunAtLogin(m_launchAtStartup->isChecked());
        const bool throttle = m_enableThrottle->isChecked();
        // A box clicked twice is back at its baseline, so neither the settings nor the core are
        // touched; the start-at-login value is written regardless.
        if (throttle != m_throttle) {
            m_throttle = throttle;
            writeThrottleSetting(throttle);
            if (QOvSdkManager* sdk = m_shell ? m_shell->sdkManager() : nullptr)
                sdk->setThrottleEnabled(throttle);
        }
    }

    // A record the disk refused would leave the next start on the old
    // proxy while the user is told the new one is saved; Apply stays on so
    // that another try or Cancel remains.
    if (m_connectionChanged && !writeProxySettings(m_proxyForm->settings())) {
        QOvBoxSeam::show(QOvBoxSeam::Critical, this, tr("Proxy Settings Error"),
                         tr("The proxy settings could not be saved."));
        return false;
    }

    if (m_shell) {
        // Every module is called, whichever page was changed, because the dialog does not record
        // which module asked for Apply.
        for (QOvModuleProxy* proxy : m_shell->modules()) {
            if (QOvModuleInterface* module = proxy->module())
                module->applyOptions();
        }
    }
    // This comes after the modules, so one that asks for Apply while applying its options does not
    // leave the button on.
    setApplyEnabled(false);
    return true;
}

void QOvOptionsDialog::slot_generalCheckBoxLaunchAtStartup_clicked()
{
    m_generalChanged = true;
    setApplyEnabled(true);
}

void QOvOptionsDialog::slot_generalCheckBoxEnableThrottle_clicked()
{
    m_generalChanged = true;
    setApplyEnabled(true);
}

void QOvOptionsDialog::slot_connectionRadio_clicked()
{
    // The form has already enabled the edits the chosen mode uses.
    m_connectionChanged = true;
    setApplyEnabled(true);
}

// The edited text is not needed here: apply() reads the whole form through settings().
void QOvOptionsDialog::slot_connectionLineEdit_textEdited(const QString&)
{
    m_connectionChanged = true;
    setApplyEnabled(true);
}
