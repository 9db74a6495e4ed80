// The stack size the core's own threads get. Sanitizer builds instrument every
// frame (red zones, unoptimised locals, shadow bookkeeping) and grow deep call
// chains such as a record merge several times over, so there the threads get
// four times the room; release builds keep the size asked for.
#pragma once

#include <cstddef>

constexpr size_t ovThreadStackSize(size_t requested)
{
#if defined(OV_SANITIZER_BUILD)
    return requested * 4;
#else
    return requested;
#endif
}
