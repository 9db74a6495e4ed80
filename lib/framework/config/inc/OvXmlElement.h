// An element of a small XML document read into memory (the update
// information file and similar), with the getters of the plain reader, and the
// one escaping function through which the core writes XML.
#pragma once

#include <cstdint>
#include <vector>

#include "OvString.h"
#include "OvXmlNode.h"

class OvXmlElement : public OvXmlNode<OvXmlElement> {
public:
    // The value of the first attribute with the name; an empty value counts as
    // absent. Absent: null, or OvXmlElementException when required.
    const OvString* getAttribute(const OvString& name, bool required) const;
    // The decimal value of a required attribute; OvXmlElementException unless
    // the whole value is one number. Values beyond 32 bits are clamped.
    int32_t getIntAttribute(const OvString& name) const;
    // Every element at the path ("a/b": each b under each a, document order;
    // "" is this element). OvXmlElementException when there is none.
    void getChildren(const OvString& path, std::vector<const OvXmlElement*>& result) const;
    // The first element at the path; throws as getChildren when there is none.
    const OvXmlElement* getChild(const OvString& path) const;
    // The first element at the path whose attribute equals the value exactly,
    // or null. Throws as getChildren when the path holds no element at all.
    const OvXmlElement* findChildByAttribute(const OvString& path, const OvString& attribute,
                                             const OvString& value) const;
};

// Reads the XML file at path into target: its document element becomes target
// (name, position, location, attributes), the rest its descendants. Target's
// children and attributes are dropped first; character data is appended to
// its text. OvIoException (message: the path) when the file cannot be opened,
// OvXmlParseException on a syntax error, a processing instruction or a skipped
// entity; target then holds what was read before the failure.
void parseXmlFile(OvXmlElement& target, const OvString& path);

// The text with & < > ' " replaced by their entity references.
OvString xmlEscape(const OvString& text);
