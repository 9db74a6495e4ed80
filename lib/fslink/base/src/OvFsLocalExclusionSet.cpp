/*
 * Keeps excluded folders as full paths in a path trie, so a query is one trie lookup; an empty set
 * answers false without one.
 */
#include "OvFsLocalExclusionSet.h"

#include "OvLog.h"

namespace {
OvLogger* const s_exclusionSetLog = ovGetLogger(L"fs.mask.set");
}

void OvFsLocalExclusionSet::add(const OvString& folder)
{
    m_folders.insert(folder, 1);
}

void OvFsLocalExclusionSet::exclude(const OvString& relative)
{
    OV_LOG(s_exclusionSetLog, 8, L"excluding path \"" << relative << L"\"");
    OvString full = m_base;
    // Joins with exactly one separator: base "/r" or "/r/" plus "sub" gives "/r/sub", while an
    // empty base leaves the relative path as it is.
    if (!full.empty() && full.back() != OvPathTrie<uint8_t>::kSeparator)
        full += OvPathTrie<uint8_t>::kSeparator;
    full += relative;
    add(full);
}

bool OvFsLocalExclusionSet::isExcluded(const OvString& path) const
{
    if (m_folders.empty())
        return false;
    const bool excluded = m_folders.lookup(path, OvPathTrie<uint8_t>::kFirstMatch).value != nullptr;
    if (excluded)
        OV_LOG(s_exclusionSetLog, 8, L"skipped excluded path \"" << path << L"\"");
    return excluded;
}
