/*
 * Extends a collection with a vector named contacts, which each constructor fetches once and keeps
 * as a pointer. Assignment goes through the base and leaves that pointer alone, because it belongs
 * to this object's own vectors.
 */
#include "OvContactGroup.h"

#include "OvObjectFactory.h"
#include "OvRefVector.h"
#include "OvTextUtil.h"

namespace {
OvObjectFactoryT<OvContactGroup> s_contactGroupFactory(L"OvContactGroup", L"OvCollection");
} // namespace

OvContactGroup::OvContactGroup() : m_contacts(getRefVector(L"contacts")) {}

OvContactGroup::OvContactGroup(const OvContactGroup& other)
    : OvCollection(other), m_contacts(getRefVector(L"contacts"))
{
}

OvContactGroup& OvContactGroup::operator=(const OvContactGroup& other)
{
    OvCollection::operator=(other);
    return *this;
}

void OvContactGroup::markContactsLoaded(OvResultSet* resultSet)
{
    setResultSet(resultSet);
    m_contacts->markLoaded();
}

void OvContactGroup::setName(const wchar_t* name)
{
    // A null name is stored as an empty one.
    OvString text(name ? name : L"");
    setDn(trimWhitespace(text));
}
