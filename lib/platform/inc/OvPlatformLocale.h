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

} // namespace ovplatform
