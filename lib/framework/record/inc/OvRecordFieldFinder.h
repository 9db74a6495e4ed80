// Finds several fields of a record by name in one walk of its table of
// contents, for loads that read most members of each of many records (a
// search by name costs a few name comparisons and a table decode per
// member). A local of the load, which must not outlive the record: the
// handles it finds borrow the record's buffer slot without owning it, so a
// reader copies values out of them and keeps no handle, view or sub-record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"

class OvRecordFieldFinder {
public:
    static constexpr size_t kMaxNames = 16;

    // names: count (at most kMaxNames) names, kept by the caller for the
    // finder's life.
    OvRecordFieldFinder(const char* const* names, size_t count);

    // Looks every name up in record: a name the record lacks gets an invalid
    // handle; of a repeated name the first field, as a search by name finds.
    void find(const OvRecord& record);

    const OvRecordField& field(size_t index) const { return m_fields[index]; }

    // The status a named getter gives: missing, read (when read(field)
    // answers true) or of another kind.
    template <class Read>
    uint8_t read(size_t index, Read read) const
    {
        const OvRecordField& f = m_fields[index];
        if (!f.isValid())
            return OvRecord::kFieldMissing;
        return read(f) ? OvRecord::kFieldRead : OvRecord::kFieldWrongType;
    }

    // A required member, as an exchange loads it: throws the exchange's
    // failure for the name when it cannot be read.
    template <class Read>
    void readRequired(size_t index, Read read) const
    {
        const uint8_t status = this->read(index, read);
        if (status != OvRecord::kFieldRead)
            ovThrowExchangeFailure(m_names[index], status);
    }

private:
    const char* const* m_names;
    size_t m_count;
    OvRecordField m_fields[kMaxNames];
};
