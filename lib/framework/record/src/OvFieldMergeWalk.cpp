#include "OvFieldMergeWalk.h"

#include <cstring>

OvFieldMergeWalk::OvFieldMergeWalk(const OvRecord& a, const OvRecord& b) : m_recA(&a), m_recB(&b) {}

bool OvFieldMergeWalk::next()
{
    // A side once found exhausted stays so, even if the caller inserts later.
    if (!m_doneA && m_ia >= m_recA->getUsedCount())
        m_doneA = true;
    if (!m_doneB && m_ib >= m_recB->getUsedCount())
        m_doneB = true;
    m_hasA = m_hasB = false;
    m_a = OvRecordField();
    m_b = OvRecordField();
    if (m_doneA && m_doneB)
        return false;
    if (m_doneA) {
        m_b = m_recB->getFieldAt(m_ib++);
        m_hasB = true;
        return true;
    }
    if (m_doneB) {
        m_a = m_recA->getFieldAt(m_ia++);
        m_hasA = true;
        return true;
    }
    OvRecordField fa = m_recA->getFieldAt(m_ia);
    OvRecordField fb = m_recB->getFieldAt(m_ib);
    const int c = std::strcmp(fa.getName(), fb.getName());
    if (c <= 0) {
        m_a = fa;
        m_hasA = true;
        ++m_ia;
    }
    if (c >= 0) {
        m_b = fb;
        m_hasB = true;
        ++m_ib;
    }
    return true;
}

OvRecordField OvFieldMergeWalk::insertIntoA(OvRecord& recordA, const char* name)
{
    // The pair's B field was already passed; A's current index is where the
    // missing field belongs.
    OvRecordField f = recordA.addField(name, m_ia);
    ++m_ia;
    m_a = f;
    m_hasA = true;
    return f;
}

OvRecordField OvFieldMergeWalk::insertIntoB(OvRecord& recordB, const char* name)
{
    OvRecordField f = recordB.addField(name, m_ib);
    ++m_ib;
    m_b = f;
    m_hasB = true;
    return f;
}
