// A computer of the account and the root folders it holds.
#pragma once

#include "OvExportedRecord.h"

namespace OV {

class OvFileFolderIterator;
class OvFolder;

class OvWorkspace : public OvRecord {
public:
    virtual bool isLocalWorkspace() = 0;
    virtual bool isRecycleBinWorkspace() = 0;
    virtual bool isWebWorkspace() = 0;
    // Status as OvFolder's membership operations; nothing is saved.
    virtual int addRootFolder(OvFolder* rootFolder, const wchar_t* localPath) = 0;
    virtual int removeRootFolder(OvFolder* rootFolder) = 0;
    virtual OvFileFolderIterator* getRootFolders() = 0;
    virtual int getIcon() = 0;
    virtual void setIcon(int icon) = 0;
};

} // namespace OV
