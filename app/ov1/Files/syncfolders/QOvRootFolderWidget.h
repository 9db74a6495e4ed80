#pragma once

#include <memory>

#include <QHash>
#include <QList>
#include <QListView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "OvPlatformDrives.h"
#include "QOvRootFolderHost.h"

class QKeyEvent;
class QLabel;
class QOvFilesSdkUtil;
class QOvFolderListener;
class QOvFolderSizeQueues;
class QOvFolderSizeTaskFactory;
class QOvRootFolderDelegate;
class QOvRootFolderItem;
class QOvRootFolderSyncCompleteListener;
class QStandardItem;
class QStandardItemModel;

namespace OV {
class OvFolder;
class OvRootFoldersView;
class OvView;
class OvWorkspace;
} // namespace OV

// The list in which the user chooses what this computer backs up: one row
// per sync folder of the account and hidden placeholders for the user's
// well-known folders. Every choice stays in the rows until slot_accept,
// which then removes, adds and changes sync folders in the core in that
// order. Made by the quota management widget; GUI thread only.
class QOvRootFolderWidget : public QListView, public QOvRootFolderHost
{
    Q_OBJECT

public:
    enum Flag {
        ShowLocal = 0x1,
        ShowRemote = 0x2,
        ListenForSyncComplete = 0x4,
        OfferSpecialFolders = 0x8,
    };

    QOvRootFolderWidget(QWidget* parent, int flags);
    ~QOvRootFolderWidget() override;

    // The hidden rows of the well-known folders; called once after
    // construction.
    void populateDefaultFolders();

    // Another computer's path of a folder turned into one on this computer:
    // a path in another user's home becomes the same path in this user's
    // home; anything else gives no proposal (empty).
    static QString translateForeignPath(const QString& path);

    // QOvRootFolderHost
    bool isAlreadyMonitored(const QString& path, const QString& ignorePath, QOvRootFolderItem* item,
                            bool showMessage) override;
    void setCurrentItem(QOvRootFolderItem* item) override;
    void queueSizeTasks(QOvRootFolderItem* item, bool skipDatastore) override;
    void handleTreeChange(QOvAddRootFolderDialog* dialog) override;
    QList<QOvRootFolderItem*> rootFolderItems() override;
    QStringList protectedPaths() override { return m_protectedPaths; }
    void updateRowGeometry() override;
    ovplatform::DriveSources driveSources() override { return m_driveSources; }

    // The sum of the storage deltas of every row that has a size.
    qint64 totalSizeDelta();
    QStandardItemModel* rowModel() const { return m_model; }
    QLabel* emptyHint() const { return m_emptyHint; }
    QOvFolderSizeQueues* sizeQueues() const { return m_sizeQueues; }

    // Where the size measurements come from (the shell's task queues unless
    // a test gives its own); not owned.
    void setSizeTaskFactory(QOvFolderSizeTaskFactory* factory);
    // Where the drive tests read the mount table (tests use a copy).
    void setDriveSources(const ovplatform::DriveSources& sources) { m_driveSources = sources; }

signals:
    void sig_receivedNoUserRoots();
    void sig_receivedUserRoot();
    void sig_sizeDeltaChanged(qint64 sizeDelta);

public slots:
    void slot_openAddDialog();
    void slot_accept();
    void slot_reject();

private slots:
    void slot_updateGeometry();
    void slot_folderAdded(OV::OvFolder* pParent, OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_folderRemoved(OV::OvFolder* pParent, OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_folderUpdated(OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_workspaceAdded(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void slot_workspaceUpdated(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void slot_updatesComplete(OV::OvView* pView);
    void slot_rootFoldersSyncComplete(bool bGotRootFolder);
    void slot_modelItemChanged(QStandardItem* item);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum FindMode { FindChecked, FindActsLocal, FindSpecial };

    void insertItem(QOvRootFolderItem* row, bool scrollTo);
    int insertPosition(const QOvRootFolderItem* row) const;
    void removeRow(QOvRootFolderItem* row);
    QOvRootFolderItem* findItem(const QString& path, FindMode mode) const;
    void connectWorkspaceSignals(QOvRootFolderItem* row);
    void refreshLocalEntry(OV::OvWorkspace* workspace);
    void handleCheckStateChanged(QOvRootFolderItem* row);
    void updateEmptyState();
    void updateScrollRange();
    void selectNextVisible(QOvRootFolderItem* after);
    void selectPreviousVisible(QOvRootFolderItem* before);
    void selectNeighbour(QOvRootFolderItem* row);
    static bool isVisibleRow(const QOvRootFolderItem* row);

    static bool addNestedExclusions(const QString& path, const QStringList& list, QVariantMap& map);
    void reconcileNestedDefaults(QOvRootFolderItem* row, const QString& path);
    void removeDuplicateDefault(QOvRootFolderItem* row, const QString& path);
    void removeCoveredDefaults(QOvRootFolderItem* row);
    static QString firstMappingPath(OV::OvFolder* folder);

    // The core side of slot_accept; each returns an empty text on success,
    // else why the core refused the folder.
    void removeRootFolder(QOvRootFolderItem* row);
    QString addNewRootFolder(QOvRootFolderItem* row);
    QString changeRootFolder(QOvRootFolderItem* row);

    void logLine(int level, const QString& text) const;
    bool logs(int level) const;

    QStringList m_protectedPaths;
    QStandardItemModel* m_model;
    QOvRootFolderDelegate* m_delegate;
    bool m_showLocal;
    bool m_showRemote;
    bool m_offerSpecialFolders;
    QOvFilesSdkUtil* m_sdkUtil = nullptr;
    std::unique_ptr<QOvFolderListener> m_folderListener;
    QOvRootFolderSyncCompleteListener* m_syncCompleteListener = nullptr;
    OV::OvRootFoldersView* m_rootFoldersView = nullptr;
    QString m_localWorkspaceId;
    QLabel* m_emptyHint;
    QVariantList m_localEntry;
    bool m_userRootReported = false;
    QHash<quint64, QOvRootFolderItem*> m_itemsById;
    QSet<int> m_defaultFolderTypes;
    QSet<int> m_specialFolderTypes;
    std::unique_ptr<QOvFolderSizeTaskFactory> m_taskFactory;
    QOvFolderSizeQueues* m_sizeQueues;
    ovplatform::DriveSources m_driveSources;
};
