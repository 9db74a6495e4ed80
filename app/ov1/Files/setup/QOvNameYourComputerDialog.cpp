#include "QOvNameYourComputerDialog.h"

#include <memory>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "OvExportedWorkspace.h"
#include "OvFolderViews.h"
#include "QOvBoxSeam.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFolderTreeManager.h"
#include "QOvNameYourComputerWidget.h"

QOvNameYourComputerDialog::QOvNameYourComputerDialog(QWidget* parent, QOvFilesManager* manager)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_widget(new QOvNameYourComputerWidget(this, manager))
{
    setWindowTitle(tr("Name Your Computer"));
    resize(435, 365);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_widget);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QOvNameYourComputerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QOvNameYourComputerDialog::reject);

    // Without a local workspace the dialog starts empty with icon 0.
    QString name;
    int icon = 0;
    OV::OvWorkspacesView* view = manager ? manager->workspacesView() : nullptr;
    if (std::unique_ptr<OV::OvWorkspace> workspace{view ? view->getLocalWorkspace() : nullptr}) {
        name = QOvFilesSdkUtil::displayNameOf(workspace.get());
        icon = workspace->getIcon();
    }
    m_widget->setComputerName(name);
    m_widget->selectIcon(icon);
    if (manager)
        m_widget->setOtherComputerNames(manager->treeManager()->otherComputerNames());
}

void QOvNameYourComputerDialog::accept()
{
    if (!m_widget->validate())
        return;
    if (!m_widget->apply()) {
        // Closing would look like success while the old name stays.
        QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Cannot Rename Computer"),
                         tr("The new name and icon of this computer could not be saved.  Please try again."));
        return;
    }
    QDialog::accept();
}
