// What an authentication handler checks for one login attempt: who (user name
// and domain), the nonce the accepting side handed out and the peer's
// answer, hash(nonce + hash(salt + password)), with the algorithm both used.
// A value; the byte blocks are shared, never changed after they are set, and
// never written to a log.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvString.h"

struct OvAuthCredentials {
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    OvString userName;
    OvString domain;
    Bytes nonce;
    Bytes hash;
    // OvHash::HashType.
    int32_t hashAlgorithm = 0;
};
