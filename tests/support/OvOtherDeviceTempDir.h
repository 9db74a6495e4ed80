// A temp directory on another file system than a given one, for tests of
// what changes when data crosses file systems.
#pragma once

#include <memory>

#include "OvTempDir.h"

// Under /dev/shm when that is a file system of its own other than near's;
// null when the machine has none.
std::unique_ptr<OvTempDir> ovTestTempDirOnOtherDevice(const OvTempDir& near);
