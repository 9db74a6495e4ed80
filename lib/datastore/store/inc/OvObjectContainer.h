// The folder (reference vector) an object is listed in: the source that the
// transfer queues let take turns, so that a file in one folder never waits
// behind every file of another.
#pragma once

#include "OvDatastoreObject.h"
#include "OvPath.h"
#include "OvRefVectorMembership.h"
#include "OvString.h"

// The path of the first vector the object is a live member of; empty when
// it is listed in none (all such objects then share one turn).
inline OvString ovObjectContainer(const OvDatastoreObject& object)
{
    const OvRefVectorMembership* membership = object.findMembership(OvPath(), OvString(), false);
    return membership ? OvString(membership->getVectorPath().getPath()) : OvString();
}
