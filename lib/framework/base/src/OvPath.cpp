/*
 * Keeps a path as normalized text plus a count of its components. setPath does the normalizing,
 * and the constructors that take text, append, makeAbsolute and prepend go through it, while
 * removeLastComponent edits text and count directly and must keep them in step. The bucket methods
 * climb from a path to its ancestor directly below a base directory and read that ancestor's name
 * as a number. The base comes from a replaceable source function held in an atomic.
 */
#include "OvPath.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "OvException.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformError.h"
#include "OvPlatformWorkingDir.h"
#include "OvTextUtil.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.path");

OvPath defaultBaseDsId()
{
    return OvPath(L"/ov");
}

std::atomic<OvPath::BaseDsIdSource> s_baseDsIdSource{&defaultBaseDsId};

bool isDotDot(const OvString& text, size_t start, size_t length)
{
    return length == 2 && text[start] == L'.' && text[start + 1] == L'.';
}

} // namespace

OvPath::OvPath() : m_separator(L'/'), m_count(0) {}

OvPath::OvPath(const wchar_t* text) : m_separator(L'/'), m_count(0)
{
    if (text)
        setPath(text);
}

OvPath::OvPath(const OvString& text, wchar_t separator) : m_separator(separator), m_count(0)
{
    setPath(text);
}

// With '/', "/a//b/../c/" becomes "/a/c" with count 2. A relative "a/../../b" becomes "../b", but
// a rooted "/../b" becomes "/b", since nothing lies above the root.
void OvPath::setPath(const OvString& text)
{
    const wchar_t sep = m_separator;
    size_t pos = 0;
    while (pos < text.size() && text[pos] == sep)
        ++pos;
    // The whole leading run of separators is kept, so "//host/x" still starts with two; the run
    // adds nothing to the count.
    const size_t leading = pos;
    const bool rooted = leading > 0;

    // Most texts are already in normal form (no empty, "." or ".."
    // component, no trailing separator): they are kept as they are.
    int count = 0;
    bool normal = true;
    for (size_t at = pos; at < text.size() && normal;) {
        size_t end = text.find(sep, at);
        if (end == OvString::npos)
            end = text.size();
        const size_t length = end - at;
        normal = length != 0 && !(length == 1 && text[at] == L'.') && !isDotDot(text, at, length) &&
                 end + 1 != text.size();
        ++count;
        at = end + 1;
    }
    if (normal) {
        if (&text != &m_text)
            m_text = text;
        m_count = count;
        return;
    }

    // Components as (start, length) in text; text may be m_text itself, so
    // the result is built apart and assigned at the end.
    std::vector<std::pair<size_t, size_t>> parts;
    while (pos < text.size()) {
        size_t end = text.find(sep, pos);
        if (end == OvString::npos)
            end = text.size();
        const size_t length = end - pos;
        if (length == 0 || (length == 1 && text[pos] == L'.')) {
            // dropped
        } else if (isDotDot(text, pos, length)) {
            // A kept ".." is not a component that a later ".." may undo.
            if (!parts.empty() && !isDotDot(text, parts.back().first, parts.back().second))
                parts.pop_back();
            else if (!rooted)
                parts.emplace_back(pos, length);
        } else {
            parts.emplace_back(pos, length);
        }
        pos = end + 1;
    }

    OvString result(text, 0, leading);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += sep;
        result.append(text, parts[i].first, parts[i].second);
    }
    m_text.swap(result);
    m_count = static_cast<int>(parts.size());
}

void OvPath::clear()
{
    m_text.clear();
    m_count = 0;
}

// Given at least two characters, a drive such as "C:" or a leading backslash counts as absolute
// whatever the separator is.
bool OvPath::isAbsolute() const
{
    if (m_text.size() >= 2 && (m_text[1] == L':' || m_text[0] == L'\\'))
        return true;
    return !m_text.empty() && m_text[0] == m_separator;
}

OvString OvPath::getName() const
{
    const size_t sep = m_text.rfind(m_separator);
    return sep == OvString::npos ? m_text : m_text.substr(sep + 1);
}

OvString OvPath::getExtension() const
{
    // The dot is part of the result, and only a dot in the last component counts: "a.b/c.txt"
    // gives ".txt", "a.b/c" gives nothing.
    const size_t dot = m_text.rfind(L'.');
    const size_t sep = m_text.rfind(m_separator);
    if (dot == OvString::npos || (sep != OvString::npos && dot < sep))
        return OvString();
    return m_text.substr(dot);
}

void OvPath::removeLastComponent()
{
    if (m_text.empty())
        return;
    size_t cut = m_text.rfind(m_separator);
    if (cut == OvString::npos)
        cut = 0;
    // The root separator (or a drive letter) stays when the last component goes.
    if (cut == 0 && isAbsolute())
        cut = 1;
    // Only the root is left, so text and count stay as they are; getBucketNumber relies on the
    // unchanged count to end its loop.
    if (cut >= m_text.size())
        return;
    m_text.erase(cut);
    if (m_count > 0)
        --m_count;
}

