/*
 * Represents an object's type as a chain of names, most derived first, along with the same chain
 * as dotted text. Parsing and reading both clear the old chain and go through addName, which keeps
 * the chain and the text in step.
 */
#include "OvObjectType.h"

#include "OvBufCursor.h"

namespace {
const OvString kRootName = L"OvObject";
}

OvObjectType::OvObjectType() : m_root(kRootName) {}

OvObjectType::OvObjectType(const OvString& text) : m_root(kRootName)
{
    parse(text);
}

void OvObjectType::write(OvBufCursor& cursor)
{
    cursor.writeCompact(m_chain.size());
    for (const OvString& name : m_chain)
        cursor.writeString(name);
}

void OvObjectType::read(OvBufCursor& cursor)
{
    const uint64_t count = cursor.readCompact();
    clear();
    for (uint64_t i = 0; i < count; ++i)
        addName(cursor.readString());
}

void OvObjectType::parse(const OvString& text)
{
    clear();
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find(L'.', start);
        if (dot == OvString::npos) {
            // Text that is empty or ends in a dot adds no last name.
            if (start < text.size())
                addName(text.substr(start));
            return;
        }
        addName(text.substr(start, dot - start));
        start = dot + 1;
    }
}

void OvObjectType::addName(const OvString& name)
{
    // The root is implied and not stored, so an empty chain is the root type: "B.A.OvObject" gives
    // the chain B, A and the text "B.A".
    if (name == kRootName)
        return;
    m_chain.push_back(name);
    if (!m_text.empty())
        m_text += L'.';
    m_text += name;
}

void OvObjectType::clear()
{
    m_chain.clear();
    m_text.clear();
}

const OvString& OvObjectType::getName() const
{
    return m_chain.empty() ? m_root : m_chain.front();
}

const OvString& OvObjectType::getBaseName() const
{
    return m_chain.empty() ? m_root : m_chain.back();
}

bool OvObjectType::getBaseType(OvObjectType& out) const
{
    // A type directly below the root gives false and leaves out untouched.
    if (m_chain.size() < 2)
        return false;
    // Here out must be a different object, as clearing it would empty the chain being copied.
    out.clear();
    for (size_t i = 1; i < m_chain.size(); ++i)
        out.addName(m_chain[i]);
    return true;
}

bool OvObjectType::isA(const OvString& name) const
{
    if (name == kRootName)
        return true;
    for (const OvString& n : m_chain)
        if (n == name)
            return true;
    return false;
}

bool OvObjectType::isA(const OvObjectType& t) const
{
    // Only the most derived name of t is looked up; its bases are not compared.
    if (t.m_chain.empty())
        return true;
    return isA(t.m_chain.front());
}

std::wostream& operator<<(std::wostream& os, const OvObjectType& t)
{
    return os << t.getText();
}
