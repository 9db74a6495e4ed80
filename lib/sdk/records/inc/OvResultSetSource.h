// What a program-facing object (a view) offers to the records it hands
// out: the result set they join, so that the program can save them.
#pragma once

class OvResultSet;

namespace OVIMPL {

class OvResultSetSource {
public:
    // Null while the object has no session.
    virtual OvResultSet* getSourceResultSet() = 0;

protected:
    ~OvResultSetSource() = default;
};

} // namespace OVIMPL
