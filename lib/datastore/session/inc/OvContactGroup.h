// A collection of contacts: its "contacts" reference vector lists them. The
// record is the collection's; the group adds no fields.
#pragma once

#include "OvCollection.h"

class OvRefVector;
class OvResultSet;

class OvContactGroup : public OvCollection {
public:
    OvContactGroup();
    // The copy keeps its own "contacts" vector at hand.
    OvContactGroup(const OvContactGroup& other);
    OvContactGroup& operator=(const OvContactGroup& other);

    // The group's contacts.
    OvRefVector* getContacts() const { return m_contacts; }
    // Puts the group in the result set and loads its contacts vector there,
    // which the first time reports the contacts to the set's listeners.
    void markContactsLoaded(OvResultSet* resultSet);

    // Trims blanks, line feeds, tabs and carriage returns, then stores the
    // text as the display name ("dn").
    void setName(const wchar_t* name);

private:
    OvRefVector* m_contacts; // owned by the collection
};
