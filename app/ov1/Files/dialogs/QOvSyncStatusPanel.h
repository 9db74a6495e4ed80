#pragma once

#include <memory>

#include <QModelIndex>
#include <QString>
#include <QWidget>

class QLabel;
class QOvFilesManager;
class QOvStatusManager;
class QOvSyncStatusTable;
class QOvTransferFileModel;
class QOvTransferStatusBar;

namespace OV {
class OvFileGroup;
class OvFileInfo;
} // namespace OV

// One tab of the transfer window: a description, the direction's list and
// its status line. A priority the user chooses in the list is carried out
// by the direction. GUI thread only.
class QOvSyncStatusPanel : public QWidget
{
    Q_OBJECT
public:
    virtual QString description() const = 0;

    QOvSyncStatusTable* table() const { return m_table; }
    QOvTransferFileModel* model() const { return m_model; }
    QOvTransferStatusBar* statusBar() const { return m_statusBar; }
    QLabel* descriptionLabel() const { return m_description; }

protected:
    QOvSyncStatusPanel(QWidget* parent, QOvFilesManager* manager);
    // Lays out the direction's status bar and model; called by the
    // direction's constructor.
    void build(QOvTransferStatusBar* statusBar, QOvTransferFileModel* model);
    // The row's id, its pending file and that file's latest version; false
    // when the view no longer has the file or the file has no version.
    bool pendingVersion(const QModelIndex& index, QString* id, std::unique_ptr<OV::OvFileGroup>* file,
                        std::unique_ptr<OV::OvFileInfo>* latest) const;
    // Logs at the level when the shell logs that much.
    void log(int level, const QString& text) const;

    QOvFilesManager* m_manager;

private:
    QOvSyncStatusTable* m_table = nullptr;
    QOvTransferFileModel* m_model = nullptr;
    QOvTransferStatusBar* m_statusBar = nullptr;
    QLabel* m_description = nullptr;
};

class QOvUploadSyncStatusPanel : public QOvSyncStatusPanel
{
    Q_OBJECT
public:
    QOvUploadSyncStatusPanel(QWidget* parent, QOvFilesManager* manager, QOvStatusManager* statusManager);
    QString description() const override;

protected slots:
    // The new priority is stored in the file's latest version and saved;
    // the row follows when the core reports the update.
    void slot_priorityChanged(const QModelIndex& index, int iPriority);
};

class QOvDownloadSyncStatusPanel : public QOvSyncStatusPanel
{
    Q_OBJECT
public:
    QOvDownloadSyncStatusPanel(QWidget* parent, QOvFilesManager* manager, QOvStatusManager* statusManager);
    QString description() const override;

protected slots:
    // The core is asked to move the download; the row keeps the choice.
    void slot_priorityChanged(const QModelIndex& index, int iPriority);
};
