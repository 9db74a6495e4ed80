#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include "OvPlatformDrives.h"
#include "QOvFolderSelectionTree.h"

class QDialogButtonBox;
class QLabel;
class QOvFolderCustomizeTree;

// Lets the user tick the local folders to back up: as "Add New Sync
// Folders" with the drives and the well-known folders at top level, or as
// "Customize Your Sync Folders" with one root folder whose sub-folders the
// user may exclude. Nothing reaches the core from here: the caller applies
// the tree's change list after Ok.
class QOvAddRootFolderDialog : public QDialog
{
    Q_OBJECT

public:
    QOvAddRootFolderDialog(QWidget* parent, bool customize);
    ~QOvAddRootFolderDialog() override;

    // A well-known folder at top level with its known name and icon, listed
    // nowhere else.
    void addDefaultFolder(int type, const QString& path, const QVariantMap& exclusions);
    // The one root folder of customize mode, checked.
    void addCustomizedRoot(const QString& path, const QVariantMap& exclusions);
    // Every mount point of this computer's fixed disks.
    void addFixedDrives(const ovplatform::DriveSources& sources = ovplatform::DriveSources());
    void addHiddenPath(const QString& path);

    QOvFolderCustomizeTree* tree() const { return m_tree; }
    // The tree's change list, made once and owned by the dialog.
    QOvFolderSelectionTree::ChangeList* changeList();

private:
    QLabel* m_label;
    QOvFolderCustomizeTree* m_tree;
    QDialogButtonBox* m_buttons;
    QOvFolderSelectionTree::ChangeList* m_changeList = nullptr;
};
