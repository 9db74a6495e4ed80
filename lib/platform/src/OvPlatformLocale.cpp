#include "OvPlatformLocale.h"

#include <cstdint>
#include <cstring>
#include <cwctype>

#include <langinfo.h>
#include <locale.h>

namespace ovplatform {
namespace {

bool isUtf8Locale(locale_t loc)
{
    const char* codeset = nl_langinfo_l(CODESET, loc);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Created once and kept for the life of the process; (locale_t)0 when no
// locale could be made, in which case the process locale maps.
locale_t systemLocale()
{
    static const locale_t loc = [] {
        locale_t env = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (env && isUtf8Locale(env))
            return env;
        if (env)
            freelocale(env);
        return newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    }();
    return loc;
}

// The built-in Unicode locale, never the environment's: keys folded with it
// are stored and must not change when the user's locale does.
locale_t invariantLocale()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

} // namespace

void toUpperInvariant(std::wstring& text)
{
    const locale_t loc = invariantLocale();
    for (wchar_t& c : text) {
        // Keys are nearly all ASCII, whose letters every Unicode table maps
        // alike: they skip the table's look-up, which costs several times
        // the rest of a key's fold.
        if (static_cast<uint32_t>(c) < 0x80) {
            if (c >= L'a' && c <= L'z')
                c = static_cast<wchar_t>(c - L'a' + L'A');
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (!loc) {
            if (c >= L'a' && c <= L'z')
                c = static_cast<wchar_t>(c - L'a' + L'A');
            continue;
        }
        const wint_t upper = towupper_l(static_cast<wint_t>(c), loc);
        if (upper <= 0xFFFF)
            c = static_cast<wchar_t>(upper);
    }
}

std::wstring toUpperSystemLocale(const std::wstring& text)
{
    const locale_t loc = systemLocale();
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const wint_t upper = loc ? towupper_l(static_cast<wint_t>(c), loc) : towupper(static_cast<wint_t>(c));
        if (upper <= 0xFFFF)
            c = static_cast<wchar_t>(upper);
    }
    return out;
}

} // namespace ovplatform
