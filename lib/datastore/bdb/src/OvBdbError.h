// Berkeley DB error numbers as the stores report them: the library's text for
// a number, the " bdb error: <n> <text>" suffix of warning lines, and the
// exception that carries a number.
#pragma once

#include <ostream>

#include "OvException.h"

// Berkeley DB's text for the number, read in the ANSI code page; empty when
// the library has none.
OvString ovBdbErrorText(int rc);

// OvBdbException with the number and its text.
OvBdbException ovBdbError(int rc);

// Streams " bdb error: <n> <text>".
struct OvBdbErrorSuffix {
    int rc;
};
std::wostream& operator<<(std::wostream& os, const OvBdbErrorSuffix& suffix);
