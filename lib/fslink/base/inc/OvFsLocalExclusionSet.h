// The folders below a sync root that enumerations pass over (nested roots,
// excluded folders): folded '/'-separated full paths. A path is excluded when
// it is one of the folders or lies below one, by whole components ("/R/A"
// excludes "/R/A/x", never "/R/AB"). No lock: a set belongs to the one caller
// that received it, and is read-only while an enumeration uses it.
#pragma once

#include <cstdint>

#include "OvPathTrie.h"
#include "OvString.h"

class OvFsLocalExclusionSet {
public:
    OvFsLocalExclusionSet() = default;
    // A set whose exclude() takes paths relative to base.
    explicit OvFsLocalExclusionSet(const OvString& base) : m_base(base) {}
    virtual ~OvFsLocalExclusionSet() = default;

    // Excludes a folder given by its full path.
    void add(const OvString& folder);
    // Excludes a folder given relative to the base.
    void exclude(const OvString& relative);
    bool empty() const { return m_folders.empty(); }
    virtual bool isExcluded(const OvString& path) const;

private:
    OvString m_base;
    OvPathTrie<uint8_t> m_folders;
};
