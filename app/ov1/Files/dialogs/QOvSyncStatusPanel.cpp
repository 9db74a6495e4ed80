/*
 * Builds the two tabs of the transfer window and carries out the priority changes made in them.
 * The base class assembles the description, table and status bar; each direction supplies its own
 * bar, model and text through build(). A choice in the table arrives as a proxy index, and
 * pendingVersion turns it into the pending file and its latest version. Uploads then save the
 * priority in the file's record, while downloads ask the sync module and update the model
 * themselves.
 */
#include "QOvSyncStatusPanel.h"

#include <algorithm>
#include <memory>

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvFolderViews.h"
#include "OvFsSyncModule.h"
#include "QOvFilesManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvSyncStatusTable.h"
#include "QOvTransferFileModel.h"
#include "QOvTransferStatusBar.h"

// Only stores the manager. The widgets wait for build(), since description() is still pure virtual
// while this constructor runs.
QOvSyncStatusPanel::QOvSyncStatusPanel(QWidget* parent, QOvFilesManager* manager) : QWidget(parent), m_manager(manager)
{
}

// Must run once from the direction's constructor, before table(), model() or statusBar() are used:
// they are null until then.
void QOvSyncStatusPanel::build(QOvTransferStatusBar* statusBar, QOvTransferFileModel* model)
{
    m_statusBar = statusBar;
    m_model = model;
    m_table = new QOvSyncStatusTable(this);
    m_table->setSourceModel(model);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    // A to Z by name until the user picks another column or order.
    m_table->horizontalHeader()->setSortIndicator(QOvTransferFileModel::NameColumn, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    m_table->setShowGrid(false);
    // One selected row at a time means one priority choice on screen at a time.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    // Cuts long names in the middle, so both the beginning and the file extension stay readable.
    m_table->setTextElideMode(Qt::ElideMiddle);

    m_description = new QLabel(description(), this);
    // The 8 pixels above and below are the 16 added to the fixed height: a line spacing of 15
    // gives 2 * 15 + 16 = 46, while a spacing of 8 would give 32 and so fall back to 33.
    m_description->setContentsMargins(0, 8, 0, 8);
    m_description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Two lines of the text at the least: at the window's width it wraps
    // once, and a bare 33 pixels less the margins cut the second line off.
    m_description->setFixedHeight(std::max(33, 2 * m_description->fontMetrics().lineSpacing() + 16));
    m_description->setWordWrap(true);
    m_table->setContentsMargins(0, 0, 0, 0);
    m_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_statusBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_statusBar->setFixedHeight(22);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 5, 12, 5);
    layout->setSpacing(8);
    layout->addWidget(m_description);
    layout->addWidget(m_table);
    layout->addWidget(m_statusBar);

    // The bar's count comes from the table's visible rows, not from the transfers themselves.
    connect(m_table, &QOvSyncStatusTable::sig_numTransfersChanged, m_statusBar,
            &QOvTransferStatusBar::slot_numTransfersChanged);
    // Widths can be set only now, as the header has no columns before the model is in place.
    m_table->setColumnWidth(QOvTransferFileModel::NameColumn, 275);
    m_table->setColumnWidth(QOvTransferFileModel::SizeColumn, 80);
    m_table->setColumnWidth(QOvTransferFileModel::PriorityColumn, 80);
}

// Fills the out parameters step by step, so id may be set even when the result is false. The
// caller owns both objects through the unique pointers. An empty id, a missing view, an unknown
// file or a file without a version all give false, and the slots then change nothing.
bool QOvSyncStatusPanel::pendingVersion(const QModelIndex& index, QString* id,
                                        std::unique_ptr<OV::OvFileGroup>* file,
                                        std::unique_ptr<OV::OvFileInfo>* latest) const
{
    *id = index.data(QOvTransferFileModel::IdRole).toString();
    if (id->isEmpty() || !m_model || !m_model->pendingView())
        return false;
    file->reset(m_model->pendingView()->getFileGroup(ovWString(*id).c_str()));
    if (*file)
        latest->reset((*file)->getLatestFileInfo());
    return *file && *latest;
}

