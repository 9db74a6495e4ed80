/*
 * Wraps login information in a datastore object so that it can be kept as a record. Both
 * constructors set the same flags, so a loaded object and one built from a login start alike.
 */
#include "OvDatastoreLoginInfo.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvDatastoreLoginInfo> s_datastoreLoginInfoFactory(L"OvDatastoreLoginInfo", L"OvDatastoreObject");
} // namespace

OvDatastoreLoginInfo::OvDatastoreLoginInfo()
{
    setFlags(kFlags);
}

OvDatastoreLoginInfo::OvDatastoreLoginInfo(const OvLoginInfo& login) : m_login(login)
{
    setFlags(kFlags);
}

void OvDatastoreLoginInfo::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvLoginInfo>::exchange(m_login, "login", context);
}
