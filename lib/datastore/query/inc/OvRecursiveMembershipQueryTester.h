// Answers whether a record lies below a collection through any chain of
// memberships (member of a member of ...), for queries that select a whole
// collection tree. Implemented by the databases, which know every
// collection's parents. Used by one querying thread at a time.
#pragma once

#include <functional>
#include <vector>

#include "OvPath.h"

class OvRecord;

class OvRecursiveMembershipQueryTester {
public:
    virtual ~OvRecursiveMembershipQueryTester() = default;
    virtual bool isDescendentOf(const OvRecord& record, const OvPath& ancestor) = 0;

    // The collections of the record's live memberships: the "vp" of each "vm"
    // entry whose "rm" is absent or false, in field order.
    static std::vector<OvPath> readParents(const OvRecord& record);

    // The parents of one collection, as the database knows them.
    using ParentLookup = std::function<std::vector<OvPath>(const OvPath&)>;
    // Walks upwards from parents, depth first and in order, and answers
    // whether ancestor is reached. Every collection is expanded at most once,
    // so memberships that form a cycle (A in B, B in A) end the walk instead
    // of recursing without end, and the stack does not grow with the depth.
    static bool searchAncestors(const std::vector<OvPath>& parents, const OvPath& ancestor,
                                const ParentLookup& parentsOf);
};
