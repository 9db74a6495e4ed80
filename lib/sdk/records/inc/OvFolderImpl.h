// A folder or root folder for the program (OV::OvFolder) over an OvFolder
// it does not own.
#pragma once

#include <cstdint>

#include "OvExportedFolder.h"
#include "OvRecordImpl.h"

class OvFolder;
class OvRootFolder;

namespace OVIMPL {

class OvFolderImpl : public OvRecordForwarder<OV::OvFolder> {
public:
    explicit OvFolderImpl(::OvFolder* folder);

    // The stored kind and the program's number for it, the same table both
    // ways; a kind outside it is 0.
    static int translateFolderType(int type);

    bool isFile() override { return false; }
    int getFolderType() override;
    void setFolderType(int type) override;
    bool isRootFolder() override;
    bool canShare() override;
    bool isHidden() override;
    void setExcluded(const wchar_t* path, bool excluded) override;
    OV::OvExclusionIterator* getExclusions() override;
    int getWorkspaceMappingCount() override;
    OV::OvWorkspaceMappingIterator* getWorkspaceMappings() override;
    wchar_t* getMappedPath(const wchar_t* workspaceId) override;
    int addFile(OV::OvFileGroup* file) override;
    int addFolder(OV::OvFolder* folder) override;
    int moveFile(OV::OvFileGroup* file, OV::OvFolder* fromFolder) override;
    int moveFolder(OV::OvFolder* folder, OV::OvFolder* fromFolder) override;
    int removeFile(OV::OvFileGroup* file) override;
    int removeFolder(OV::OvFolder* folder) override;
    OV::OvFileFolderIterator* getChildren() override;
    int64_t getDateDeleted() override;
    void setDateDeleted(int64_t time) override;
    bool isBundle() override;
    void setBundle(bool bundle) override;
    int getChildCount() override;

private:
    ::OvRootFolder* rootFolder() const;
    int addMember(OV::OvRecord* member, bool wantFolder);
    int removeMember(OV::OvRecord* member, bool wantFolder);
    int moveMember(OV::OvRecord* member, OV::OvFolder* fromFolder, bool wantFolder);

    ::OvFolder* m_folder;
};

} // namespace OVIMPL
