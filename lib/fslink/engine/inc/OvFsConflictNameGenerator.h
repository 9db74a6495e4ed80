// The candidates for the name of a conflict copy: "base (from X).ext", then
// "base (from X - 2).ext" and on, X being the display name of the workspace
// the other version came from; "base (1).ext", "base (2).ext" when it is not
// known. A suffix an earlier conflict left on the name is cut first, so a
// copy of a copy does not grow a second one. X, saved by any computer of the
// account, goes in as its local name (OvFsLocalTarget::localName), and a
// candidate never takes more than one name of the file system holds (a long
// X is cut first, then the base): given a local name, every candidate is one
// plain local name. Whether a candidate is free is the caller's question
// (OvFsSyncDsUtil::makeConflictName). A plain value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OvString.h"

class OvFsConflictNameGenerator {
public:
    // A call tries no more candidates than this.
    static constexpr int32_t kMaxCandidates = 64;

    // name: a local name or a path, of which the last component counts.
    // origin: the origin workspace's display name as the account holds it,
    // empty when not known.
    OvFsConflictNameGenerator(const OvString& name, const OvString& origin);

    // The next candidate; false once kMaxCandidates were handed out.
    bool next(OvString& candidate);

    const OvString& getBase() const { return m_base; }
    const OvString& getExtension() const { return m_extension; }

    // Where an earlier conflict suffix ("(from ...)" or "(<digits>)") starts
    // in base, or npos when it has none.
    static size_t findConflictSuffix(const OvString& base);

private:
    int32_t m_counter = 0;
    OvString m_base;
    OvString m_extension;
    OvString m_origin;
};
