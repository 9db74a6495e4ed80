/*
 * Configuration checks that return quietly on success and throw OvInvalidConfigException on
 * failure: one has a fixed outcome, the other looks up a child element and passes it to an
 * optional nested validator.
 */
#include "OvValidator.h"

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
    if (child) {
        if (m_nested)
            m_nested->validate(*child);
        return;
    }
    // A missing optional child is valid, and the nested validator is not run.
    if (m_required)
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(L"Elem /" + m_path + L" is required,", getName())));
}
