#pragma once

#include <cerrno>

#include "OvPlatformError.h"

// The error of the file call that just failed: errno when the C library set
// it, else the platform's own last error.
inline int ovFsLastErrorCode()
{
    return errno != 0 ? errno : static_cast<int>(ovplatform::getLastError());
}
