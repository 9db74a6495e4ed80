/*
 * Copies credentials through the public getters; a null text is stored as empty.
 */
#include "OvAuthInfoImpl.h"

namespace OVIMPL {

void OvAuthInfoImpl::copyFrom(const OV::OvAuthInfo& other)
{
    if (&other == this)
        return;
    setDomain(other.getDomain());
    setUserName(other.getUserName());
    setPassword(other.getPassword());
}

} // namespace OVIMPL
