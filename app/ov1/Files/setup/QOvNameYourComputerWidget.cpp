#include "QOvNameYourComputerWidget.h"

#include <memory>

#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPixmap>
#include <QShowEvent>

#include "OvExportedWorkspace.h"
#include "OvFolderViews.h"
#include "QOvBoxSeam.h"
#include "QOvComputerIconsModel.h"
#include "QOvComputerIconsView.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFrame.h"
#include "QOvLabel.h"
#include "QOvUiUtil.h"

namespace {

constexpr int kTopRowMaxWidth = 400;
// A name quoted in a warning is cut to this width, so that a very long
// one cannot stretch the box beyond the screen.
constexpr int kQuotedNameWidth = 300;

const char kStyleSheet[] =
    "QOvLabel { font: bold; } QOvFrame { padding: 0; margin: 0; border: 0; }"
    "QOvBorderedFrame#topLabelFrame { padding: 5; margin-bottom: 9; border: 1px solid rgb(192,192,192); "
    "border-radius: 4px; } QOvBorderedFrame#iconBorderFrame { background: rgb(250,250,250); } "
    "QOvFrame#middleCenterFrame { margin-left: 10; } QOvComputerIconsView { margin-top: 3; margin-bottom: 6; } ";

} // namespace

QOvNameYourComputerWidget::QOvNameYourComputerWidget(QWidget* parent, QOvFilesManager* manager)
    : QWidget(parent)
    , m_filesManager(manager)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* topFrame = new QOvBorderedFrame(this, QStringLiteral("topLabelFrame"));
    topFrame->layout()->addWidget(new QOvLabel(tr("Enter a name and pick an icon for this computer"), topFrame));
    layout->addWidget(topFrame);

    auto* middle = new QOvFrame(this, Qt::Horizontal);
    middle->setMaximumWidth(kTopRowMaxWidth);
    auto* iconFrame = new QOvBorderedFrame(middle, QStringLiteral("iconBorderFrame"));
    m_iconPreview = new QOvLabelFrame(QStringLiteral("iconPreview"), QString(), iconFrame);
    iconFrame->layout()->addWidget(m_iconPreview);
    middle->layout()->addWidget(iconFrame);
    auto* nameFrame = new QOvFrame(middle, Qt::Vertical, QStringLiteral("middleCenterFrame"));
    auto* nameLayout = static_cast<QBoxLayout*>(nameFrame->layout());
    nameLayout->addStretch();
    nameLayout->addWidget(new QOvLabel(tr("Name (e.g., Work Laptop)"), nameFrame));
    m_nameEdit = new QLineEdit(nameFrame);
    m_nameEdit->setObjectName(QStringLiteral("nameLineEdit"));
    nameLayout->addWidget(m_nameEdit);
    nameLayout->addStretch();
    middle->layout()->addWidget(nameFrame);
    static_cast<QBoxLayout*>(middle->layout())->addStretch();
    layout->addWidget(middle);

    m_iconsModel = new QOvComputerIconsModel(this);
    m_iconsView = new QOvComputerIconsView(this);
    m_iconsView->setModel(m_iconsModel);
    layout->addWidget(m_iconsView, 1);

    setStyleSheet(QLatin1String(kStyleSheet));

    connect(m_nameEdit, &QLineEdit::textChanged, this, &QOvNameYourComputerWidget::slot_nameChanged);
    connect(m_iconsView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &QOvNameYourComputerWidget::slot_selectionChanged);
}

QString QOvNameYourComputerWidget::computerName() const
{
    return m_nameEdit->text().trimmed();
}

void QOvNameYourComputerWidget::setComputerName(const QString& name)
{
    m_nameEdit->setText(name);
    m_nameEdit->selectAll();
}

void QOvNameYourComputerWidget::selectIcon(int iconIndex)
{
    m_iconIndex = iconIndex;
    // Index 0 (none chosen yet) and indexes past the grid select no cell;
    // the value is kept as it is until the user picks one.
    const QModelIndex cell = m_iconsModel->index(iconIndex - 1, 0);
    if (cell.isValid()) {
        m_iconsView->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        return;
    }
    m_iconsView->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    m_iconPreview->label()->setPixmap(QPixmap(QOvComputerIconsModel::computerIconPath(iconIndex)));
}

bool QOvNameYourComputerWidget::validate()
{
    const QString name = computerName();
    if (name.isEmpty()) {
        QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Need Name"), tr("Please enter a name for this computer."));
        m_nameEdit->setFocus();
        return false;
    }
    if (m_otherComputerNames.contains(name.toLower())) {
        const QString quoted = elidedText(name, this, kQuotedNameWidth, Qt::ElideMiddle);
        QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Need a different computer name"),
                         tr("A different computer is already named '%1'.  Please choose a new name for this computer.")
                             .arg(quoted));
        m_nameEdit->setFocus();
        return false;
    }
    return true;
}

bool QOvNameYourComputerWidget::apply()
{
    OV::OvWorkspacesView* view = m_filesManager ? m_filesManager->workspacesView() : nullptr;
    std::unique_ptr<OV::OvWorkspace> workspace(view ? view->getLocalWorkspace() : nullptr);
    if (!workspace)
        return true;
    const QString name = computerName();
    if (name == QOvFilesSdkUtil::displayNameOf(workspace.get()) && m_iconIndex == workspace->getIcon())
        return true;
    QOvFilesSdkUtil::setDisplayName(name, workspace.get());
    workspace->setIcon(m_iconIndex);
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    return util && util->saveRecord(workspace.get());
}

void QOvNameYourComputerWidget::slot_nameChanged(QString)
{
}

void QOvNameYourComputerWidget::slot_selectionChanged(QModelIndex current, QModelIndex)
{
    if (!current.isValid())
        return;
    m_iconIndex = current.row() + 1;
    m_iconPreview->label()->setPixmap(QPixmap(m_iconsModel->data(current, Qt::UserRole).toString()));
}

void QOvNameYourComputerWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_nameEdit->setFocus();
    m_iconsView->scrollTo(m_iconsView->currentIndex());
}
