// Steps over the computers a root folder is mapped on, with the local path
// on each. The program deletes it; it must not outlive the folder.
#pragma once

namespace OV {

class OvWorkspaceMappingIterator {
public:
    virtual ~OvWorkspaceMappingIterator() = default;
    virtual bool hasNext() = 0;
    // Moves to the next mapping; false at the end.
    virtual bool next() = 0;
    // The current mapping's workspace and local path (valid until the next
    // call to next()).
    virtual const wchar_t* getWorkspaceId() = 0;
    virtual const wchar_t* getLocalPath() = 0;
    // Where the folder would lie on this computer; empty when unknown.
    virtual const wchar_t* getDisplayPath() = 0;
};

} // namespace OV
