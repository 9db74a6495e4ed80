#include "OvRecordFieldFinder.h"

#include <cstring>
#include <utility>

#include "OvException.h"

OvRecordFieldFinder::OvRecordFieldFinder(const char* const* names, size_t count)
    : m_names(names), m_count(count)
{
    if (count > kMaxNames)
        OV_THROW_L(OvRecord::s_plog, OvRecordException(L"too many fields to find at once"));
}

void OvRecordFieldFinder::find(const OvRecord& record)
{
    for (size_t n = 0; n < m_count; ++n)
        m_fields[n] = OvRecordField();
    const uint32_t used = record.getUsedCount();
    size_t found = 0;
    for (uint32_t i = 0; i < used && found < m_count; ++i) {
        OvRecordField f = record.getFieldAt(i);
        if (!f.isValid())
            continue;
        const char* name = f.getName();
        for (size_t n = 0; n < m_count; ++n) {
            if (!m_fields[n].isValid() && std::strcmp(name, m_names[n]) == 0) {
                m_fields[n] = std::move(f);
                ++found;
                break;
            }
        }
    }
}
