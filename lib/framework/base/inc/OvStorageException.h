// The failure of a storage operation or of a URL device: a storage status
// code (1 general, 2 input/output, 3 not found, 4 no file server or
// provider, 5 bad key, ...) with its message.
#pragma once

#include "OvException.h"

OV_DECLARE_CODED_EXCEPTION(OvStorageException, OvException);
