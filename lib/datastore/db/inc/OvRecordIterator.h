// A source of records for a query run: an index range or a scan of the
// stored records. Each call hands over one record; the iterator may deliver
// records that do not match the query (the caller tests each one) but never
// stops before the last one that could. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class OvRecord;

class OvRecordIterator {
public:
    OvRecordIterator() = default;
    virtual ~OvRecordIterator() = default;
    OvRecordIterator(const OvRecordIterator&) = delete;
    OvRecordIterator& operator=(const OvRecordIterator&) = delete;

    // True with the next record in out (now the caller's); false when the
    // iteration is over, and on every later call.
    virtual bool nextRecord(std::unique_ptr<OvRecord>& out) = 0;
};

// The records of several iterators, one iterator after the other in the order
// they were added. A record two iterators yield is delivered twice.
class OvRecordIteratorContainer : public OvRecordIterator {
public:
    OvRecordIteratorContainer() = default;

    // Appends the iterator and starts again from the first one.
    void add(std::unique_ptr<OvRecordIterator> iterator);
    size_t size() const { return m_iterators.size(); }

    bool nextRecord(std::unique_ptr<OvRecord>& out) override;

private:
    std::vector<std::unique_ptr<OvRecordIterator>> m_iterators;
    uint32_t m_current = 0;
};
