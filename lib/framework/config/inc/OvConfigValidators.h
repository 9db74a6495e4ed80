// The configuration checks a listener can add: constant results, element
// selectors and attribute value checks.
#pragma once

#include <cstdint>
#include <memory>

#include "OvString.h"
#include "OvValidator.h"
#include "OvValue.h"

class OvConfigElement;

// Passes unless built to fail, then fails with its message (context "default").
class OvConstValidator : public OvValidator {
public:
    explicit OvConstValidator(bool pass = true, const OvString& message = L"never fails",
                              const OvString& name = L"default")
        : OvValidator(name), m_pass(pass), m_message(message)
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

// Checks the value of one attribute: its type (by reading it with the typed
// getter) and, for integers, booleans and strings, a comparison with a fixed
// expected value. Values of different types never compare, so they pass.
class OvAttrValueValidator : public OvValidator {
public:
    enum ValueType : uint8_t { kPassthrough = 0, kInteger = 1, kInteger2 = 2, kBoolean = 3, kString = 4 };
    enum Comparison : int { kEqual = 0, kNotEqual = 1, kLessThan = 2, kGreaterThan = 3 };

    // A passthrough check that never fails (attribute "passthrough", type 0).
    explicit OvAttrValueValidator(const OvString& name);
    OvAttrValueValidator(const OvString& name, bool required, const OvString& attribute, uint8_t type,
                         const OvValue& expected, int comparison);
    void validate(const OvConfigElement& element) const override;

private:
    [[noreturn]] void fail(const OvConfigElement& element, const OvValue& value, const wchar_t* phrase) const;

    bool m_required;
    OvString m_attribute;
    uint8_t m_type;
    OvValue m_expected;
    int m_comparison;
};
