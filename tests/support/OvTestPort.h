// A TCP port on 127.0.0.1 that was free a moment ago, for a service under
// test that must be told its port before it listens (0 when none is found).
#pragma once

#include <cstdint>

uint16_t ovTestFreeLoopbackPort();
