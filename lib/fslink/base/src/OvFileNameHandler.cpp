/*
 * Upper-cases a path in place through the platform layer's conversion.
 */
#include "OvFileNameHandler.h"

#include "OvPlatformLocale.h"

void OvFileNameHandler::toUpperCase(OvString& path)
{
    ovplatform::toUpperInvariant(path);
}
