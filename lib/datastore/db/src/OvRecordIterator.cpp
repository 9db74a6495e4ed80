/*
 * Presents several iterators as one, draining them in the order added.
 */
#include "OvRecordIterator.h"

#include "OvRecord.h"

void OvRecordIteratorContainer::add(std::unique_ptr<OvRecordIterator> iterator)
{
    m_iterators.push_back(std::move(iterator));
    m_current = 0;
}

bool OvRecordIteratorContainer::nextRecord(std::unique_ptr<OvRecord>& out)
{
    while (m_current < m_iterators.size()) {
        if (m_iterators[m_current]->nextRecord(out))
            return true;
        // An exhausted iterator is passed over until add rewinds to the first.
        ++m_current;
    }
    return false;
}
