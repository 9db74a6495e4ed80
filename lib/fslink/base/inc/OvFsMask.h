// What the local file database and the roots manager ask of the watcher: the
// exclusion set below a path, for the enumeration behind its dump, and the
// marking of a folder as excluded.
#pragma once

#include <memory>

#include "OvString.h"

class OvFsLocalExclusionSet;

class OvFsMask {
public:
    virtual ~OvFsMask() = default;
    // Null when nothing below path is excluded.
    virtual std::unique_ptr<OvFsLocalExclusionSet> getExclusionSet(const OvString& path) = 0;
    // Marks the folder at path excluded on its monitored volume; false when
    // no monitored volume holds it.
    virtual bool excludePath(const OvString& path) = 0;
};
