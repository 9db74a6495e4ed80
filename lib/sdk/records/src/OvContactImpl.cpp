/*
 * Presents the datastore's contacts and contact groups to the program. Text getters and setters go
 * straight to the wrapped object, while a change to a group first marks its contacts loaded
 * against the group's result set and then edits the contact vector. Iteration walks that vector
 * between two positions and makes a fresh wrapper per contact. Exceptions thrown by a vector edit
 * are logged and go no further.
 */
#include "OvContactImpl.h"

#include "OvContact.h"
#include "OvContactGroup.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvRefVector.h"
#include "OvResultSet.h"

namespace OVIMPL {

namespace {
// The program sees empty text as null, so an unset value and an empty one look the same.
const wchar_t* contactTextOrNull(const OvString& text) { return text.empty() ? nullptr : text.c_str(); }
} // namespace

OvContactImpl::OvContactImpl(::OvContact* contact, std::unique_ptr<OvDatastoreObject> owned)
    : OvRecordForwarder<OV::OvContact>(contact), m_owned(std::move(owned)), m_contact(contact)
{
}

OvContactImpl::~OvContactImpl() = default;

const wchar_t* OvContactImpl::getEmailAddress() { return contactTextOrNull(m_contact->getEmailAddr()); }

const wchar_t* OvContactImpl::getAccountDisplayName() { return contactTextOrNull(m_contact->getOvDisplay()); }

const wchar_t* OvContactImpl::getFirstName() { return contactTextOrNull(m_contact->getFirstName()); }

const wchar_t* OvContactImpl::getLastName() { return contactTextOrNull(m_contact->getLastName()); }

void OvContactImpl::setFirstName(const wchar_t* name) { m_contact->setFirstName(name); }

void OvContactImpl::setLastName(const wchar_t* name) { m_contact->setLastName(name); }

OvContactGroupImpl::OvContactGroupImpl(::OvContactGroup* group, std::unique_ptr<OvDatastoreObject> owned)
    : OvRecordForwarder<OV::OvContactGroup>(group), m_owned(std::move(owned)), m_group(group)
{
}

OvContactGroupImpl::~OvContactGroupImpl() = default;

// Does not load anything itself: while the group's contacts are not loaded, the iterator is valid
// but has no members.
OV::OvContactIterator* OvContactGroupImpl::getContacts() { return new OvContactIteratorImpl(m_group); }

bool OvContactGroupImpl::loadContacts()
{
    OvResultSet* set = m_group->getResultSet();
    if (!set) {
        OV_LOG(OvRecordImpl::s_plog, 5, L"contact group " << m_group->getPath() << L" is in no result set");
        return false;
    }
    // Without this mark the iterator would treat the vector as empty, since it takes positions
    // only from a loaded one.
    m_group->markContactsLoaded(set);
    return true;
}

void OvContactGroupImpl::addContact(OV::OvContact* contact)
{
    // A null wrapper and one of another kind both give null here, and the call then changes
    // nothing.
    const auto* object = dynamic_cast<const ::OvContact*>(OvRecordImpl::objectOf(contact));
    if (!object || !loadContacts())
        return;
    try {
        m_group->getContacts()->pushBack(object);
    } catch (const OvException& e) {
        OV_LOG(OvRecordImpl::s_plog, 5, L"addContact: " << e.getMessage());
    }
}

void OvContactGroupImpl::removeContact(OV::OvContact* contact)
{
    const auto* object = dynamic_cast<const ::OvContact*>(OvRecordImpl::objectOf(contact));
    if (!object || !loadContacts())
        return;
    try {
        OvRefVector* contacts = m_group->getContacts();
        std::unique_ptr<OvRefVectorIterator> found = contacts->find(object);
        // find() reports a miss as the end position, which must not reach erase(), so a contact
        // outside the group is left alone.
        if (found->compare(*contacts->end()) != 0)
            contacts->erase(*found, true);
    } catch (const OvException& e) {
        OV_LOG(OvRecordImpl::s_plog, 5, L"removeContact: " << e.getMessage());
    }
}

OvContactIteratorImpl::OvContactIteratorImpl(::OvContactGroup* group)
{
    OvRefVector* contacts = group ? group->getContacts() : nullptr;
    // Otherwise both positions stay null and hasNext() is false from the start.
    if (contacts && contacts->isLoaded()) {
        m_position = contacts->begin();
        m_end = contacts->end();
    }
}

OvContactIteratorImpl::~OvContactIteratorImpl() = default;

bool OvContactIteratorImpl::hasNext()
{
    try {
        return m_position && m_position->compare(*m_end) != 0;
    } catch (const OvException&) {
        return false;
    }
}

OV::OvContact* OvContactIteratorImpl::next()
{
    // Members that are not contacts are stepped over, so hasNext() can be true and this still
    // return null when only such members remain.
    while (hasNext()) {
        auto* contact = dynamic_cast<::OvContact*>(**m_position);
        (*m_position)++;
        if (contact)
            return new OvContactImpl(contact);
    }
    return nullptr;
}

OV::OvContactGroup* OvContactGroupIteratorImpl::next()
{
    return hasNext() ? new OvContactGroupImpl(m_groups[m_next++]) : nullptr;
}

} // namespace OVIMPL
