// One of the account's special folders (Deleted Files, Deepstore,
// Carrystash, mobile photos), shown as a top-level row of its own rather
// than under a computer.
#pragma once

#include "QOvInternalTreeRootFolder.h"

class QOvInternalTreeTopLevelFolder : public QOvInternalTreeRootFolder
{
public:
    enum FolderType { DeletedFiles = 1, Deepstore = 2, Carrystash = 3, MobilePhotos = 4 };

    // The folder's row is made here; the manager places it at the top level.
    QOvInternalTreeTopLevelFolder(QOvFolderTreeHost* host, OV::OvFolder* folder);

    void setupItem(QOvFolderTreeWidgetItem* item) override;

    // Whether a folder type is one of the special folders (1 to 4).
    static bool isTopLevelType(int folderType) { return folderType >= DeletedFiles && folderType <= MobilePhotos; }
    // The top-level order key of a special folder: after the computers
    // (0 and 1), Deleted Files last.
    static int orderKey(int folderType);
    static QString iconPath(int folderType);

    int folderType() const { return m_folderType; }
    bool onLocalComputer() const { return m_onLocalComputer; }
    void setOnLocalComputer(bool onLocalComputer) { m_onLocalComputer = onLocalComputer; }
    QOvFolderTreeWidgetItem* topLevelItem() const { return itemForWorkspace(nullptr); }

private:
    int m_folderType;
    bool m_onLocalComputer = false;
};
