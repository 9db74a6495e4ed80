// Ending the process from anywhere in the core.
#pragma once

#include "OvPlatformSystem.h"

// Ends the process at once with the exit code (0 unless given): no
// destructors, no atexit handlers, no other thread runs on. The core reaches
// it through ovFatal, whose handler tests replace.
[[noreturn]] inline void terminateCurrentProcess(int exitCode = 0)
{
    ovplatform::terminateProcess(exitCode);
}
