// Checks a configuration listener runs on the configuration tree before it
// reads it, when a load asks for validation. Owned by their listener (an
// element selector owns its nested validator).
#pragma once

#include <memory>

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

// Passes unless built to fail, then fails with its message.
class OvConstValidator : public OvValidator {
public:
    explicit OvConstValidator(bool pass = true, const OvString& message = L"never fails")
        : OvValidator(L"default"), m_pass(pass), m_message(message)
    {
    }
    void validate(const OvConfigElement& element) const override;

private:
    bool m_pass;
    OvString m_message;
};

// Runs its nested validator on the first element at a path; a missing element
// fails only when required.
class OvElementSelector : public OvValidator {
public:
    // Takes ownership of nested (may be null).
    OvElementSelector(const OvString& name, const OvString& path, bool required, OvValidator* nested);
    void validate(const OvConfigElement& element) const override;

private:
    OvString m_path;
    bool m_required;
    std::unique_ptr<OvValidator> m_nested;
};
