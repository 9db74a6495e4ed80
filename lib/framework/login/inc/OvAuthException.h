// A failure of a user lookup or user change through the authentication
// manager: no handler for the domain, or the handler's own failure.
#pragma once

#include "OvException.h"

OV_DECLARE_EXCEPTION(OvAuthException, OvException);
