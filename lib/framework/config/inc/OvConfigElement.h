// An element of the configuration tree held by the configuration manager, with
// the typed getters through which every configurable component reads its own
// section. Read under the manager's lock or on the loading thread.
#pragma once

#include <cstdint>
#include <vector>

#include "OvString.h"
#include "OvXmlNode.h"

class OvConfigElement : public OvXmlNode<OvConfigElement> {
public:
    // The value of the first attribute with the name; an empty value counts as
    // absent. Absent: the default, or OvConfigElementException when required.
    // A value still holding "${" (a property never set) throws
    // OvInvalidConfigException.
    OvString getAttribute(const OvString& name, bool required, const OvString& dflt = OvString()) const;
    // "true" or "false" exactly; any other text throws OvConfigElementException.
    bool getBoolAttribute(const OvString& name, bool required, bool dflt = false) const;
    // One decimal 32-bit integer filling the whole value (leading blanks and a
    // sign allowed); anything else throws through throwInvalidValue.
    int32_t getIntAttribute(const OvString& name, bool required, int32_t dflt = 0) const;

    // Every element at the path ("a/b": each b under each a, document order;
    // "" is this element). An empty result throws OvConfigElementException
    // only when required.
    void getChildren(const OvString& path, std::vector<const OvConfigElement*>& result, bool required) const;
    // The first element at the path, or null (or the exception when required).
    const OvConfigElement* getChild(const OvString& path, bool required = false) const;

    // The failure of a reader that found an unusable value for an attribute.
    [[noreturn]] void throwInvalidValue(const OvString& name, const OvString& text) const;
};

// The text of an OvInvalidConfigException: "<text> (for context '<context>')".
OvString ovInvalidConfigMessage(const OvString& text, const OvString& context);
