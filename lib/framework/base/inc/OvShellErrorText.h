// Texts of the result codes of shell file operations (move to the recycle
// bin, copy, rename), for the local sync engine's log lines.
#pragma once

#include <cstdint>

#include "OvString.h"

// "Shell error <hex code> maybe (<description>)" for the shell's own codes;
// the system's message text for any other code.
OvString getShellErrorText(uint32_t code);
