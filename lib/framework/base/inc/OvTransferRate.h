// The text of a transfer rate as the status displays show it.
#pragma once

#include <cstdint>

#include "OvString.h"

// rate in bits per second: below 8200 the whole kilobytes per second
// ("1024 KB/s"), else megabytes per second to two significant digits, never
// in exponent form ("2.5 MB/s", "100 MB/s" for 99.5). Replaces text; never
// fails.
void formatTransferRate(uint32_t rate, OvString& text);
