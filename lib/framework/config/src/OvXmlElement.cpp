/*
 * Loads an XML file into a tree of elements and answers lookups on it. The parse drives a handler
 * that keeps a pointer to the element being read: a start tag moves it down to a new child, an end
 * tag moves it back to the parent, and text goes to wherever it stands. Lookups by path throw when
 * nothing matches, and the single-child lookups build on that.
 */
#include "OvXmlElement.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <memory>

#include "OvException.h"
#include "OvLog.h"
#include "OvSaxHandler.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.xml_parser");

// Builds the element tree: the document element fills the target itself, every
// later element becomes a child of the element being read.
class OvXmlParseHandler : public OvSaxHandler {
public:
    OvXmlParseHandler(OvXmlElement& target, const OvString& path)
        : m_target(target), m_current(&target), m_path(path)
    {
    }

    void startElement(const OvString& name, const Attributes& attributes) override
    {
        OvXmlElement* element = m_current;
        std::unique_ptr<OvXmlElement> created;
        // Only the first start tag finds the count at zero and fills the caller's target; from
        // then on a new element is made.
        if (m_count > 0) {
            created = std::make_unique<OvXmlElement>();
            element = created.get();
        }
        element->setName(name);
        element->setPosition(m_path);
        element->setLocation(getLine(), getColumn());
        for (const auto& attribute : attributes)
            element->addAttribute(attribute.first, attribute.second);
        // The new element is filled while still owned here, then handed to its parent, and the
        // returned pointer makes it current for the text and children that follow.
        if (created)
            m_current = m_current->addChild(std::move(created));
        ++m_count;
    }

    void characters(const OvString& text) override { m_current->appendText(text); }

    void endElement() override
    {
        // The document element's end leaves the target current.
        if (m_current != &m_target)
            m_current = m_current->getParent();
    }

private:
    OvXmlElement& m_target;
    OvXmlElement* m_current;
    OvString m_path;
    int m_count = 0;
};

} // namespace

const OvString* OvXmlElement::getAttribute(const OvString& name, bool required) const
{
    const OvString* value = findAttribute(name);
    if (!value && required)
        OV_THROW(OvXmlElementException(elementMessage(L"Required atrribute not found: " + name)));
    return value;
}

int32_t OvXmlElement::getIntAttribute(const OvString& name) const
{
    const OvString& text = *getAttribute(name, true);
    wchar_t* end = nullptr;
    errno = 0;
    long long v = std::wcstoll(text.c_str(), &end, 10);
    // Rejects text with no digits and text with anything after the number, such as "12x".
    if (end == text.c_str() || *end != L'\0') {
        OvLogMsg msg;
        msg << L"Integer value required: " << name << L"=\"" << text << L'"';
        OV_THROW(OvXmlElementException(elementMessage(msg.str())));
    }
    // Out-of-range numbers are clamped, not refused: "3000000000" gives 2147483647.
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<int32_t>(v);
}

void OvXmlElement::getChildren(const OvString& path, std::vector<const OvXmlElement*>& result) const
{
    const OvString stripped = stripPath(path);
    result.clear();
    collect(stripped, result);
    if (result.empty())
        OV_THROW(OvXmlElementException(L"Required element not found: " + stripped));
}

const OvXmlElement* OvXmlElement::getChild(const OvString& path) const
{
    std::vector<const OvXmlElement*> found;
    getChildren(path, found);
    // Safe on the vector because getChildren throws rather than return an empty result.
    return found.front();
}

const OvXmlElement* OvXmlElement::findChildByAttribute(const OvString& path, const OvString& attribute,
                                                       const OvString& value) const
{
    std::vector<const OvXmlElement*> found;
    getChildren(path, found);
    for (const OvXmlElement* e : found) {
        const OvString* v = e->getAttribute(attribute, false);
        if (v && *v == value)
            return e;
    }
    // Null means the path matched but no element carried the value; a path with no match has
    // already thrown.
    return nullptr;
}

void parseXmlFile(OvXmlElement& target, const OvString& path)
{
    OvSaxDocument document;
    if (!document.open(path))
        OV_THROW(OvIoException(path));
    // Cleared only after the file was read, so a failed open leaves the old content in place; a
    // failed parse leaves the elements read so far.
    target.clearContent();
    OvXmlParseHandler handler(target, path);
    OvString saxMessage;
    if (!document.parse(handler, saxMessage))
        OV_THROW(OvXmlParseException(handler.failureText(saxMessage, path)));
}

OvString xmlEscape(const OvString& text)
{
    OvString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands written by a replacement are not escaped again.
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'\'': out += L"&apos;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}
