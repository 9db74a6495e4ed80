// The packed-record field of the relay message bodies: present on load, null
// allowed, the record in its serialised byte form as one binary value. A
// missing field throws the exchange failure with status 2, a field of another
// kind with status 1; a packed record that does not parse throws too.
#pragma once

#include <memory>

#include "OvObject.h"

class OvRecord;

void ovExchangePackedRecord(std::unique_ptr<OvRecord>& member, const char* name, OvExchangeContext& context);
