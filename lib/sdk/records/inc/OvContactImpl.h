// The program's wrappers of the address book's records: a contact, a
// contact group, and iterators over a group's members and over a list of
// groups. Each wraps objects it does not own, held by the contact module's
// result set: a wrapper must not outlive that set. One thread: the one that
// obtained the wrapper.
#pragma once

#include <memory>
#include <vector>

#include "OvContactIterator.h"
#include "OvExportedContact.h"
#include "OvExportedContactGroup.h"
#include "OvRecordImpl.h"

class OvContact;
class OvContactGroup;
class OvDatastoreObject;
class OvRefVectorIterator;

namespace OVIMPL {

class OvContactImpl : public OvRecordForwarder<OV::OvContact> {
public:
    // owned: null, or the copy contact points to, which the wrapper frees.
    explicit OvContactImpl(::OvContact* contact, std::unique_ptr<OvDatastoreObject> owned = nullptr);
    ~OvContactImpl() override;

    const wchar_t* getEmailAddress() override;
    const wchar_t* getAccountDisplayName() override;
    const wchar_t* getFirstName() override;
    const wchar_t* getLastName() override;
    void setFirstName(const wchar_t* name) override;
    void setLastName(const wchar_t* name) override;

private:
    std::unique_ptr<OvDatastoreObject> m_owned;
    ::OvContact* m_contact;
};

class OvContactGroupImpl : public OvRecordForwarder<OV::OvContactGroup> {
public:
    explicit OvContactGroupImpl(::OvContactGroup* group, std::unique_ptr<OvDatastoreObject> owned = nullptr);
    ~OvContactGroupImpl() override;

    OV::OvContactIterator* getContacts() override;
    void addContact(OV::OvContact* contact) override;
    void removeContact(OV::OvContact* contact) override;

private:
    // Loads the members vector in the group's result set; false when the
    // group is in none, and its members cannot be changed.
    bool loadContacts();

    std::unique_ptr<OvDatastoreObject> m_owned;
    ::OvContactGroup* m_group;
};

// Over a group's "contacts" vector, from its first member.
class OvContactIteratorImpl : public OV::OvContactIterator {
public:
    explicit OvContactIteratorImpl(::OvContactGroup* group);
    ~OvContactIteratorImpl() override;

    bool hasNext() override;
    OV::OvContact* next() override;

private:
    // Null when the group has no members vector in a result set.
    std::unique_ptr<OvRefVectorIterator> m_position;
    std::unique_ptr<OvRefVectorIterator> m_end;
};

class OvContactGroupIteratorImpl : public OV::OvContactGroupIterator {
public:
    explicit OvContactGroupIteratorImpl(std::vector<::OvContactGroup*> groups) : m_groups(std::move(groups)) {}

    bool hasNext() override { return m_next < m_groups.size(); }
    OV::OvContactGroup* next() override;

private:
    std::vector<::OvContactGroup*> m_groups;
    size_t m_next = 0;
};

} // namespace OVIMPL
