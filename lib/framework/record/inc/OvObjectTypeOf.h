// The whole type of a record class, its chain of ancestors included, as its
// objects carry it. Queries name their types this way: the local volume's
// type index finds a type's records (its subtypes' too) by that chain, so a
// query naming the class alone finds none of the records already stored and
// hears only the changes that come later.
#pragma once

#include "OvObject.h"
#include "OvObjectType.h"

template <class T>
const OvObjectType& ovObjectTypeOf()
{
    // Made once, on first use; copies share its chain.
    static const OvObjectType type = T().OvObject::getObjectType();
    return type;
}
