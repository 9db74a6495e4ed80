// Case mapping by the system's default locale, as the core uses it for
// case-insensitive ordering of texts.
#pragma once

#include <string>

namespace ovplatform {

// text with each UTF-16 unit upper-cased by the system's default locale.
// Surrogate halves stay as they are. When the environment names no Unicode
// locale the built-in UTF-8 locale's mapping is used, so that letters beyond
// ASCII are mapped as the system's own tables would.
std::wstring toUpperSystemLocale(const std::wstring& text);

// Upper-cases each UTF-16 unit of text in place by the Unicode simple
// upper-case mapping, whatever the user's locale: a unit whose mapping lies
// outside the Basic Multilingual Plane, and every surrogate half, stays as it
// is, so the length never changes. Only ASCII letters are mapped when the
// system has no Unicode table at all.
void toUpperInvariant(std::wstring& text);

} // namespace ovplatform
