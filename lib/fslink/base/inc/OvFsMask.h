// What the local file database asks of the watcher: the exclusion set below
// a path, for the enumeration behind its dump.
#pragma once

#include <memory>

#include "OvString.h"

class OvFsLocalExclusionSet;

class OvFsMask {
public:
    virtual ~OvFsMask() = default;
    // Null when nothing below path is excluded.
    virtual std::unique_ptr<OvFsLocalExclusionSet> getExclusionSet(const OvString& path) = 0;
};
