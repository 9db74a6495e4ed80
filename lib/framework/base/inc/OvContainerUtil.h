// Helpers for containers that own the objects their pointers point to.
#pragma once

// Deletes every element (through its virtual destructor; null is skipped),
// then empties the container.
template <class Container>
void deleteAllAndClear(Container& list)
{
    for (auto* element : list)
        delete element;
    list.clear();
}
