#include "QOvMobileSetupPage.h"

#include <QStringList>

QOvMobileSetupPage::QOvMobileSetupPage(QWidget* parent, QOvShellInterface* shell, bool previewMode,
                                       const QString&)
    : QWidget(parent)
    , m_shell(shell)
    , m_previewMode(previewMode)
{
}

void QOvMobileSetupPage::enterPage() {}
void QOvMobileSetupPage::leavePage() {}
void QOvMobileSetupPage::requestCarriers() {}
void QOvMobileSetupPage::buildMobilePage() {}
QString QOvMobileSetupPage::phoneDigits(const QString&) { return QString(); }
QStringList QOvMobileSetupPage::carrierNames(const QString&) { return QStringList(); }
void QOvMobileSetupPage::on_mobileSetupPushButtonOk_clicked() {}
void QOvMobileSetupPage::on_mobileSetupPushButtonSkip_clicked() {}
void QOvMobileSetupPage::on_mobileSetupPushButtonCancel_clicked() {}
void QOvMobileSetupPage::on_mobileSetupComboBoxPhoneModel_currentIndexChanged(int) {}
void QOvMobileSetupPage::slot_mobileCarriersRequestFinished(bool, QString) {}
void QOvMobileSetupPage::slot_mobileSendSMSRequestFinished(bool, QString) {}
void QOvMobileSetupPage::enterModel(int) {}
void QOvMobileSetupPage::leaveModel(int) {}
void QOvMobileSetupPage::warn(const QString&) {}
