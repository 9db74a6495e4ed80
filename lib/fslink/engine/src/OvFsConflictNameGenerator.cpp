#include "OvFsConflictNameGenerator.h"

#include <algorithm>
#include <string>

#include "OvFsLocalTarget.h"

namespace {

// An extension longer than this is no extension but part of the name: a
// suffix put before it would leave too little room for the rest.
constexpr size_t kConflictNameExtensionMax = 32;

} // namespace

OvFsConflictNameGenerator::OvFsConflictNameGenerator(const OvString& name, const OvString& origin)
    // The origin's name is whatever any computer of the account saved: only
    // its local form may become part of a name on this disk.
    : m_origin(origin.empty() ? OvString() : OvFsLocalTarget::localName(origin))
{
    const size_t slash = name.find_last_of(L'/');
    m_base = slash == OvString::npos ? name : name.substr(slash + 1);
    const size_t dot = m_base.find_last_of(L'.');
    // A name that is all extension (".profile") keeps it as its base, so the
    // suffix goes after the whole name.
    if (dot != OvString::npos && dot > 0 && m_base.size() - dot <= kConflictNameExtensionMax) {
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
    OvString opening = m_base.empty() ? L"(" : L" (";
    OvString closing;
    if (!m_origin.empty()) {
        opening += L"from ";
        if (m_counter > 1)
            closing = L" - " + std::to_wstring(m_counter);
    } else {
        closing = std::to_wstring(m_counter);
    }
    closing += L")" + m_extension;
    // The whole name fits in one name of the file system: a long origin is
    // cut first (down to half the room), then the base.
    const size_t room =
        OvFsLocalTarget::kNameMaxBytes - OvFsLocalTarget::nameBytes(opening) - OvFsLocalTarget::nameBytes(closing);
    OvString base = m_base;
    OvString origin = m_origin;
    const size_t baseBytes = OvFsLocalTarget::nameBytes(base);
    const size_t originBytes = OvFsLocalTarget::nameBytes(origin);
    if (baseBytes + originBytes > room) {
        const size_t originRoom = std::min(originBytes, std::max(room > baseBytes ? room - baseBytes : 0, room / 2));
        origin = OvFsLocalTarget::cutName(origin, originRoom);
        base = OvFsLocalTarget::cutName(base, room - OvFsLocalTarget::nameBytes(origin));
    }
    candidate = base + opening + origin + closing;
    return true;
}
