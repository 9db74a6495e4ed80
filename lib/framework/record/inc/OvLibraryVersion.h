// The version of this library, written in one place: the login reports its
// build as the agent's, and a local database records it as the build that
// wrote its schema.
#pragma once

#include "OvVersion.h"

// 1.5.0, build 44676 of 2009-01-23.
const OvVersion& ovLibraryVersion();
