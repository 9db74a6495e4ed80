// How the exclusion masks stop the scanner's queued scans of a folder that
// has just been excluded; the scanner implements it. Called with the
// exclusion trie's mutex held, so the scanner must never call into the
// trie while holding its own lock.
#pragma once

#include "OvString.h"

class OvFsScanCanceller {
public:
    virtual ~OvFsScanCanceller() = default;
    // Drops every queued scan at or below path (a full local path).
    virtual void cancelScans(const OvString& path) = 0;
};
