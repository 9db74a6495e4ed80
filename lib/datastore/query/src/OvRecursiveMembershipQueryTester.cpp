/*
 * Decides whether a path is among the ancestors of a record. readParents collects the direct
 * parents from the "vm" sub-record, and searchAncestors climbs from such a list, asking the
 * caller's lookup for the parents of each path it expands.
 */
#include "OvRecursiveMembershipQueryTester.h"

#include <set>

#include "OvRecord.h"

std::vector<OvPath> OvRecursiveMembershipQueryTester::readParents(const OvRecord& record)
{
    std::vector<OvPath> parents;
    OvRecord map(nullptr);
    const OvRecordField vm = record.findField("vm");
    if (!vm.isValid() || !vm.getSubRecord(map))
        return parents;
    const uint32_t count = map.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        OvRecord entry(nullptr);
        if (!map.getFieldAt(i).getSubRecord(entry))
            continue;
        // Stays false when "rm" is absent or unreadable, so such an entry still counts as a
        // parent.
        bool removed = false;
        if (entry.getBoolField("rm", removed) == OvRecord::kFieldRead && removed)
            continue;
        OvPath parent;
        entry.getPathField("vp", parent);
        parents.push_back(parent);
    }
    return parents;
}

bool OvRecursiveMembershipQueryTester::searchAncestors(const std::vector<OvPath>& parents, const OvPath& ancestor,
                                                       const ParentLookup& parentsOf)
{
    for (const OvPath& p : parents)
        if (p == ancestor)
            return true;
    // Explicit stack of pending parents, pushed in reverse so they are
    // expanded in their own order.
    std::set<OvPath> expanded;
    // With parents A and B the stack holds B, A; A is popped first, and its own parents are
    // expanded before B.
    std::vector<OvPath> pending(parents.rbegin(), parents.rend());
    while (!pending.empty()) {
        const OvPath current = pending.back();
        pending.pop_back();
        // Expanding each path once ends the walk even when memberships form a cycle, such as A in
        // B and B in A. Empty paths, which readParents can return, are not looked up.
        if (current.isEmpty() || !expanded.insert(current).second)
            continue;
        const std::vector<OvPath> next = parentsOf(current);
        for (const OvPath& p : next)
            if (p == ancestor)
                return true;
        for (auto it = next.rbegin(); it != next.rend(); ++it)
            if (!expanded.count(*it))
                pending.push_back(*it);
    }
    return false;
}
