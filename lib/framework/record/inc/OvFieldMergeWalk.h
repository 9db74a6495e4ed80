// Walks the fields of two records together in name order, pairing fields of
// equal names. For a pair with one side missing the caller may insert a field
// into the missing side at that side's current position; the walk then goes
// on with the same field as before. Used to compare, assign and merge records.
#pragma once

#include <cstdint>

#include "OvRecord.h"
#include "OvRecordField.h"

class OvFieldMergeWalk {
public:
    OvFieldMergeWalk(const OvRecord& a, const OvRecord& b);

    // Moves to the next pair; false when both sides are exhausted.
    bool next();
    bool hasA() const { return m_hasA; }
    bool hasB() const { return m_hasB; }
    // The pair's fields (invalid when that side is missing).
    OvRecordField& a() { return m_a; }
    OvRecordField& b() { return m_b; }

    // Insert a field named name into the missing side at its current index;
    // the pair then holds it on that side.
    OvRecordField insertIntoA(OvRecord& recordA, const char* name);
    OvRecordField insertIntoB(OvRecord& recordB, const char* name);

private:
    const OvRecord* m_recA;
    const OvRecord* m_recB;
    uint32_t m_ia = 0;
    uint32_t m_ib = 0;
    bool m_doneA = false;
    bool m_doneB = false;
    bool m_hasA = false;
    bool m_hasB = false;
    OvRecordField m_a;
    OvRecordField m_b;
};
