// The user's address book, live: contacts and contact groups, three of them
// built in (those the user shares with, those whose share waits for
// acceptance, those blocked). The program creates it through the factory,
// sets its listener and adds it to its client, which starts it with every
// new session. Called on the program's notification thread.
#pragma once

#include "OvModule.h"

namespace OV {

class OvContact;
class OvContactGroup;
class OvContactGroupIterator;
class OvContactIterator;
class OvContactListener;

class OvContactModule : public OvModule {
public:
    enum AddResult {
        ADD_OK = 0,
        ADD_EXISTS = 3,
        ADD_EMPTY = 4,
    };

    // The one listener (not owned), replacing an earlier one. Without one
    // the module never becomes ready.
    virtual void setListener(OvContactListener* listener) = 0;
    // New iterators over a built-in group's members; null until that group
    // has arrived.
    virtual OvContactIterator* getAcceptedShareContacts() = 0;
    virtual OvContactIterator* getPendingShareContacts() = 0;
    virtual OvContactIterator* getBlockedShareContacts() = 0;
    // Stores a contact (address trimmed and lower-cased) and makes it a
    // member of the accepted-shares group; blocks until it is back. ADD_EXISTS
    // when the address is known in any letter case, ADD_EMPTY for none.
    virtual int addContact(const wchar_t* emailAddress, const wchar_t* firstName, const wchar_t* lastName) = 0;
    // Withdraws the user's shares with the address, then removes the contact.
    virtual void removeContact(const wchar_t* emailAddress) = 0;
    // A new wrapper of the contact with the address in any letter case, or
    // null.
    virtual OvContact* findContact(const wchar_t* emailAddress) = 0;
    // Every group now known, the built-in ones included.
    virtual OvContactGroupIterator* getContactGroups() = 0;
    // As addContact, for a group name (trimmed).
    virtual int addContactGroup(const wchar_t* name) = 0;
    // Removes the group of that exact name; the built-in groups stay.
    virtual void removeContactGroup(const wchar_t* name) = 0;
    virtual OvContactGroup* findContactGroup(const wchar_t* name) = 0;
    virtual OvContactGroup* getContactGroupByPath(const wchar_t* path) = 0;
    virtual OvContact* getContactByPath(const wchar_t* path) = 0;
};

} // namespace OV
