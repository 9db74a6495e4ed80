// A named group of contacts of the user's address book. A wrapper over a
// record it does not own (see OvExportedRecord.h).
#pragma once

#include "OvExportedRecord.h"

namespace OV {

class OvContact;
class OvContactIterator;

class OvContactGroup : public OvRecord {
public:
    // A new iterator over the members (the program deletes it).
    virtual OvContactIterator* getContacts() = 0;
    // Appends the contact to the members (no check for one already there);
    // a record that is not a contact of the group's address book is not
    // added. Not saved.
    virtual void addContact(OvContact* contact) = 0;
    // Takes the contact out of the members when it is one. Not saved.
    virtual void removeContact(OvContact* contact) = 0;
};

} // namespace OV
