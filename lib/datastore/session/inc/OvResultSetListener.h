// The receiver of a result set's changes: objects added, updated and removed,
// reference-vector changes in three phases, and the end of a query's initial
// results. Every callback runs with the result set locked, on the thread that
// made the change; a callback may call back into the set. Objects passed in
// stay owned by the set.
#pragma once

#include <cstdint>

#include "OvPath.h"
#include "OvString.h"

class OvDatastoreObject;

// A member's place in a reference vector: rank first, then path.
struct OvRsMemberKey {
    uint32_t rank = 0;
    OvPath path;

    bool operator<(const OvRsMemberKey& other) const
    {
        if (rank != other.rank)
            return rank < other.rank;
        return path < other.path;
    }
    bool operator==(const OvRsMemberKey& other) const { return rank == other.rank && path == other.path; }
};

class OvResultSetListener {
public:
    // The kinds of reference-vector change.
    enum Change { CHANGE_ADDED = 1, CHANGE_REMOVED = 2, CHANGE_RANK = 3 };

    virtual ~OvResultSetListener() = default;

    virtual void objectAdded(OvDatastoreObject* /*object*/, bool /*moreComing*/) {}
    virtual void objectUpdated(OvDatastoreObject* /*object*/, bool /*moreComing*/) {}
    virtual void objectRemoved(OvDatastoreObject* /*object*/, bool /*moreComing*/) {}
    // The three phases of one change of a member in the vector vectorName of
    // owner. more: further members of the same vector follow in a replay.
    virtual void preRefVectorChange(OvDatastoreObject* /*owner*/, const OvString& /*vectorName*/,
                                    OvDatastoreObject* /*member*/, int /*change*/, const OvRsMemberKey& /*newEntry*/,
                                    const OvRsMemberKey& /*oldEntry*/, bool /*more*/)
    {
    }
    virtual void refVectorChange(OvDatastoreObject* /*owner*/, const OvString& /*vectorName*/,
                                 OvDatastoreObject* /*member*/, int /*change*/, const OvRsMemberKey& /*newEntry*/,
                                 const OvRsMemberKey& /*oldEntry*/, bool /*more*/)
    {
    }
    virtual void postRefVectorChange(OvDatastoreObject* /*owner*/, const OvString& /*vectorName*/,
                                     OvDatastoreObject* /*member*/, int /*change*/, const OvRsMemberKey& /*newEntry*/,
                                     const OvRsMemberKey& /*oldEntry*/, bool /*more*/)
    {
    }
    virtual void updatesComplete() {}
    // A query that feeds the set failed (no volume, a bucket that does not
    // exist, a volume that refused it): it delivers nothing more, and no
    // updatesComplete follows for it.
    virtual void handleError() {}
};