// Appending ".." leaves the work to setPath, so "/a/b" gives "/a" and ".." gives "../..", where
// removeLastComponent would leave an empty path.
OvPath OvPath::getParent() const
{
    OvPath parent(*this);
    parent.append(OvPath(L"..", m_separator));
    return parent;
}

// Leading separators of other are dropped, so even an absolute path is joined below this one: "/a"
// and "/b" give "/a/b". An empty path acts as the root, so "" and "b" give "/b".
OvPath& OvPath::append(const OvPath& other, wchar_t separator)
{
    const wchar_t sep = separator ? separator : m_separator;
    const OvString& tail = other.m_text;
    size_t skip = 0;
    while (skip < tail.size() && tail[skip] == sep)
        ++skip;

    OvString joined;
    if (m_text.empty()) {
        joined = L"/";
    } else {
        joined = m_text;
        if (m_count > 0)
            joined += sep;
    }
    joined.append(tail, skip, OvString::npos);
    setPath(joined);
    return *this;
}

void OvPath::makeAbsolute(const OvPath& base)
{
    if (isAbsolute())
        return;
    // A base that is just the root already supplies the separator; a second one would survive,
    // because setPath keeps the leading run.
    if (base.isAbsolute() && base.m_text.size() == 1)
        setPath(base.m_text + m_text);
    else
        setPath(base.m_text + m_separator + m_text);
}

// The result is this path followed by fileName, or fileName alone if that is absolute: "a" with
// "b" gives "a/b".
void OvPath::prepend(const OvPath& fileName)
{
    if (fileName.isAbsolute()) {
        *this = fileName;
        return;
    }
    OvString joined = m_text;
    if (!joined.empty())
        joined += m_separator;
    joined += fileName.m_text;
    setPath(joined);
}

// True when other equals this path or lies below it, with case compared; a relative path on either
// side gives false.
bool OvPath::contains(const OvPath& other) const
{
    return isAbsolute() && other.isAbsolute() && isPathPrefix(other.m_text, m_text, m_separator, true);
}

OvPath OvPath::fromWorkingDirectory() const
{
    std::string dir;
    if (!ovplatform::currentWorkingDirectory(dir)) {
        // Joining with an empty directory would turn a relative path into a
        // wrong absolute one; better to leave it relative and say why.
        OV_LOG(s_plog, 2, L"cannot read the working directory: "
                              << formatErrorMessage(ovplatform::getLastError()));
        return *this;
    }
    OvString text = ovFromOsString(dir);
    replaceChar(text, L'\\', L'/');
    text += L'/';
    text += m_text;
    return OvPath(text, L'/');
}

int OvPath::getBucketNumber() const
{
    return getBucketNumber(s_baseDsIdSource.load()());
}

// With base "/ov", "/ov/12/x/y" climbs to "/ov/12" and gives 12. A path outside the base, or the
// base itself, runs out of components and gives -1.
int OvPath::getBucketNumber(const OvPath& base) const
{
    OvPath path(*this);
    while (path.m_count >= 1 && path.getParent() != base) {
        const int before = path.m_count;
        path.removeLastComponent();
        if (path.m_count == before)
            break;
    }
    if (path.m_count < 1)
        return -1;

    int32_t bucket;
    // The status can be ignored because bucket is -1 for each result but Valid.
    readBucketNumber(path.getName(), bucket);
    return bucket;
}

OvPath::BucketText OvPath::readBucketNumber(const OvString& text, int32_t& bucket)
{
    bucket = -1;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9')
        ++digits;
    if (digits == 0)
        return BucketText::NoDigits;
    if (digits < text.size())
        return BucketText::ExtraChars;
    // Valid numbers start at 1 and have one spelling: "0" and "007" are both refused.
    if (text[0] == L'0')
        return digits == 1 ? BucketText::Zero : BucketText::LeadingZero;
    // INT32_MAX has ten digits, so longer texts are too large, and ten digits cannot overflow the
    // 64-bit value below.
    if (digits > 10)
        return BucketText::TooLarge;
    uint64_t value = 0;
    for (wchar_t c : text)
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    if (value > INT32_MAX)
        return BucketText::TooLarge;
    bucket = static_cast<int32_t>(value);
    return BucketText::Valid;
}

void OvPath::setBaseDsIdSource(BaseDsIdSource source)
{
    s_baseDsIdSource.store(source ? source : &defaultBaseDsId);
}

OvPath OvPath::getBaseDsId()
{
    return s_baseDsIdSource.load()();
}

OvPath operator/(const OvPath& left, const OvPath& right)
{
    OvPath joined(left);
    joined /= right;
    return joined;
}

std::wostream& operator<<(std::wostream& os, const OvPath& path)
{
    return os << path.getPath();
}
