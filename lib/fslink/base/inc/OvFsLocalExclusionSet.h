// The folders below a sync root that enumerations of the local file database
// pass over (nested roots, excluded folders). Folded '/'-separated paths.
// Read-only while an enumeration uses it.
#pragma once

#include <set>

#include "OvPathUtil.h"
#include "OvString.h"

class OvFsLocalExclusionSet {
public:
    virtual ~OvFsLocalExclusionSet() = default;

    void add(const OvString& folder) { m_folders.insert(folder); }
    bool empty() const { return m_folders.empty(); }
    // The path is one of the folders or lies below one.
    virtual bool isExcluded(const OvString& path) const
    {
        for (const OvString& folder : m_folders)
            if (isPathPrefix(path, folder, L'/', true))
                return true;
        return false;
    }

private:
    std::set<OvString> m_folders;
};
