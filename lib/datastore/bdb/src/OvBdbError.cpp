/*
 * Turns Berkeley DB error numbers into text, exceptions and log suffixes, all through
 * ovBdbErrorText, so a number reads alike everywhere here.
 */
#include "OvBdbError.h"

#include <db.h>

#include "OvPlatformCodePage.h"

OvString ovBdbErrorText(int rc)
{
    const char* text = db_strerror(rc);
    return text ? ovplatform::fromAnsiCodePage(text) : OvString();
}

OvBdbException ovBdbError(int rc) { return OvBdbException(ovBdbErrorText(rc), rc); }

std::wostream& operator<<(std::wostream& os, const OvBdbErrorSuffix& suffix)
{
    return os << L" bdb error: " << suffix.rc << L' ' << ovBdbErrorText(suffix.rc);
}
