// The body of every status-only message (heartbeats, close requests, error
// replies): a registered object type with no fields of its own.
#pragma once

#include "OvObject.h"

class OvEmptyMessage : public OvObject {
public:
    void exchange(OvExchangeContext& context) override;
};
