/*
 * Hands every caller the same version object, built on first call.
 */
#include "OvLibraryVersion.h"

const OvVersion& ovLibraryVersion()
{
    static const OvVersion version(1, 5, 0, 44676, 20090123);
    return version;
}
