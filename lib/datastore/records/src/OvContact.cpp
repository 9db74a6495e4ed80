/*
 * Holds contacts and unresolved contacts as datastore records, and looks up a bucket's ids for
 * pending, blocked and accepted shares. Text given to the contact setters is cleaned before it is
 * stored, while exchange moves the fields as they are, so a loaded value does not pass through
 * that cleaning.
 */
#include "OvContact.h"

#include "OvDsIdManager.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvTextUtil.h"

namespace {

OvObjectFactoryT<OvContact> s_contactFactory(L"OvContact", L"OvDatastoreObject");
OvObjectFactoryT<OvUnresolvedContact> s_unresolvedContactFactory(L"OvUnresolvedContact", L"OvDatastoreObject");

OvString trimmedContactField(const wchar_t* text)
{
    // A null pointer is turned into an empty string first, since building a string from null is
    // undefined; passing null to a setter therefore clears the field.
    OvString value(text ? text : L"");
    return trimWhitespace(value);
}

} // namespace

OvContact::OvContact() : m_resolveQueued(false), m_autoresolve(false), m_userId(kNoUserId) {}

void OvContact::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    // The source is exchanged with an empty default, unlike the fields below, which name none.
    OvRecordExchangeT<OvString>::exchangeDefault(m_source, "source", OvString(), context);
    OvRecordExchangeT<bool>::exchange(m_resolveQueued, "resolve_queued", context);
    OvRecordExchangeT<bool>::exchange(m_autoresolve, "autoresolve", context);
    OvRecordExchangeT<uint32_t>::exchange(m_userId, "user_id", context);
    OvRecordExchangeT<OvString>::exchange(m_ovDisplay, "ov_display", context);
    OvRecordExchangeT<OvString>::exchange(m_firstName, "first_name", context);
    OvRecordExchangeT<OvString>::exchange(m_lastName, "last_name", context);
    OvRecordExchangeT<OvString>::exchange(m_emailAddr, "email_addr", context);
}

void OvContact::setFirstName(const wchar_t* name) { m_firstName = trimmedContactField(name); }

void OvContact::setLastName(const wchar_t* name) { m_lastName = trimmedContactField(name); }

void OvContact::setEmailAddr(const wchar_t* addr)
{
    m_emailAddr = trimmedContactField(addr);
    toLowerInPlace(m_emailAddr);
}

OvUnresolvedContact::OvUnresolvedContact() = default;

void OvUnresolvedContact::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_email, "email", context);
    OvRecordExchangeT<OvDsId>::exchange(m_contact, "contact", context);
}

OvDsId pendingSharesDsIdFor(int32_t bucket)
{
    OvDsId id;
    return OvDsIdManager::instance().getPendingSharesDsId(bucket, id);
}

OvDsId blockedSharesDsIdFor(int32_t bucket)
{
    OvDsId id;
    return OvDsIdManager::instance().getBlockedSharesDsId(bucket, id);
}

OvDsId acceptedSharesDsIdFor(int32_t bucket)
{
    OvDsId id;
    return OvDsIdManager::instance().getAcceptedSharesDsId(bucket, id);
}
