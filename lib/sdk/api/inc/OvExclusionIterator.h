// Steps over the sub-paths excluded from a root folder. The program deletes
// it; it must not outlive the folder it came from.
#pragma once

namespace OV {

class OvExclusionIterator {
public:
    virtual ~OvExclusionIterator() = default;
    virtual bool hasNext() = 0;
    // The next excluded path (valid while the iterator lives); null at the
    // end.
    virtual const wchar_t* next() = 0;
};

} // namespace OV
