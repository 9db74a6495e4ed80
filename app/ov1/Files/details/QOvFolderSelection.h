// What is current in the folder tree and selected in the details list, as
// every action, menu and drag of the Files module reads it: typed records,
// the selection flag word, and the action state the enable rules read. It
// also relays the tree's and the details model's signals about the current
// item, so that a listener connects to one object. Created by the Files
// manager after the tree manager; reads the tree and the list at each call,
// so its answers never go stale. GUI thread only.
#pragma once

#include <QList>
#include <QModelIndexList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "QOvFilesAdaptors.h"
#include "QOvFolderDetailsModel.h"
#include "QOvSdkTypedRecord.h"

class QItemSelectionModel;
class QOvFolderDetailsModel;
class QOvFolderTreeHost;
class QOvFolderTreeManager;
class QWidget;

namespace OV {
class OvView;
}

// The selection flag word: bits ORed together. 0x20 to 0x800 are ORed over
// every selected index, so a mixed selection sets both bits of a pair.
namespace QOvSelectionFlags {
enum : unsigned {
    OneSelected = 0x1,
    SeveralSelected = 0x2,
    FolderItemCurrent = 0x4,
    ComputerItemCurrent = 0x8,
    OnThisComputer = 0x10,
    FileSelected = 0x20,
    FolderSelected = 0x40,
    PhotoAlbumSelected = 0x80,
    LiveSelected = 0x100,
    DeletedSelected = 0x200,
    NotOnServerSelected = 0x400,
    OnServerSelected = 0x800,
};
}

// What the Files actions' enable rules read; all false until computed.
struct QOvFilesActionState {
    bool anySelected = false;
    bool severalSelected = false;
    bool oneSelected = false;
    bool folderItemCurrent = false;
    bool computerItemCurrent = false;
    bool onThisComputer = false;
    bool fileSelected = false;
    bool folderSelected = false;
    bool photoAlbumSelected = false;
    bool liveSelected = false;
    bool deletedSelected = false;
    bool notOnServerSelected = false;
    bool onServerSelected = false;
    bool mainWindowActive = false;
    bool folderHasPhotos = false;
    bool topLevelCurrent = false;
    bool specialFolderCurrent = false;
    bool currentIsLocal = false;
    bool inDeletedFiles = false;
    bool valid = false;
    bool detailFocus = false;
    bool treeFocus = false;

    // The fields that follow from the flag word alone.
    static QOvFilesActionState fromFlags(unsigned flags);
};

class QOvFolderSelectionManager : public QObject
{
    Q_OBJECT
public:
    // The tree and its host (the shell and the folder module) outlive the
    // manager.
    QOvFolderSelectionManager(QOvFolderTreeManager* treeManager, QOvFolderTreeHost* host, QObject* parent = nullptr);

    // The details view's selection, set each time the widget makes its
    // view: sig_replacingSelectionModel when one was set, then
    // sig_newSelectionModel. A selection model that goes reads as none.
    void setSelectionModel(QItemSelectionModel* selectionModel);
    QItemSelectionModel* selectionModel() const { return m_selectionModel; }
    // The details widget (focus inside it is detailFocus) and its model
    // (the photos of the current folder); either may be null.
    void setDetailsWidget(QWidget* widget) { m_detailsWidget = widget; }
    void setDetailsModel(QOvFolderDetailsModel* model) { m_detailsModel = model; }

    QString currentItemId() const;
    // A folder item: (folder, its parent folder, or "no parent" at the
    // top); anything else the invalid pair (unset, "no parent").
    QOvSdkRecordParentPair currentRecordPair() const;
    // The core view that holds the current folder item; null otherwise.
    OV::OvView* currentFolderView() const;
    // The computer that is current or that the current folder is shown
    // under; empty when none.
    QString currentComputerId() const;
    QString workspaceNameById(const QString& id) const;
    QModelIndexList selectedIndexes() const;
    // Role 34 of each selected index of column 0, in selection order; texts
    // that do not read as a valid pair are left out.
    QList<QOvSdkRecordParentPair> selectedRecordPairs() const;
    unsigned selectionFlags() const;
    bool selectionHasFolder() const;
    QOvFilesActionState computeActionState() const;

signals:
    void sig_currentFolderUpdated(QString strFolderId);
    void sig_newCurrentItem(QString strItemId, QOvSdkTypedRecord::QOvSdkRecordType type);
    void sig_newSelectionModel();
    void sig_replacingSelectionModel();
    void sig_folderAttributesChanged(OV::OvFolder* pFolder, OV::OvView* pView);

public slots:
    void slot_currentFolderUpdated(QString strFolderId);
    void slot_newCurrentItem(QString strItemId, QOvSdkTypedRecord::QOvSdkRecordType type);
    void slot_folderAttributesChanged(OV::OvFolder* pFolder, OV::OvView* pView);

private:
    QOvFolderTreeManager* m_tree;
    QOvFolderTreeHost* m_host;
    QPointer<QItemSelectionModel> m_selectionModel;
    QPointer<QWidget> m_detailsWidget;
    QPointer<QOvFolderDetailsModel> m_detailsModel;
};
