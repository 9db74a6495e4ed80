// Steps over the members of a folder (or the root folders of a workspace).
// The program deletes it; it must not outlive the record it came from.
#pragma once

namespace OV {

class OvRecord;

class OvFileFolderIterator {
public:
    virtual ~OvFileFolderIterator() = default;
    virtual bool hasNext() = 0;
    // A new OvFolder or OvFileGroup wrapper over the next member (the
    // program deletes it); null at the end, and null without advancing at a
    // member that is neither.
    virtual OvRecord* next() = 0;
};

} // namespace OV
