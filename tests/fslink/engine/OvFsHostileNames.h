// The names any computer of the account can give its workspace, each of which
// would lead a conflict copy out of its folder, or fail to name one file,
// were it taken as it stands.
#pragma once

#include <utility>
#include <vector>

#include "OvString.h"

inline std::vector<std::pair<const char*, OvString>> hostileComputerNames()
{
    return {
        {"parent steps", L"../../x"},
        {"parent steps out of the root", L"../../../x/run"},
        {"a separator", L"a/b"},
        {"a separator in a plain name", L"Home/Office"},
        {"the parent itself", L".."},
        {"a backslash", L"a\\b"},
        {"300 characters", OvString(300, L'c')},
        {"NUL", OvString(L"a\0b", 3)},
        {"a newline", L"a\nb"},
        {"a lone surrogate", L"a\xD800" L"b"},
    };
}
