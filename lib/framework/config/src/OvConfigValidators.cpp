/*
 * Checks a configuration element against rules and reports a breach by throwing
 * OvInvalidConfigException; returning normally means the element passed. A selector looks up a
 * child element and hands it to its nested validator, so rules can be chained down the tree. The
 * attribute validator reads one attribute, converts it by its type code and compares it with the
 * expected value, leaving the message to a shared helper.
 */
#include "OvConfigValidators.h"

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.validation");
} // namespace

void OvConstValidator::validate(const OvConfigElement&) const
{
    if (!m_pass)
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(m_message, L"default")));
}

OvElementSelector::OvElementSelector(const OvString& name, const OvString& path, bool required, OvValidator* nested)
    : OvValidator(name), m_path(path), m_required(required), m_nested(nested)
{
}

void OvElementSelector::validate(const OvConfigElement& element) const
{
    const OvConfigElement* child = element.getChild(m_path, false);
    // An absent optional child passes without the nested rule running; with no nested validator,
    // presence alone is enough.
    if (child) {
        if (m_nested)
            m_nested->validate(*child);
        return;
    }
    if (m_required)
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"Elem /" + m_path + L" is required,", getName())));
}

OvAttrValueValidator::OvAttrValueValidator(const OvString& name)
    : OvValidator(name), m_required(false), m_attribute(L"passthrough"), m_type(kPassthrough), m_comparison(kEqual)
{
}

OvAttrValueValidator::OvAttrValueValidator(const OvString& name, bool required, const OvString& attribute,
                                           uint8_t type, const OvValue& expected, int comparison)
    : OvValidator(name),
      m_required(required),
      m_attribute(attribute),
      m_type(type),
      m_expected(expected),
      m_comparison(comparison)
{
}

void OvAttrValueValidator::fail(const OvConfigElement& element, const OvValue& value, const wchar_t* phrase) const
{
    OvLogMsg msg;
    // The phrase closes the quote opened before the value and opens the one around the expected
    // value: 3 against 4 with "' must be '" reads "with value '3' must be '4'".
    msg << L"Elem " << element.getName() << L", attribute " << m_attribute << L" with value '" << value << phrase
        << m_expected << L"'";
    OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(msg.str(), getName())));
}

void OvAttrValueValidator::validate(const OvConfigElement& element) const
{
    OvValue value(element.getAttribute(m_attribute, m_required, L"nomatter"));
    switch (m_type) {
    // Returns before any comparison, so the expected value is never consulted for this type.
    case kPassthrough:
        return;
    case kInteger:
    case kInteger2: {
        value = OvValue(element.getIntAttribute(m_attribute, m_required, 0));
        bool typesMatch = false;
        const bool equal = OvValue::isEqual(value, m_expected, typesMatch);
        if (m_comparison == kEqual && typesMatch && !equal)
            fail(element, value, L"' must be '");
        if (m_comparison == kNotEqual && equal)
            fail(element, value, L"' must not be '");
        // Both bounds are strict: with 8 expected, a value of 8 fails less-than here and
        // greater-than below.
        if (m_comparison == kLessThan && m_expected <= value)
            fail(element, value, L"' must be less than '");
        if (m_comparison == kGreaterThan && value <= m_expected)
            fail(element, value, L"' must be greater than '");
        return;
    }
    case kBoolean:
        value = OvValue(element.getBoolAttribute(m_attribute, m_required, false));
        if (value != m_expected)
            fail(element, value, L"' must be '");
        return;
    case kString:
        if (value != m_expected)
            fail(element, value, L"' must be '");
        return;
    default: {
        const OvString text = OvString(L"Unknown type for attribute validation: ") + static_cast<wchar_t>(m_type);
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(text, getName())));
    }
    }
}
