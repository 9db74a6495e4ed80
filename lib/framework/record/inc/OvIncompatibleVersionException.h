// Thrown when a serialised record carries a protocol major version that this
// program cannot read. Carries both versions so the caller can report them.
#pragma once

#include "OvException.h"
#include "OvVersion.h"

class OvIncompatibleVersionException : public OvException {
public:
    OvIncompatibleVersionException(const OvVersion& found, const OvVersion& required);

    const OvString& getType() const { return m_type; }
    const OvVersion& getFound() const { return m_found; }
    const OvVersion& getRequired() const { return m_required; }

private:
    OvString m_type;
    OvVersion m_found;
    OvVersion m_required;
};
