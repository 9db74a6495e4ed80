// A folder or root folder of the account. Status of the membership
// operations: 0 done, 1 the folder is in no view, 2 its members are not
// loaded, 3 it has no path yet (not saved), 5 another failure.
#pragma once

#include <cstdint>

#include "OvExportedRecord.h"

namespace OV {

class OvExclusionIterator;
class OvFileFolderIterator;
class OvFileGroup;
class OvWorkspaceMappingIterator;

class OvFolder : public OvRecord {
public:
    virtual bool isFile() = 0;
    // The well-known kind, numbered as the program knows it: 1 recycle bin,
    // 2 to 4 the web folders, 6 videos, 7 music, 8 pictures, 9 documents;
    // 0 for an ordinary folder or a kind this version does not know.
    virtual int getFolderType() = 0;
    virtual void setFolderType(int type) = 0;
    virtual bool isRootFolder() = 0;
    virtual bool canShare() = 0;
    virtual bool isHidden() = 0;
    // Root folders only; nothing, null or 0 for a plain folder.
    virtual void setExcluded(const wchar_t* path, bool excluded) = 0;
    virtual OvExclusionIterator* getExclusions() = 0;
    virtual int getWorkspaceMappingCount() = 0;
    virtual OvWorkspaceMappingIterator* getWorkspaceMappings() = 0;
    virtual wchar_t* getMappedPath(const wchar_t* workspaceId) = 0;
    // Membership; nothing is saved.
    virtual int addFile(OvFileGroup* file) = 0;
    virtual int addFolder(OvFolder* folder) = 0;
    virtual int moveFile(OvFileGroup* file, OvFolder* fromFolder) = 0;
    virtual int moveFolder(OvFolder* folder, OvFolder* fromFolder) = 0;
    virtual int removeFile(OvFileGroup* file) = 0;
    virtual int removeFolder(OvFolder* folder) = 0;
    virtual OvFileFolderIterator* getChildren() = 0;
    virtual int64_t getDateDeleted() = 0;
    virtual void setDateDeleted(int64_t time) = 0;
    virtual bool isBundle() = 0;
    virtual void setBundle(bool bundle) = 0;
    virtual int getChildCount() = 0;
};

} // namespace OV
