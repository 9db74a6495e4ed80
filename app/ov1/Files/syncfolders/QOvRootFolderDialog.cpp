/*
 * Builds the dialog around the quota widget and wires its buttons: the add button opens the list's
 * add dialog, and Ok and Cancel each go first to the widget and then to QDialog. The help icon
 * opens a support page on the host that the shell names.
 */
#include "QOvRootFolderDialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "QOvQuotaManagementWidget.h"
#include "QOvRootFolderWidget.h"
#include "QOvShellInterface.h"
#include "QOvUiUtil.h"

namespace {

// Inserted through %1, so a translation of these texts must keep that placeholder.
const QChar kDialogEllipsis(0x2026);
// Starts with a slash because it is appended directly to the host name.
const char* const kSupportPagePath = "/ics/support/default.asp?deptID=4579&task=knowledge&folderID=43";

} // namespace

QOvRootFolderDialog::QOvRootFolderDialog(QWidget* parent, QOvShellInterface* shell)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_shell(shell)
{
    setObjectName(QStringLiteral("QOvRootFolderDialog"));
    m_introLabel = new QLabel(this);
    m_introLabel->setWordWrap(true);
    m_helpLabel = new QLabel(this);
    m_addButton = new QPushButton(QIcon(QStringLiteral(":/images/add.png")), tr("Add Folders%1").arg(kDialogEllipsis), this);
    m_addButton->setToolTip(tr("Add folders to back up and access remotely"));
    m_addButton->setObjectName(QStringLiteral("addFoldersButton"));
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttonBox->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("manageFoldersOk"));
    m_buttonBox->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("manageFoldersCancel"));
    m_quotaManagementWidget = new QOvQuotaManagementWidget(
        this, shell,
        QOvRootFolderWidget::ShowLocal | QOvRootFolderWidget::ShowRemote | QOvRootFolderWidget::OfferSpecialFolders);

    setWindowTitle(tr("Add/Edit Sync Folders"));
    setSizeGripEnabled(true);
    // The image is wrapped in a link so that a click emits linkActivated. The target "help" is
    // never opened; the slot ignores it.
    m_helpLabel->setText(QStringLiteral("<html><a href=\"help\"><img src=\":/images/help.png\"></a></html>"));
    m_helpLabel->setToolTip(tr("Learn about managing folders"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 7, 15, 7);
    layout->setSpacing(7);
    auto* top = new QHBoxLayout;
    top->addWidget(m_introLabel, 1);
    top->addWidget(m_helpLabel);
    layout->addLayout(top);
    layout->addWidget(m_quotaManagementWidget, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_addButton);
    bottom->addWidget(m_buttonBox);
    layout->addLayout(bottom);
    setMinimumSize(600, 400);

    // Called while the dialog is still being built, so the default folders are requested before it
    // is shown.
    m_quotaManagementWidget->rootFolderWidget()->populateDefaultFolders();

    connect(m_helpLabel, &QLabel::linkActivated, this, &QOvRootFolderDialog::slot_openHelpURL);
    connect(m_addButton, &QPushButton::clicked, m_quotaManagementWidget, &QOvQuotaManagementWidget::slot_openAddDialog);
    // The changes are applied before the dialog closes.
    connect(m_buttonBox, &QDialogButtonBox::accepted, m_quotaManagementWidget, &QOvQuotaManagementWidget::slot_accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, m_quotaManagementWidget, &QOvQuotaManagementWidget::slot_reject);
    // Qt calls slots in the order of their connection, so this must stay below the slot_accept
    // connection. That slot returns nothing and therefore cannot keep the dialog open.
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_introLabel->setText(tr("Click the 'Add Folders%1' button below to include additional folders from this "
                             "computer for backup and remote access\n")
                              .arg(kDialogEllipsis));
}

QOvRootFolderDialog::~QOvRootFolderDialog() = default;

void QOvRootFolderDialog::slot_openHelpURL(QString strLink)
{
    Q_UNUSED(strLink);
    // Runs before the host is checked, so the label is refreshed even when no page opens. The cast
    // gives null if the slot is called without a label as sender.
    if (auto* label = qobject_cast<QLabel*>(sender()))
        refreshLabelText(label);
    // A missing shell and an empty site name are treated alike: the click opens nothing.
    const QString host = m_shell ? m_shell->webSiteName() : QString();
    if (host.isEmpty())
        return;
    // The parts are joined unchanged, so webSiteName must give a bare host name without a scheme.
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://") + host + QLatin1String(kSupportPagePath)));
}
