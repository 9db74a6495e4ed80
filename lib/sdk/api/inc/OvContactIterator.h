// Steps over contacts, or over contact groups. The program deletes the
// iterator; it must not outlive the module that made it, nor that module's
// session.
#pragma once

namespace OV {

class OvContact;
class OvContactGroup;

class OvContactIterator {
public:
    virtual ~OvContactIterator() = default;
    virtual bool hasNext() = 0;
    // A new wrapper of the next contact (the program deletes it); null at
    // the end.
    virtual OvContact* next() = 0;
};

class OvContactGroupIterator {
public:
    virtual ~OvContactGroupIterator() = default;
    virtual bool hasNext() = 0;
    // A new wrapper of the next group; null at the end.
    virtual OvContactGroup* next() = 0;
};

} // namespace OV
