// A person of the user's address book: an e-mail address, first and last
// name, and the display name of the account behind the address. A wrapper
// over a record it does not own (see OvExportedRecord.h).
#pragma once

#include "OvExportedRecord.h"

namespace OV {

class OvContact : public OvRecord {
public:
    // The getters point into the record (null when the text is empty); the
    // setters trim blanks and do not save. The order of the operations is
    // the interface's binary layout, which plug-ins built apart rely on.
    virtual const wchar_t* getEmailAddress() = 0;
    virtual const wchar_t* getAccountDisplayName() = 0;
    virtual const wchar_t* getFirstName() = 0;
    virtual void setFirstName(const wchar_t* name) = 0;
    virtual const wchar_t* getLastName() = 0;
    virtual void setLastName(const wchar_t* name) = 0;
};

} // namespace OV
