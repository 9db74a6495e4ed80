// Case folding of local file paths: every path the engine stores as a key or
// compares is folded with this one rule, so that it matches the file on disk
// whatever letter case a program used. Stateless; any thread.
#pragma once

#include "OvString.h"

class OvFileNameHandler {
public:
    // Upper-cases path in place, one UTF-16 unit at a time by the Unicode
    // simple mapping, never by the user's locale (keys stored with one
    // locale must still match under another). The length is kept: surrogate
    // halves and letters without a one-unit capital (such as U+00DF) stay.
    static void toUpperCase(OvString& path);
};
