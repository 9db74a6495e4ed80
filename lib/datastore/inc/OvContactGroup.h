// A collection of contacts: its "contacts" reference vector lists them. The
// record is the collection's; the group adds no fields.
#pragma once

#include "OvCollection.h"

class OvContactGroup : public OvCollection {
public:
    OvContactGroup();

    // Trims blanks, line feeds, tabs and carriage returns, then stores the
    // text as the display name ("dn").
    void setName(const wchar_t* name);
};
