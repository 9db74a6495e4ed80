// Selects the direct members of one reference vector of a collection (or of
// any of its vectors when the name is empty). single_entry marks a vector
// whose members belong to it in one collection only, which the single-parent
// indexes serve.
#pragma once

#include <functional>

#include "OvMembershipSpec.h"

class OvRecord;

class OvChildSpec : public OvMembershipSpec {
public:
    OvChildSpec();
    OvChildSpec(const OvDsId& vecId, const OvString& vecName);

    // The base's fields, then "single_entry" (defaulted: absent loads false).
    void exchange(OvExchangeContext& context) override;

    bool isSingleEntry() const { return m_singleEntry; }
    void setSingleEntry(bool singleEntry) { m_singleEntry = singleEntry; }

    // True when the record's "vm" memberships hold an entry that is not
    // removed for this collection (and this vector name, when the spec names
    // one). Only the record's own memberships are read, one level: neither
    // single_entry nor recursive takes part.
    bool testMembership(const OvRecord& record) const;
    // Hands each "vm" entry of the record that is a sub-record to visit, in
    // order, until visit answers true; true when it did. What testMembership
    // reads, for those who index it.
    static bool forEachEntry(const OvRecord& record, const std::function<bool(const OvRecord& entry)>& visit);

private:
    bool m_singleEntry;
};
