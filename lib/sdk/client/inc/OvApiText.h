// Texts handed across the client interface as new arrays: the program frees
// them with delete[], so they are always made with new[] here.
#pragma once

#include <algorithm>

#include "OvString.h"

namespace OVIMPL {

// A NUL-terminated copy of text; never null.
inline wchar_t* newApiText(const OvString& text)
{
    auto* out = new wchar_t[text.size() + 1];
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
    return out;
}

} // namespace OVIMPL
