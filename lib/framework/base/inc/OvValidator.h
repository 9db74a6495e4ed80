// What every configuration check is: run by its listener on the configuration
// tree before the listener reads it, when a load asks for validation. Owned by
// their listener (an element selector owns its nested validator). The checks
// themselves live with the configuration tree they read.
#pragma once

#include "OvString.h"

class OvConfigElement;

class OvValidator {
public:
    // name: the context reported in failures, normally the listener's name.
    explicit OvValidator(const OvString& name) : m_name(name) {}
    virtual ~OvValidator() = default;
    OvValidator(const OvValidator&) = delete;
    OvValidator& operator=(const OvValidator&) = delete;

    // Returns when the element passes, else throws OvInvalidConfigException.
    virtual void validate(const OvConfigElement& element) const = 0;

    const OvString& getName() const { return m_name; }

private:
    OvString m_name;
};
