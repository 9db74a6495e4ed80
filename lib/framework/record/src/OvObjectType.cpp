#include "OvObjectType.h"
#include "OvSoleOwner.h"

#include "OvBufCursor.h"

namespace {
// A literal, not a string object: factories register while the library loads,
// possibly before a string object here would have been constructed.
constexpr wchar_t kRootName[] = L"OvObject";
const OvString kEmptyText;
const std::vector<OvString> kEmptyChain;

// The getters hand out references, so the root name also needs a string
// object; built on first use, which is safe during static initialisation.
const OvString& rootNameString()
{
    static const OvString name(kRootName);
    return name;
}
} // namespace

OvObjectType::OvObjectType() = default;

OvObjectType::OvObjectType(const OvString& text)
{
    parse(text);
}

OvObjectType::Data& OvObjectType::mutableData()
{
    if (!ovIsSoleOwner(m_data))
        m_data = m_data ? std::make_shared<Data>(*m_data) : std::make_shared<Data>();
    // Sole owner now: writing through the const view is writing our own copy.
    return const_cast<Data&>(*m_data);
}

const OvString& OvObjectType::getText() const
{
    return m_data ? m_data->text : kEmptyText;
}

const std::vector<OvString>& OvObjectType::getChain() const
{
    return m_data ? m_data->chain : kEmptyChain;
}

const OvString& OvObjectType::getRootName() const
{
    return rootNameString();
}

bool OvObjectType::operator==(const OvObjectType& o) const
{
    return m_data == o.m_data || getChain() == o.getChain();
}

void OvObjectType::write(OvBufCursor& cursor)
{
    cursor.writeCompact(getChain().size());
    for (const OvString& name : getChain())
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
    if (name == kRootName)
        return;
    Data& d = mutableData();
    d.chain.push_back(name);
    if (!d.text.empty())
        d.text += L'.';
    d.text += name;
}

void OvObjectType::clear()
{
    m_data.reset();
}

const OvString& OvObjectType::getName() const
{
    return isEmpty() ? rootNameString() : m_data->chain.front();
}

const OvString& OvObjectType::getBaseName() const
{
    return isEmpty() ? rootNameString() : m_data->chain.back();
}

bool OvObjectType::getBaseType(OvObjectType& out) const
{
    const std::vector<OvString>& chain = getChain();
    if (chain.size() < 2)
        return false;
    out.clear();
    for (size_t i = 1; i < chain.size(); ++i)
        out.addName(chain[i]);
    return true;
}

bool OvObjectType::isA(const OvString& name) const
{
    if (name == kRootName)
        return true;
    for (const OvString& n : getChain())
        if (n == name)
            return true;
    return false;
}

bool OvObjectType::isA(const OvObjectType& t) const
{
    if (t.isEmpty())
        return true;
    return isA(t.getName());
}

std::wostream& operator<<(std::wostream& os, const OvObjectType& t)
{
    return os << t.getText();
}
