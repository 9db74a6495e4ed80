// "ov.auth" request: hash(nonce + hash(salt + password)).
#pragma once

#include <cstdint>
#include <vector>

#include "OvObject.h"

class OvAuthenticationRequest : public OvObject {
public:
    // "hash", required.
    void exchange(OvExchangeContext& context) override;
    std::vector<const char*> secretFields() const override { return {"hash"}; }

    std::vector<uint8_t> hash;
};
