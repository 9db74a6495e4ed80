// A computer of the account for the program (OV::OvWorkspace) over an
// OvWorkspace it does not own.
#pragma once

#include "OvExportedWorkspace.h"
#include "OvRecordImpl.h"

class OvWorkspace;

namespace OVIMPL {

class OvWorkspaceImpl : public OvRecordForwarder<OV::OvWorkspace> {
public:
    explicit OvWorkspaceImpl(::OvWorkspace* workspace);

    bool isLocalWorkspace() override;
    bool isRecycleBinWorkspace() override;
    bool isWebWorkspace() override;
    int addRootFolder(OV::OvFolder* rootFolder, const wchar_t* localPath) override;
    int removeRootFolder(OV::OvFolder* rootFolder) override;
    OV::OvFileFolderIterator* getRootFolders() override;
    int getIcon() override;
    void setIcon(int icon) override;

private:
    ::OvWorkspace* m_workspace;
};

} // namespace OVIMPL
