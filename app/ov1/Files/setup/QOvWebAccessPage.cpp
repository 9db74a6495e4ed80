#include "QOvWebAccessPage.h"

QOvWebAccessPage::QOvWebAccessPage(QWidget* parent, QOvShellInterface* shell)
    : QWidget(parent)
    , m_shell(shell)
{
}

void QOvWebAccessPage::enterPage() {}
void QOvWebAccessPage::leavePage() {}
void QOvWebAccessPage::buildWebFlipBook() {}
void QOvWebAccessPage::on_webAccessPushButtonOk_clicked() {}
void QOvWebAccessPage::on_webAccessPushButtonBack_clicked() {}
void QOvWebAccessPage::on_webAccessPushButtonCancel_clicked() {}
void QOvWebAccessPage::on_webAccessLabel_linkActivated(const QString&) {}
