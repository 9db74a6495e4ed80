// The body of the "NameResolver" request and reply: a user to look up by id
// (or, with id 0xFFFFFFFF, by name) in a domain, and whether it was found.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvString.h"

class OvNameResolverMsg : public OvObject {
public:
    static constexpr uint32_t kNoId = 0xFFFFFFFFu;
    // The request and reply type of the name resolver channel.
    static const wchar_t* const kMessageType;

    // The domain defaults to the login domain of this process.
    OvNameResolverMsg();

    // "domain", "id", "name", "found", in this order; each required on load.
    void exchange(OvExchangeContext& context) override;

    OvString domain;
    uint32_t id = kNoId;
    OvString name;
    bool found = false;
};
