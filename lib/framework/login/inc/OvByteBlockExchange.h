// Moves a byte-block member (salts, nonces, hashes) between an object and a
// record field that must be present on load.
#pragma once

#include <cstdint>
#include <vector>

#include "OvObject.h"

void ovExchangeByteBlock(std::vector<uint8_t>& member, const char* name, OvExchangeContext& context);