void QOvSyncStatusPanel::log(int level, const QString& text) const
{
    QOvShellInterface* shell = m_manager ? m_manager->shell() : nullptr;
    // A message at level 5 is written only when the shell's level is 5 or higher; without a shell
    // it is dropped.
    if (shell && shell->logLevel() >= level)
        shell->log(level, text);
}

QOvUploadSyncStatusPanel::QOvUploadSyncStatusPanel(QWidget* parent, QOvFilesManager* manager,
                                                   QOvStatusManager* statusManager)
    : QOvSyncStatusPanel(parent, manager)
{
    auto* bar = new QOvUploadStatusBar(this, statusManager);
    build(bar, new QOvUploadTransferFileModel(manager, this));
    // Has to follow build(), which creates the table.
    connect(table(), &QOvSyncStatusTable::sig_priorityChanged, this, &QOvUploadSyncStatusPanel::slot_priorityChanged);
}

QString QOvUploadSyncStatusPanel::description() const
{
    return tr("This is a list of all files that remain to be uploaded. Select a file to change its priority, which "
              "will enable you to control which files are uploaded first.");
}

void QOvUploadSyncStatusPanel::slot_priorityChanged(const QModelIndex& index, int iPriority)
{
    QString id;
    std::unique_ptr<OV::OvFileGroup> file;
    std::unique_ptr<OV::OvFileInfo> latest;
    if (!pendingVersion(index, &id, &file, &latest))
        return;
    // The priority is set on the version, but the file group is what gets saved. The row is not
    // touched here.
    latest->setUploadPriority(iPriority);
    // A missing util counts as a failed save: it is logged with the file's id and the user sees no
    // message.
    QOvFilesSdkUtil* util = m_manager ? m_manager->sdkUtil() : nullptr;
    if (!util || !util->saveRecord(file.get()))
        log(5, QStringLiteral("QOvSyncStatusTable: error setting priority of record with id=%1").arg(id));
}

QOvDownloadSyncStatusPanel::QOvDownloadSyncStatusPanel(QWidget* parent, QOvFilesManager* manager,
                                                       QOvStatusManager* statusManager)
    : QOvSyncStatusPanel(parent, manager)
{
    auto* bar = new QOvDownloadStatusBar(this, statusManager);
    build(bar, new QOvDownloadTransferFileModel(manager, this));
    connect(table(), &QOvSyncStatusTable::sig_priorityChanged, this,
            &QOvDownloadSyncStatusPanel::slot_priorityChanged);
}

QString QOvDownloadSyncStatusPanel::description() const
{
    return tr("This is a list of all files that remain to be downloaded. Select a file to change its priority, "
              "which will enable you to control which files are downloaded first.");
}

void QOvDownloadSyncStatusPanel::slot_priorityChanged(const QModelIndex& index, int iPriority)
{
    QString id;
    std::unique_ptr<OV::OvFileGroup> file;
    std::unique_ptr<OV::OvFileInfo> latest;
    if (!pendingVersion(index, &id, &file, &latest))
        return;
    // Without a sync module the request is skipped, but the row below still takes the new
    // priority.
    QOvFilesSdkManager* sdk = m_manager ? m_manager->sdkManager() : nullptr;
    if (sdk && sdk->fsSyncModule())
        sdk->fsSyncModule()->reprioritizeDownload(ovWString(id).c_str(), latest->getKey(), iPriority);
    // The index is the table's; the model stores by its own.
    const QModelIndex source = table()->proxy()->mapToSource(index);
    // Nothing is saved in this direction, so the model is told directly. Passing the table's own
    // index would address the wrong model, as the two are sorted differently.
    model()->setData(source, iPriority, QOvTransferFileModel::PriorityRole);
}
