#include "OvFsConflictNameGenerator.h"

#include <string>

OvFsConflictNameGenerator::OvFsConflictNameGenerator(const OvString& name, const OvString& origin)
    : m_origin(origin)
{
    const size_t slash = name.find_last_of(L'/');
    m_base = slash == OvString::npos ? name : name.substr(slash + 1);
    const size_t dot = m_base.find_last_of(L'.');
    // A name that is all extension (".profile") keeps it as its base, so the
    // suffix goes after the whole name.
    if (dot != OvString::npos && dot > 0) {
        m_extension = m_base.substr(dot);
        m_base.erase(dot);
    }
    const size_t suffix = findConflictSuffix(m_base);
    if (suffix != OvString::npos) {
        const size_t cut = suffix > 0 && m_base[suffix - 1] == L' ' ? suffix - 1 : suffix;
        m_base.erase(cut);
    }
}

size_t OvFsConflictNameGenerator::findConflictSuffix(const OvString& base)
{
    if (base.size() < 4 || base.back() != L')')
        return OvString::npos;
    const size_t close = base.size() - 1;
    static const OvString from = L"from ";
    size_t paren = base.find(L'(', 2);
    while (paren != OvString::npos && paren < close) {
        const size_t inside = paren + 1;
        if (close - inside > 5 && base.compare(inside, from.size(), from) == 0)
            return paren;
        size_t pos = inside;
        while (pos < close && base[pos] >= L'0' && base[pos] <= L'9')
            ++pos;
        if (pos == close)
            return paren;
        paren = base.find(L'(', pos);
    }
    return OvString::npos;
}

bool OvFsConflictNameGenerator::next(OvString& candidate)
{
    if (m_counter >= kMaxCandidates)
        return false;
    ++m_counter;
    candidate = m_base;
    candidate += m_base.empty() ? L"(" : L" (";
    if (!m_origin.empty()) {
        candidate += L"from " + m_origin;
        if (m_counter > 1)
            candidate += L" - " + std::to_wstring(m_counter);
    } else {
        candidate += std::to_wstring(m_counter);
    }
    candidate += L")" + m_extension;
    return true;
}
