#include "QOvRootFolderWidget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "QOvFilesAdaptors.h"
#include "QOvFolderSizeQueues.h"
#include "QOvRootFolderEditor.h"
#include "QOvRootFolderItem.h"

QOvRootFolderWidget::QOvRootFolderWidget(QWidget* parent, int flags)
    : QListView(parent), m_model(new QStandardItemModel(0, 1, this)), m_delegate(new QOvRootFolderDelegate(this, this)),
      m_showLocal(flags & ShowLocal), m_showRemote(flags & ShowRemote), m_offerSpecialFolders(flags & OfferSpecialFolders),
      m_emptyHint(new QLabel(this)), m_sizeQueues(new QOvFolderSizeQueues(nullptr, this, this))
{
    setObjectName(QStringLiteral("QOvRootFolderWidget"));
}

QOvRootFolderWidget::~QOvRootFolderWidget() = default;

void QOvRootFolderWidget::populateDefaultFolders() {}
QString QOvRootFolderWidget::translateForeignPath(const QString&) { return QString(); }
bool QOvRootFolderWidget::isAlreadyMonitored(const QString&, const QString&, QOvRootFolderItem*, bool) { return false; }
void QOvRootFolderWidget::setCurrentItem(QOvRootFolderItem*) {}
void QOvRootFolderWidget::queueSizeTasks(QOvRootFolderItem*, bool) {}
void QOvRootFolderWidget::handleTreeChange(QOvAddRootFolderDialog*) {}
QList<QOvRootFolderItem*> QOvRootFolderWidget::rootFolderItems() { return {}; }
void QOvRootFolderWidget::updateRowGeometry() {}
qint64 QOvRootFolderWidget::totalSizeDelta() { return 0; }
void QOvRootFolderWidget::setSizeTaskFactory(QOvFolderSizeTaskFactory*) {}
void QOvRootFolderWidget::slot_openAddDialog() {}
void QOvRootFolderWidget::slot_accept() {}
void QOvRootFolderWidget::slot_reject() {}
void QOvRootFolderWidget::slot_updateGeometry() {}
void QOvRootFolderWidget::slot_folderAdded(OV::OvFolder*, OV::OvFolder*, OV::OvView*) {}
void QOvRootFolderWidget::slot_folderRemoved(OV::OvFolder*, OV::OvFolder*, OV::OvView*) {}
void QOvRootFolderWidget::slot_folderUpdated(OV::OvFolder*, OV::OvView*) {}
void QOvRootFolderWidget::slot_workspaceAdded(OV::OvWorkspace*, OV::OvView*) {}
void QOvRootFolderWidget::slot_workspaceUpdated(OV::OvWorkspace*, OV::OvView*) {}
void QOvRootFolderWidget::slot_updatesComplete(OV::OvView*) {}
void QOvRootFolderWidget::slot_rootFoldersSyncComplete(bool) {}
void QOvRootFolderWidget::slot_modelItemChanged(QStandardItem*) {}
void QOvRootFolderWidget::keyPressEvent(QKeyEvent* event) { QListView::keyPressEvent(event); }
