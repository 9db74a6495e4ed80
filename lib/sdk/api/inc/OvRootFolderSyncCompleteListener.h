// Implemented by the embedding program: told once, after it registered with
// the folder module, that the account's folder records have reached this
// computer, so that a first start can stop waiting for them. Called on a
// thread of the core's own (never the notification policy's): a program with
// a GUI hands the call to its own thread. Not owned by the core.
#pragma once

namespace OV {

class OvRootFolderSyncCompleteListener {
public:
    virtual ~OvRootFolderSyncCompleteListener() = default;
    // withRootFolder: the first record seen was one of the account's
    // standard sync folders not yet mapped on any computer (a new
    // installation may offer to link it); false when ordinary folders or
    // files, or the end of the first download, came first.
    virtual void rootFolderSyncComplete(bool withRootFolder) = 0;
};

} // namespace OV
