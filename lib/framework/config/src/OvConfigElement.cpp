/*
 * Turns the raw strings of a parsed element into typed values and resolves child paths. The
 * boolean and integer getters read through getAttribute, which alone decides absence, the required
 * check and unresolved properties, so they only convert what it returns. getChild likewise takes
 * the front of what getChildren collects.
 */
#include "OvConfigElement.h"

#include <sstream>

#include "OvException.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.config_manager");
} // namespace

OvString ovInvalidConfigMessage(const OvString& text, const OvString& context)
{
    OvLogMsg msg;
    msg << text << L" (for context '" << context << L"')";
    return msg.str();
}

OvString OvConfigElement::getAttribute(const OvString& name, bool required, const OvString& dflt) const
{
    const OvString* value = findAttribute(name);
    if (!value) {
        if (required)
            OV_THROW(OvConfigElementException(elementMessage(L"Required attribute not found: " + name)));
        return dflt;
    }
    // Only a stored value is checked, not the default returned above. The two characters anywhere
    // are enough: "a${b" throws even without a closing brace.
    if (value->find(L"${") != OvString::npos) {
        OvLogMsg msg;
        msg << L"Can't resolve property in attribute " << name << L" for value '" << *value << L"'";
        OV_THROW(OvInvalidConfigException(ovInvalidConfigMessage(msg.str(), L"default")));
    }
    return *value;
}

bool OvConfigElement::getBoolAttribute(const OvString& name, bool required, bool dflt) const
{
    const OvString text = getAttribute(name, required);
    // Empty here means absent and optional, since a required attribute would already have thrown.
    if (text.empty())
        return dflt;
    if (text == L"true")
        return true;
    if (text == L"false")
        return false;
    OvLogMsg msg;
    msg << L"Boolean value required: " << name << L"=\"" << text << L'"';
    OV_THROW(OvConfigElementException(elementMessage(msg.str())));
}

int32_t OvConfigElement::getIntAttribute(const OvString& name, bool required, int32_t dflt) const
{
    const OvString text = getAttribute(name, required);
    if (text.empty())
        return dflt;
    std::wistringstream in(text);
    int32_t value = 0;
    in >> value;
    // Both tests are needed: "3000000000" overflows and sets fail, while "12x" or "12 " reads 12
    // and leaves a character behind.
    if (in.fail() || in.peek() != std::char_traits<wchar_t>::eof())
        throwInvalidValue(name, text);
    return value;
}

void OvConfigElement::getChildren(const OvString& path, std::vector<const OvConfigElement*>& result,
                                  bool required) const
{
    const OvString stripped = stripPath(path);
    // Drops what a reused vector still holds. The pointers added next belong to the tree and
    // dangle once it is cleared, as the next load does.
    result.clear();
    collect(stripped, result);
    if (result.empty() && required)
        OV_THROW(OvConfigElementException(L"Required element not found: " + stripped));
}

const OvConfigElement* OvConfigElement::getChild(const OvString& path, bool required) const
{
    std::vector<const OvConfigElement*> found;
    getChildren(path, found, required);
    return found.empty() ? nullptr : found.front();
}

void OvConfigElement::throwInvalidValue(const OvString& name, const OvString& text) const
{
    OvLogMsg msg;
    msg << L"Invalid " << name << L" value " << text << L'\n';
    OV_THROW(OvConfigElementException(elementMessage(msg.str())));
}
