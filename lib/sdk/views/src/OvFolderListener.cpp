#include "OvFolderListener.h"

// Out of line, so that the program links the core's one copy of each default.
namespace OV {

OvFolderListener::~OvFolderListener() = default;
void OvFolderListener::updatesComplete(OvView*) {}
void OvFolderListener::workspaceChanged(OvWorkspace*, int, OvView*) {}
void OvFolderListener::folderChanged(OvFolder*, int, OvView*) {}
void OvFolderListener::fileChanged(OvFileGroup*, int, OvView*) {}
void OvFolderListener::localWorkspaceNeeded(bool, OvView*) {}
void OvFolderListener::membershipChanged(OvWorkspace*, OvFolder*, int, OvRootFoldersView*) {}
void OvFolderListener::membershipChanged(OvFolder*, OvFileGroup*, int, OvFilesView*) {}
void OvFolderListener::membershipChanged(OvFolder*, OvFolder*, int, OvView*) {}
void OvFolderListener::membershipChanged(OvWorkspace*, OvFolder*, int, OvFoldersView*) {}

} // namespace OV
